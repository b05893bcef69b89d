/*
 * Runs a scan by fetching the default folders from the channel, starting a detached walker thread
 * and pulling its batches from a bounded hand-over on the coroutine's side; copies a found entry
 * on the file pool. A shared atomic generation is advanced by every scan, cancel and destruction,
 * and each scan, walk and copy remembers the value it started under and stops once it differs. A
 * copy checks before and after that the source is still the same regular file with the same size
 * and modification time.
 */
#include "data/system_media_scan_source.h"

#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "data/file_identity.h"
#include "data/file_streams.h"
#include "data/file_work_pool.h"
#include "data/library_errors.h"
#include "data/media_scan_hand_over.h"
#include "data/media_scan_walk.h"
#include "data/modified_time.h"
#include "data/source_key.h"
#include "media_scan_channel.h"

namespace quorel::data {

namespace {

constexpr const char* kTargetExists = "目标文件已存在，已取消复制。";
constexpr const char* kSourceChanged = "文件已变化或无法读取，请刷新后重新选择。";
constexpr const char* kContentChanged = "文件内容已变化，请刷新后重新选择。";
// A slow receiver holds the walker after this many batches instead of letting them pile up.
constexpr size_t kHandOverBatches = 2;

// The walker thread of one scan. Leaving releases a walker waiting to hand over and lets it end
// on its own: one blocked in a folder of a hung network mount must not hold the event loop. The
// thread owns everything it touches (its walk, the hand-over, the generation), so it may outlive
// the scan and the source; what it finds later is dropped.
class WalkThread {
public:
    WalkThread(std::shared_ptr<MediaScanHandOver> handOver, MediaScanWalk walk,
               SystemMediaScanSource::WalkRunner runWalk)
        : handOver_(std::move(handOver)) {
        // The thread captures its own shared hand-over and the walk by value, so nothing it uses
        // belongs to the source; finish runs after the walk returns, whichever runner walked.
        std::thread([handOver = handOver_, walk = std::move(walk), runWalk = std::move(runWalk)] {
            if (runWalk) {
                runWalk(walk);
            } else {
                walk.run();
            }
            handOver->finish();
        }).detach();
    }
    ~WalkThread() { handOver_->leave(); }
    WalkThread(const WalkThread&) = delete;
    WalkThread& operator=(const WalkThread&) = delete;

private:
    std::shared_ptr<MediaScanHandOver> handOver_;
};

// The file must be regular and match the scanned size and millisecond modification time; one
// touched a millisecond later fails.
bool sameSnapshot(const MediaScanEntry& entry, const struct stat& status) {
    return S_ISREG(status.st_mode) && static_cast<int64_t>(status.st_size) == entry.size &&
           modifiedMs(status) == entry.modifiedMs;
}

} // namespace

SystemMediaScanSource::SystemMediaScanSource(quorel::MediaScanChannel& channel, WalkRunner runWalk)
    : channel_(channel), runWalk_(std::move(runWalk)),
      generation_(std::make_shared<std::atomic<int64_t>>(0)) {}

SystemMediaScanSource::~SystemMediaScanSource() {
    // Advancing the generation makes any running walk or copy see itself superseded.
    generation_->fetch_add(1);
}

std::string SystemMediaScanSource::_pathKey(const std::string& path) {
    return pathKey(path);
}

void SystemMediaScanSource::cancel() noexcept {
    generation_->fetch_add(1);
}

QCoro::Task<> SystemMediaScanSource::scan(std::vector<std::string> excludedPaths,
                                          std::vector<std::string> extraFolders,
                                          std::function<bool(MediaScanBatch)> onBatch,
                                          bool /*requestPermission*/) {
    // Only these locals are used after the first wait: the source may be gone by then.
    const auto generation = generation_;
    // g is this scan's generation: at 4 the scan takes 5, and any later scan or cancel makes
    // load() differ from it.
    const int64_t g = generation->fetch_add(1) + 1;
    auto folders = channel_.defaultFolders();
    std::optional<std::vector<std::string>> defaults = co_await std::move(folders);
    // A scan or cancel that arrived while the default folders were fetched ends this one before a
    // walk starts.
    if (generation->load() != g) {
        co_return;
    }
    MediaScanWalk walk;
    // Missing default folders leave only the extra folders as roots.
    walk.roots = defaults.value_or(std::vector<std::string>{});
    walk.roots.insert(walk.roots.end(), extraFolders.begin(), extraFolders.end());
    walk.excludedPaths = std::move(excludedPaths);
    walk.superseded = [generation, g] { return generation->load() != g; };
    auto handOver = std::make_shared<MediaScanHandOver>(kHandOverBatches);
    walk.deliver = [handOver](MediaScanBatch batch) { return handOver->push(std::move(batch)); };
    // The walker is destroyed at whichever co_return ends the coroutine, releasing a thread
    // blocked in the hand-over.
    WalkThread walker(handOver, std::move(walk), runWalk_);
    for (;;) {
        auto next = handOver->next();
        std::optional<MediaScanBatch> batch = co_await std::move(next);
        // An empty answer or a newer generation ends the scan; batches of a superseded walk are
        // dropped here.
        if (!batch || generation->load() != g) {
            co_return;
        }
        if (!onBatch(std::move(*batch))) {
            co_return;
        }
    }
}

QCoro::Task<> SystemMediaScanSource::copyTo(MediaScanEntry entry, std::string target) {
    const auto generation = generation_;
    // A copy reads the generation without advancing it: it does not supersede a scan, but a later
    // scan or cancel stops it.
    const int64_t g = generation->load();
    auto copy = onFilePool([entry = std::move(entry), target = std::move(target), generation, g] {
        copyScannedEntry(entry, target, [&] { return generation->load() != g; });
    });
    co_await std::move(copy);
}

void copyScannedEntry(const MediaScanEntry& entry, const std::string& target,
                      const std::function<bool()>& superseded) {
    struct stat existing {};
    // Any outcome other than ENOENT, including a dangling link or a permission error, counts as an
    // existing target; lstat makes a link itself count.
    if (::lstat(target.c_str(), &existing) == 0 || errno != ENOENT) {
        throw FileSystemException(kTargetExists, target);
    }
    OpenedSource source = openRegularSource(entry.locator, true, kSourceChanged);
    if (!sameSnapshot(entry, source.status)) {
        throw FileSystemException(kSourceChanged, entry.locator);
    }
    const FileIdentity before = FileIdentity::of(source.status);
    UniqueFd out = createExclusive(target, kTargetExists);
    // The limit of size + 1 lets a grown file show itself: 1000 expected bytes but 1001 copied
    // fails below.
    const int64_t copied =
        copyContent(source.fd.get(), out.get(), entry.size + 1, target, superseded);
    out.close(target);
    // A negative count means copyContent stopped on supersession.
    if (copied < 0 || superseded()) {
        throw MediaScanCancelled();
    }
    struct stat after {};
    struct stat atPath {};
    // After copying, the open file must still match the snapshot and identity, and the path must
    // still name that same file, not one renamed or replaced meanwhile.
    if (::fstat(source.fd.get(), &after) != 0 || !sameSnapshot(entry, after) ||
        FileIdentity::of(after) != before || ::lstat(entry.locator.c_str(), &atPath) != 0 ||
        FileIdentity::of(atPath) != before) {
        throw FileSystemException(kSourceChanged, entry.locator);
    }
    // A size that still matches in stat while the copied count differs means the content changed
    // during the copy.
    if (copied != entry.size) {
        throw FileSystemException(kContentChanged, target);
    }
}

} // namespace quorel::data
