/*
 * Takes the folder lock in the constructor and releases it in the destructor by closing the
 * descriptor. Each failing step stores its errno in error_ and returns with fd_ still -1.
 */
#include "data/data_folder_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace quorel::data {

DataFolderLock::DataFolderLock(const std::filesystem::path& folder) : folder_(folder) {
    std::error_code created;
    // An existing folder is not an error for create_directories.
    std::filesystem::create_directories(folder, created);
    if (created) {
        error_ = created.value();
        return;
    }
    // Opened for writing: NFS grants an exclusive flock only then.
    const int fd = ::open((folder / fileName).c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        error_ = errno;
        return;
    }
    int locked = 0;
    do {
        // Non-blocking, so a lock held by another process fails at once with EWOULDBLOCK; only an
        // interrupted call is retried.
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        error_ = errno;
        ::close(fd);
        return;
    }
    fd_ = fd;
}

DataFolderLock::~DataFolderLock() {
    if (fd_ >= 0) {
        ::close(fd_); // releases the lock
    }
}

bool DataFolderLock::heldElsewhere() const {
    return error_ == EWOULDBLOCK;
}

} // namespace quorel::data
