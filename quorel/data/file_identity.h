#pragma once

#include <cstdint>

#include <sys/stat.h>

namespace quorel::data {

// One version of one file: two looks within one operation see the same file unchanged only
// when device, inode, size and both nanosecond times agree.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedSec = 0;
    int64_t modifiedNsec = 0;
    int64_t changedSec = 0;
    int64_t changedNsec = 0;

    static FileIdentity of(const struct stat& status);
    bool operator==(const FileIdentity&) const = default;
};

} // namespace quorel::data
