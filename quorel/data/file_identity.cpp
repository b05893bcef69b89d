/*
 * Builds a FileIdentity from a stat result, widening each field in declaration order: device,
 * inode, size, then the modification and change times as seconds and nanoseconds.
 */
#include "data/file_identity.h"

namespace quorel::data {

FileIdentity FileIdentity::of(const struct stat& status) {
    return {
        static_cast<uint64_t>(status.st_dev),         static_cast<uint64_t>(status.st_ino),
        static_cast<int64_t>(status.st_size),         static_cast<int64_t>(status.st_mtim.tv_sec),
        static_cast<int64_t>(status.st_mtim.tv_nsec), static_cast<int64_t>(status.st_ctim.tv_sec),
        static_cast<int64_t>(status.st_ctim.tv_nsec)};
}

} // namespace quorel::data
