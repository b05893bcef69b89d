#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quorel::engine {

// A file this process creates itself, written through a large buffer of its own.
// create() never opens a path that already exists (O_EXCL), so a file that appears after an
// existence check is neither truncated nor later deleted by us: createdByUs() tells whether
// removing the path is ours to do.
class ExclusiveOutputFile {
public:
    static constexpr size_t kBufferBytes = size_t{1} << 20;

    ExclusiveOutputFile() = default;
    ~ExclusiveOutputFile();
    ExclusiveOutputFile(const ExclusiveOutputFile&) = delete;
    ExclusiveOutputFile& operator=(const ExclusiveOutputFile&) = delete;

    bool create(const char* path);
    bool isOpen() const { return fd_ >= 0; }
    bool createdByUs() const { return created_; }

    // Room for at least `bytes` bytes at the end of the buffer, flushing first when needed;
    // null when that flush failed. Fill it, then commit() what was written.
    uint8_t* reserve(size_t bytes);
    void commit(size_t bytes) { used_ += bytes; }
    // Appends bytes through the buffer; false when a write to the file failed.
    bool append(const void* data, size_t bytes);
    // Writes out everything buffered; false on a failed or short write.
    bool flush();
    // Writes bytes at an absolute offset, bypassing the buffer (which must be flushed).
    bool writeAt(uint64_t offset, const void* data, size_t bytes);
    // Closes the descriptor; false when the system reports an error on close.
    bool close();

private:
    bool writeAll(const uint8_t* data, size_t bytes);

    int fd_ = -1;
    bool created_ = false;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t used_ = 0;
};

} // namespace quorel::engine
