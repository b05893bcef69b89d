/*
 * Owns a file created with O_EXCL and a 1 MiB heap buffer where appended bytes collect before they
 * are written out. create() must succeed before reserve, append, flush or writeAt do anything.
 * reserve/commit and append fill the buffer at used_, and flush drains it through writeAll, which
 * retries interrupted and partial writes. writeAt goes straight to the file with pwrite and
 * refuses while bytes are buffered. close() releases the descriptor and the buffer, and the
 * destructor calls it.
 */
#include "exclusive_output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace quorel::engine {

ExclusiveOutputFile::~ExclusiveOutputFile() {
    close();
}

bool ExclusiveOutputFile::create(const char* path) {
    // Refuses a second create on an open object, and null or empty paths, before anything is
    // allocated.
    if (fd_ >= 0 || path == nullptr || path[0] == '\0') {
        return false;
    }
    // With nothrow, a failed allocation gives null instead of throwing, so create reports it as
    // false.
    buffer_.reset(new (std::nothrow) uint8_t[kBufferBytes]);
    if (!buffer_) {
        return false;
    }
    int fd = -1;
    do {
        // O_EXCL makes open fail when the path already exists; only EINTR is retried.
        fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        buffer_.reset();
        return false;
    }
    fd_ = fd;
    // created_ is not cleared by close, so createdByUs() still answers after the file is closed.
    created_ = true;
    used_ = 0;
    return true;
}

bool ExclusiveOutputFile::writeAll(const uint8_t* data, size_t bytes) {
    // Partial writes advance the pointer; a zero-byte write counts as failure so the loop cannot
    // spin.
    while (bytes > 0) {
        const ssize_t n = ::write(fd_, data, bytes);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

uint8_t* ExclusiveOutputFile::reserve(size_t bytes) {
    if (fd_ < 0 || bytes > kBufferBytes) {
        return nullptr;
    }
    // Example: with used_ = 1,048,000 and bytes = 1000, only 576 bytes remain, so the buffer is
    // flushed and the returned room starts at offset 0.
    if (kBufferBytes - used_ < bytes && !flush()) {
        return nullptr;
    }
    return buffer_.get() + used_;
}

bool ExclusiveOutputFile::append(const void* data, size_t bytes) {
    uint8_t* room = reserve(bytes);
    if (room == nullptr) {
        return false;
    }
    std::memcpy(room, data, bytes);
    commit(bytes);
    return true;
}

bool ExclusiveOutputFile::flush() {
    if (fd_ < 0) {
        return false;
    }
    const bool ok = writeAll(buffer_.get(), used_);
    // used_ is cleared even when the write failed, so the unwritten bytes are dropped and not
    // retried.
    used_ = 0;
    return ok;
}

bool ExclusiveOutputFile::writeAt(uint64_t offset, const void* data, size_t bytes) {
    if (fd_ < 0 || used_ != 0) {
        return false;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        const ssize_t n = ::pwrite(fd_, p, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        bytes -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool ExclusiveOutputFile::close() {
    if (fd_ < 0) {
        return true;
    }
    // Linux closes the descriptor even when close reports an error; never retry it.
    const int result = ::close(fd_);
    fd_ = -1;
    used_ = 0;
    buffer_.reset();
    return result == 0;
}

} // namespace quorel::engine
