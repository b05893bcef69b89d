#pragma once

#include <cstdint>
#include <string>

#include <sys/stat.h>

#include "data/file_streams.h"

namespace quorel::data {

// Blocking steps of the imports, run on the file pool. They throw FileSystemException with the
// OS reason, or MediaScanCancelled when `stop` asks to give up between chunks.

// A picked file copied into a new partial file (which must not exist) and flushed, with the
// partial's digest. `unchanged` holds when the source stayed the same file with the same size
// and times from the first look to the last (also at its path) and still matches the recorded
// size and modification time.
struct PickedCopy {
    std::string hash;
    bool unchanged = false;
    struct stat partial {};
};
PickedCopy copyPickedFile(const std::string& source, const std::string& partial,
                          int64_t recordedSize, int64_t recordedModifiedMs,
                          const std::string& missingText, const StopCheck& stop);

// The digest of a file, with its status right before and right after reading.
struct HashedFile {
    std::string hash;
    struct stat before {};
    struct stat after {};
};
HashedFile hashFileAt(const std::string& path, bool noFollow, const StopCheck& stop);

// Makes a partial file the stored original: flushed, renamed without replacing
// anything, the folder flushed so the name survives a crash. Answers the stored file's status.
struct stat commitPartial(const std::string& partial, const std::string& target);

} // namespace quorel::data
