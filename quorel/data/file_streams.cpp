/*
 * Descriptor helpers for copying and hashing files. They provide an owning descriptor wrapper,
 * opens that refuse non-regular sources or existing targets, a chunked copy and a SHA-256 digest.
 * Both long loops check the stop callback before each chunk and read at explicit offsets, not at
 * the descriptor's position. Failures throw FileSystemException with the path, and interrupted
 * opens, reads and writes are retried.
 */
#include "data/file_streams.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/library_errors.h"

namespace quorel::data {

namespace {

// Buffered reads use 1 MiB; each kernel copy asks for up to 8 MiB.
constexpr size_t kReadChunk = 1 << 20;
constexpr int64_t kCopyChunk = 8 << 20;

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    throw FileSystemException(what + ": " + std::strerror(error), path);
}

int retryOpen(const char* path, int flags, mode_t mode = 0) {
    int fd = -1;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Loops because write may store fewer bytes than asked; it advances past each partial write.
void writeAll(int out, const char* data, size_t length, const std::string& path) {
    while (length > 0) {
        const ssize_t written = ::write(out, data, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("Cannot write file", path, errno);
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
}

} // namespace

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Closes the descriptor already owned before taking the other's. Self-assignment changes nothing,
// so a descriptor is never closed while still owned.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.release();
    }
    return *this;
}

// Gives up ownership without closing; the object then owns nothing (-1).
int UniqueFd::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::close(const std::string& path) {
    // Releasing first means the destructor cannot close the same number again, even when this
    // throws.
    const int fd = release();
    // Linux frees the descriptor even when close reports an error; never retry it.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
        fail("Cannot close file", path, errno);
    }
}

OpenedSource openRegularSource(const std::string& path, bool noFollow,
                               const std::string& failureText) {
    OpenedSource source;
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO, and the S_ISREG check then
    // rejects it. Any failure, including the open itself, throws the caller's failureText without
    // the errno.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
    source.fd = UniqueFd(retryOpen(path.c_str(), flags));
    if (source.fd.get() < 0 || ::fstat(source.fd.get(), &source.status) != 0 ||
        !S_ISREG(source.status.st_mode)) {
        throw FileSystemException(failureText, path);
    }
    return source;
}

UniqueFd createExclusive(const std::string& path, const std::string& existsText) {
    // With O_CREAT and O_EXCL any existing name, even a symbolic link, fails with EEXIST and gets
    // existsText. Other errors carry their errno text.
    UniqueFd fd(retryOpen(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        if (errno == EEXIST) {
            throw FileSystemException(existsText, path);
        }
        fail("Cannot create file", path, errno);
    }
    return fd;
}

// Copies up to `limit` bytes from offset 0 of `in` to the same offsets in `out`. It returns the
// count copied, which is less than `limit` if the source ends first, or -1 when stop asks to end.
// For example, a 20 MiB limit takes kernel copies of 8, 8 and 4 MiB.
int64_t copyContent(int in, int out, int64_t limit, const std::string& targetPath,
                    const StopCheck& stop) {
    int64_t copied = 0;
    bool kernelCopy = true;
    std::unique_ptr<char[]> buffer;
    while (copied < limit) {
        if (stop && stop()) {
            return -1;
        }
        const int64_t want = std::min<int64_t>(kCopyChunk, limit - copied);
        if (kernelCopy) {
            // Passing offsets by pointer leaves both descriptors' positions alone; `copied` alone
            // tracks progress.
            loff_t inOffset = copied;
            loff_t outOffset = copied;
            const ssize_t n =
                ::copy_file_range(in, &inOffset, out, &outOffset, static_cast<size_t>(want), 0);
            if (n > 0) {
                copied += n;
                continue;
            }
            if (n == 0) {
                // The end of the source, or a file system that copies nothing this way (some
                // pseudo and network ones): a plain read tells which.
                kernelCopy = false;
                continue;
            }
            if (errno == EINTR) {
                continue;
            }
            // These errno values mean the kernel path cannot serve this pair of files (such as
            // EXDEV across file systems). The buffered path continues from `copied` and the kernel
            // path is not tried again.
            if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
                errno == EBADF || errno == ETXTBSY) {
                kernelCopy = false;
                continue;
            }
            fail("Cannot write file", targetPath, errno);
        }
        if (!buffer) {
            buffer = std::make_unique<char[]>(kReadChunk);
        }
        const ssize_t n = ::pread(in, buffer.get(),
                                  static_cast<size_t>(std::min<int64_t>(want, kReadChunk)), copied);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("Cannot read file", targetPath, errno);
        }
        // Zero from pread is the source's end, so a source shorter than `limit` ends the loop
        // early.
        if (n == 0) {
            break;
        }
        // Positions `out` at `copied`, since the kernel path may have written without moving its
        // file position.
        if (::lseek(out, copied, SEEK_SET) < 0) {
            fail("Cannot write file", targetPath, errno);
        }
        writeAll(out, buffer.get(), static_cast<size_t>(n), targetPath);
        copied += n;
    }
    return copied;
}

// Returns the digest as lowercase hex, 64 characters for SHA-256, or an empty string when stop
// ends the read. Reading starts at offset 0 whatever the descriptor's position.
std::string sha256OfDescriptor(int fd, const std::string& path, const StopCheck& stop) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw FileSystemException("Cannot start SHA-256", path);
    }
    auto buffer = std::make_unique<unsigned char[]>(kReadChunk);
    int64_t offset = 0;
    for (;;) {
        if (stop && stop()) {
            return {};
        }
        const ssize_t n = ::pread(fd, buffer.get(), kReadChunk, offset);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("Cannot read file", path, errno);
        }
        if (n == 0) {
            break;
        }
        if (EVP_DigestUpdate(context.get(), buffer.get(), static_cast<size_t>(n)) != 1) {
            throw FileSystemException("SHA-256 failed", path);
        }
        offset += n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        throw FileSystemException("SHA-256 failed", path);
    }
    static const char* const hex = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: a byte 0x3c gives "3c".
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0x0f]);
    }
    return text;
}

void syncDescriptor(int fd, const std::string& path) {
    // A failed flush is not retried and carries the errno text.
    if (::fsync(fd) != 0) {
        fail("Cannot flush file", path, errno);
    }
}

} // namespace quorel::data
