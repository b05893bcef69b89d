#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "data/media_scan_batch.h"
#include "data/media_scan_entry.h"
#include "data/media_scan_source.h"
#include "data/media_scan_walk.h"

namespace quorel {
class MediaScanChannel;
}

namespace quorel::data {

// Finds media files in the default media folders and the user's extra folders, and copies a
// found file for the scanned import, refusing one that changed since it was found. The walk runs
// on a thread of its own per scan and hands over at most a few batches at a time; the copy runs
// on the library's file pool. Every scan and every cancel advances the generation, and whatever
// runs under an older one gives up at its next step. A superseded walk is never waited for: it
// ends on its own, its results dropped.
class SystemMediaScanSource : public MediaScanSource {
public:
    // Runs a walk on its thread; the default is MediaScanWalk::run (tests walk their own way).
    using WalkRunner = std::function<void(const MediaScanWalk&)>;

    explicit SystemMediaScanSource(quorel::MediaScanChannel& channel, WalkRunner runWalk = {});
    // Supersedes whatever still runs.
    ~SystemMediaScanSource() override;

    // Walks the folders and passes each batch (at most 100 entries; the last one also carries
    // the folder errors) to `onBatch` on the caller's event loop; `onBatch` answers false to
    // stop listening. A superseded scan ends without its last batch. `requestPermission` has no
    // effect here.
    QCoro::Task<> scan(std::vector<std::string> excludedPaths,
                       std::vector<std::string> extraFolders,
                       std::function<bool(MediaScanBatch)> onBatch, bool requestPermission = false);

    void cancel() noexcept override;

    // Copies the entry's file to `target`, which must not exist. Throws FileSystemException with
    // the user's text, or MediaScanCancelled when superseded; a partial target is left for the
    // caller to delete.
    QCoro::Task<> copyTo(MediaScanEntry entry, std::string target) override;

    int64_t generation() const { return generation_->load(); }

    // The path key: the normalised absolute path, letter case kept.
    static std::string _pathKey(const std::string& path);

private:
    quorel::MediaScanChannel& channel_;
    WalkRunner runWalk_;
    std::shared_ptr<std::atomic<int64_t>> generation_;
};

// Blocking body of copyTo, for the file pool; `superseded` is looked at before every chunk.
void copyScannedEntry(const MediaScanEntry& entry, const std::string& target,
                      const std::function<bool()>& superseded);

} // namespace quorel::data
