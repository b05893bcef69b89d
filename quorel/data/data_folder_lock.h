#pragma once

#include <filesystem>

namespace quorel::data {

// Makes one process the only user of a data folder: an exclusive flock on the file
// "quorel.lock" in it, held while the object lives. Taking it creates the folder (with its
// parents) and that file when they are missing, and touches nothing else in the folder. Never
// throws.
class DataFolderLock {
public:
    static constexpr const char* fileName = "quorel.lock";

    explicit DataFolderLock(const std::filesystem::path& folder);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    bool held() const { return fd_ >= 0; }
    // Why it is not held: EWOULDBLOCK when another process holds it, else the errno of the step
    // that failed; 0 while held.
    int error() const { return error_; }
    bool heldElsewhere() const;
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    int fd_ = -1;
    int error_ = 0;
};

} // namespace quorel::data
