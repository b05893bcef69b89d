#pragma once

#include <functional>
#include <string>
#include <vector>

#include "data/media_scan_batch.h"

namespace quorel::data {

// The folder walk of a media scan, run on a thread of its own. Roots are walked depth first from
// the last one; links are followed only where a root itself is one (resolved once); each folder
// is walked once, known by its path and by device and inode, so neither a second root inside
// another nor a bind mount of an ancestor walks anything twice; pseudo file systems, system and
// dot folders and the excluded paths are never entered; names that are not UTF-8 are skipped.
struct MediaScanWalk {
    std::vector<std::string> roots;
    std::vector<std::string> excludedPaths;
    // Answers true when the scan was superseded; looked at before every folder entry.
    std::function<bool()> superseded;
    // Takes a full batch (100 entries, no errors) and, at the end, the last one with the folder
    // errors; answers false when nobody takes batches any more.
    std::function<bool(MediaScanBatch)> deliver;

    void run() const;
};

// Whether `path` equals `folder` or lies inside it, comparing whole path elements.
bool pathIsWithinOrEqual(const std::string& folder, const std::string& path);

// Whether the file system type is one of the kernel's pseudo file systems (proc, sysfs,
// cgroup and the like).
bool isPseudoFileSystemMagic(long magic);

} // namespace quorel::data
