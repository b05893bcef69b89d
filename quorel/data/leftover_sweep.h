#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "data/library_item.h"

namespace quorel::data {

// The lock that makes one process the owner of a data folder: flock on its "temp" folder, held
// while the object lives. Never throws; a folder owned by another process gives `held()` false.
class InstanceLock {
public:
    explicit InstanceLock(const std::filesystem::path& temp);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Whether a name in "temp" is one of ours: "<uuid>.import-part", "<uuid>-<uuid>.flac" or
// "<uuid>-<uuid>.flac.source.wav".
bool isOwnTemporaryName(const std::string& name);

// After a crash: deletes our leftovers in "temp" and the files in "library/originals" and
// "library/playable" that no item names (by item id or file name, never by full path). Only for
// the owner of the folder, after the items were loaded. Answers the paths it could not delete.
std::vector<std::filesystem::path> sweepLeftovers(const std::filesystem::path& temp,
                                                  const std::filesystem::path& originals,
                                                  const std::filesystem::path& playable,
                                                  const std::vector<LibraryItem>& items);

} // namespace quorel::data
