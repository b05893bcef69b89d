#include "data/durable_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include "data/library_errors.h"

namespace quorel::data {

namespace {

constexpr const char* kUnsupportedFileSystem =
    "数据文件夹所在的文件系统不受支持：它既不能不覆盖地重命名文件，也不能建立硬链接。";

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
    throw FileSystemException(std::string(what) + ": " + std::generic_category().message(error),
                              path.string());
}

void syncPath(const std::filesystem::path& path, int flags, const char* what) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        fail(what, path, errno);
    }
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        fail(what, path, error);
    }
    if (::close(fd) != 0 && errno != EINTR) {
        fail(what, path, errno);
    }
}

// What a file system answers when it has no hard links at all.
bool linksRefused(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == EXDEV || error == ENOSYS;
}

} // namespace

void startWriteback(const std::filesystem::path& file) noexcept {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(fd);
}

void syncFile(const std::filesystem::path& file) {
    syncPath(file, O_RDONLY | O_NOFOLLOW, "Cannot flush file");
}

void syncFolder(const std::filesystem::path& folder) {
    syncPath(folder, O_RDONLY | O_DIRECTORY, "Cannot flush folder");
}

void renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return;
    }
    if (errno != EINVAL) {
        fail("Cannot rename file", to, errno);
    }
    // No no-replace rename here (FUSE without rename2, some network and stacked file systems):
    // a hard link refuses an existing target just as well, then the temporary name goes.
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) {
        const int error = errno;
        if (linksRefused(error)) {
            throw FileSystemException(kUnsupportedFileSystem, to.string());
        }
        fail("Cannot rename file", to, error);
    }
    if (::unlink(from.c_str()) != 0 && errno != ENOENT) {
        const int error = errno;
        // Both names lead to the file now; the caller's clean-up removes both.
        fail("Cannot remove the temporary name", from, error);
    }
}

void moveDurably(const std::filesystem::path& from, const std::filesystem::path& to) {
    syncFile(from);
    renameNoReplace(from, to);
    syncFolder(to.parent_path());
}

} // namespace quorel::data
