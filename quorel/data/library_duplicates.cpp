// The controller's duplicate search, source-key lookup and original refresh.

#include <optional>

#include "data/duplicate_index.h"
#include "data/file_identity.h"
#include "data/file_work_pool.h"
#include "data/library_controller.h"
#include "data/library_errors.h"
#include "data/modified_time.h"

namespace quorel::data {

namespace {

// The status of each path (links followed), absent where there is no regular file; stops
// early (leaving the rest unlooked, as absent) once `stop` holds.
struct Looks {
    // One entry per path, in order. Entries at or past `looked` are absent because they were never
    // examined, not because the file is missing.
    std::vector<std::optional<struct stat>> status;
    size_t looked = 0;
};

// Checks `stop` before each path; for example, with three paths and `stop` turning true after the
// first, `looked` ends at 1.
Looks lookAt(const std::vector<std::string>& paths, const StopCheck& stop) {
    Looks looks;
    looks.status.resize(paths.size());
    for (; looks.looked < paths.size(); ++looks.looked) {
        if (stop()) {
            break;
        }
        struct stat status {};
        if (::stat(paths[looks.looked].c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            looks.status[looks.looked] = status;
        }
    }
    return looks;
}

} // namespace

QCoro::Task<HashedFile> LibraryController::_hashFile(std::string file, bool checkCancellation,
                                                     bool noFollow) {
    // The ImportStop is shared into the pool's work. Closing always stops the hash, and a
    // cancelled import stops it only with checkCancellation.
    const auto stop = importStop_;
    auto hashing = onFilePool([file = std::move(file), checkCancellation, noFollow, stop] {
        return hashFileAt(file, noFollow, [stop, checkCancellation] {
            return stop->closing.load() || (checkCancellation && stop->cancelled.load());
        });
    });
    co_return co_await std::move(hashing);
}

LibraryItem* LibraryController::_indexedById(DuplicateIndex&, const std::string& id) {
    return _byId(id);
}

// Snapshots ids and paths, checks them all on the file pool, then files each item with a regular
// original under its size and marks the others unavailable. A stop, or an incomplete look, throws
// MediaScanCancelled and leaves the index unbuilt.
QCoro::Task<> LibraryController::_buildDuplicateIndex(DuplicateIndex& index) {
    std::vector<std::string> ids;
    std::vector<std::string> paths;
    for (const auto& item : itemsView()) {
        ids.push_back(item.id);
        paths.push_back(item.originalPath);
    }
    const auto stop = importStop_;
    auto looking = onFilePool([paths, stop] {
        return lookAt(paths, [stop] { return stop->closing.load() || stop->cancelled.load(); });
    });
    const Looks looks = co_await std::move(looking);
    if (_importStopRequested() || looks.looked < paths.size()) {
        throw MediaScanCancelled();
    }
    for (size_t i = 0; i < ids.size(); ++i) {
        const LibraryItem* item = _indexedById(index, ids[i]);
        // An item removed or given a new original during the look is skipped, since the status
        // belongs to the old path.
        if (item == nullptr || item->originalPath != paths[i]) {
            continue;
        }
        if (!looks.status[i]) {
            _setAvailable(ids[i], false);
            continue;
        }
        _setAvailable(ids[i], true);
        index.bySize[static_cast<int64_t>(looks.status[i]->st_size)].push_back(ids[i]);
    }
    index.built = true;
}

// Builds the index on the first lookup. Each candidate of the same size is checked again just
// before use, and its stored digest is reused only while its size and modified time still match;
// otherwise it is hashed afresh.
QCoro::Task<std::optional<std::string>>
LibraryController::_findDuplicate(std::string hash, int64_t size, DuplicateIndex& index) {
    if (!index.built) {
        auto building = _buildDuplicateIndex(index);
        co_await std::move(building);
    }
    const auto found = index.bySize.find(size);
    if (found == index.bySize.end()) {
        co_return std::nullopt;
    }
    // Copied, so the loop keeps a fixed candidate list across the awaits below.
    const std::vector<std::string> candidates = found->second;
    for (const auto& id : candidates) {
        if (_importStopRequested()) {
            throw MediaScanCancelled();
        }
        const LibraryItem* item = _indexedById(index, id);
        if (item == nullptr) {
            continue;
        }
        const std::string path = item->originalPath;
        // Looked at again right before its digest is trusted or taken.
        auto looking = onFilePool([path] { return lookAt({path}, [] { return false; }); });
        const Looks looks = co_await std::move(looking);
        item = _indexedById(index, id);
        if (item == nullptr || item->originalPath != path) {
            continue;
        }
        if (!looks.status[0]) {
            _setAvailable(id, false);
            continue;
        }
        _setAvailable(id, true);
        const struct stat& status = *looks.status[0];
        if (static_cast<int64_t>(status.st_size) != size) {
            continue;
        }
        // For example, a stored digest with size 1000 and the same modified time is compared
        // directly, with no read; a changed modified time forces a new hash.
        if (item->contentHash && item->originalSize == static_cast<int64_t>(status.st_size) &&
            item->originalModifiedMs == modifiedMs(status)) {
            if (*item->contentHash == hash) {
                co_return id;
            }
            continue;
        }
        std::optional<HashedFile> hashed;
        try {
            auto hashing = _hashFile(path, true, false);
            hashed = co_await std::move(hashing);
        } catch (const FileSystemException&) {
            continue;
        }
        // Removed while it was hashed: not a duplicate of anything.
        item = _indexedById(index, id);
        if (item == nullptr || item->originalPath != path) {
            continue;
        }
        // Identity is compared before and after hashing; if it differs, or the size moved, the
        // candidate is skipped.
        if (FileIdentity::of(hashed->before) != FileIdentity::of(hashed->after) ||
            static_cast<int64_t>(hashed->after.st_size) != size) {
            continue; // changed while hashed: the digest is neither kept nor compared
        }
        // The digest is stored with the size and time it belongs to, so a later search can compare
        // without reading the file.
        _replace(item->copyWith({.contentHash = hashed->hash,
                                 .originalSize = static_cast<int64_t>(hashed->after.st_size),
                                 .originalModifiedMs = modifiedMs(hashed->after)}));
        if (hashed->hash == hash) {
            co_return id;
        }
    }
    co_return std::nullopt;
}

bool LibraryController::isSourceImported(const MediaScanEntry& entry) {
    // Built on first use from the source keys of items whose originals are available; an empty set
    // answers false without a lookup.
    if (!sourceKeyCache_) {
        SourceKeySet keys;
        for (const auto& item : itemsView()) {
            if (availableOriginals_.contains(item.id)) {
                for (const auto& key : item.sourceKeys) {
                    keys.insert(key);
                }
            }
        }
        sourceKeyCache_ = std::move(keys);
    }
    // Looked up by its parts: the scan page asks this for every entry it lists.
    return !sourceKeyCache_->empty() &&
           sourceKeyCache_->contains(entry.key, entry.size, entry.modifiedMs);
}

QCoro::Task<> LibraryController::refreshAvailableOriginals() {
    // Skipped while closing or disposed; otherwise runs as tracked work that close() waits for.
    if (closing_ || disposed_) {
        co_return;
    }
    auto run = _track(_refreshAvailableOriginals());
    co_await std::move(run);
}

QCoro::Task<> LibraryController::_refreshAvailableOriginals() {
    std::vector<std::string> ids;
    std::vector<std::string> paths;
    for (const auto& item : itemsView()) {
        ids.push_back(item.id);
        paths.push_back(item.originalPath);
    }
    const auto stop = importStop_;
    auto looking = onFilePool(
        [paths, stop] { return lookAt(paths, [stop] { return stop->closing.load(); }); });
    // Only closing stops this look, not an import's cancel. Items past `looked` keep their state,
    // and results for removed or re-pathed items are dropped.
    const Looks looks = co_await std::move(looking);
    if (closing_ || disposed_) {
        co_return;
    }
    bool changedSet = false;
    for (size_t i = 0; i < looks.looked; ++i) {
        const LibraryItem* item = _byId(ids[i]);
        if (item == nullptr || item->originalPath != paths[i]) {
            continue;
        }
        const bool before = availableOriginals_.contains(ids[i]);
        _setAvailable(ids[i], looks.status[i].has_value());
        changedSet |= before != looks.status[i].has_value();
    }
    // Notifies only when some item's availability flipped.
    if (changedSet) {
        _notify();
    }
}

} // namespace quorel::data
