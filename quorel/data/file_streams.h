#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <sys/stat.h>

namespace quorel::data {

// Blocking file steps of the imports; they run on the file pool, never on the event loop.
// Failures are FileSystemException with the OS reason unless a step names its own text.

// An open descriptor, closed when the holder goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    int release() noexcept;
    // Closes now and reports a failed close (a late write error on some file systems).
    void close(const std::string& path);

private:
    int fd_ = -1;
};

// Answers true when the running step should give up at the next chunk.
using StopCheck = std::function<bool()>;

// A readable regular file, opened without blocking (a FIFO or a device never stalls the
// worker) and, when `noFollow`, refusing a link as the last path element. `status` is fstat of
// the descriptor. Fails with `failureText` when the path cannot be opened or is not a regular
// file.
struct OpenedSource {
    UniqueFd fd;
    struct stat status {};
};
OpenedSource openRegularSource(const std::string& path, bool noFollow,
                               const std::string& failureText);

// Creates `path` (which must not exist; a link there is refused too) for reading and writing.
// An existing entry fails with `existsText`.
UniqueFd createExclusive(const std::string& path, const std::string& existsText);

// Copies from the start of `in` to `out` until the end of `in`, at most `limit` bytes (so a
// file growing under us cannot make the copy endless). Answers the bytes copied; answers -1
// when `stop` asked to give up between chunks.
int64_t copyContent(int in, int out, int64_t limit, const std::string& targetPath,
                    const StopCheck& stop);

// The SHA-256 of everything readable from the start of `fd`, as 64 lower-case hex digits;
// empty when `stop` asked to give up between chunks.
std::string sha256OfDescriptor(int fd, const std::string& path, const StopCheck& stop);

void syncDescriptor(int fd, const std::string& path);

} // namespace quorel::data
