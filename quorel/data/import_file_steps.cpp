/*
 * Runs the blocking import steps on a file-pool worker: copying a picked file into a fresh partial
 * file, hashing a file in place, and committing a partial to its final name. Each step reads
 * through one open descriptor and compares statuses taken before and after, so a file replaced or
 * rewritten during the work is noticed rather than silently recorded.
 */
#include "data/import_file_steps.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "data/durable_file.h"
#include "data/file_identity.h"
#include "data/library_errors.h"
#include "data/media_scan_entry.h"
#include "data/modified_time.h"

namespace quorel::data {

namespace {

// Failure text passed to createExclusive when the partial name is already taken.
constexpr const char* kPartialExists = "目标文件已存在，已取消复制。";

// Uses fstat on the open descriptor, so the answer describes the file being read even if its path
// now names another.
struct stat statusOf(int fd, const std::string& path) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        throw FileSystemException(std::string("Cannot read file status: ") + std::strerror(errno),
                                  path);
    }
    return status;
}

} // namespace

PickedCopy copyPickedFile(const std::string& source, const std::string& partial,
                          int64_t recordedSize, int64_t recordedModifiedMs,
                          const std::string& missingText, const StopCheck& stop) {
    // A picked path may well be a link the user chose; follow it, but read from one descriptor.
    OpenedSource in = openRegularSource(source, false, missingText);
    const FileIdentity before = FileIdentity::of(in.status);
    // Exclusive creation means a partial left by a crash or by another import is never
    // overwritten.
    UniqueFd out = createExclusive(partial, kPartialExists);
    if (copyContent(in.fd.get(), out.get(), INT64_MAX, partial, stop) < 0) {
        throw MediaScanCancelled();
    }
    // Flushed before the final status and the digest are taken, so both describe what is on disk.
    syncDescriptor(out.get(), partial);
    PickedCopy result;
    result.partial = statusOf(out.get(), partial);
    const struct stat after = statusOf(in.fd.get(), source);
    struct stat atPath {};
    // Counts as unchanged only when the descriptor still shows the first identity, the path still
    // leads to that same file, and size and modification time equal the recorded values; a failed
    // stat at the path makes it false.
    result.unchanged = FileIdentity::of(after) == before && ::stat(source.c_str(), &atPath) == 0 &&
                       FileIdentity::of(atPath) == before &&
                       static_cast<int64_t>(after.st_size) == recordedSize &&
                       modifiedMs(after) == recordedModifiedMs;
    // The digest is taken from the partial, not the source, so it describes exactly the stored
    // bytes. A throw here leaves the partial file on disk, and only its descriptor is closed.
    result.hash = sha256OfDescriptor(out.get(), partial, stop);
    if (result.hash.empty()) {
        throw MediaScanCancelled();
    }
    out.close(partial);
    return result;
}

HashedFile hashFileAt(const std::string& path, bool noFollow, const StopCheck& stop) {
    OpenedSource in = openRegularSource(path, noFollow, "Cannot open file");
    HashedFile result;
    result.before = in.status;
    result.hash = sha256OfDescriptor(in.fd.get(), path, stop);
    if (result.hash.empty()) {
        throw MediaScanCancelled();
    }
    result.after = statusOf(in.fd.get(), path);
    struct stat atPath {};
    // Replaced at its path meanwhile: report the replacement so the caller sees a change.
    if ((noFollow ? ::lstat(path.c_str(), &atPath) : ::stat(path.c_str(), &atPath)) == 0 &&
        FileIdentity::of(atPath) != FileIdentity::of(result.after)) {
        result.after = atPath;
    }
    return result;
}

struct stat commitPartial(const std::string& partial, const std::string& target) {
    moveDurably(partial, target);
    struct stat status {};
    // lstat reports the stored entry itself, without following a link.
    if (::lstat(target.c_str(), &status) != 0) {
        throw FileSystemException(std::string("Cannot read file status: ") + std::strerror(errno),
                                  target);
    }
    return status;
}

} // namespace quorel::data
