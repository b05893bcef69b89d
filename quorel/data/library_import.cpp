// The controller's picker and scanned imports.

#include <filesystem>

#include <QString>
#include <QUuid>

#include "data/duplicate_index.h"
#include "data/file_work_pool.h"
#include "data/import_file_steps.h"
#include "data/library_controller.h"
#include "data/library_errors.h"
#include "data/modified_time.h"

namespace quorel::data {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMissing = "文件不存在或无法读取";
constexpr const char* kImporting = "正在导入，请稍候。";
constexpr const char* kGroupGone = "分组已不存在，请重新选择。";
constexpr const char* kTargetGroupGone = "目标分组已删除，请重新选择后加入。";
constexpr const char* kSizeChanged = "文件大小已变化，请刷新后重试。";

// The id names both the stored original and its partial file, so each import gets its own paths.
std::string newUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

std::string baseName(const std::string& name) {
    return fs::path(name).filename().string();
}

// The extension is lowercased so ".MP4" matches the video list and the stored targets share one
// case.
std::string lowerExtension(const std::string& name) {
    return QString::fromStdString(fs::path(name).extension().string()).toLower().toStdString();
}

std::string titleOf(const std::string& name) {
    return fs::path(name).stem().string();
}

// Only picked files use this list; scanned entries take their category from the scan.
bool isPickedVideo(const std::string& extension) {
    for (const char* video : {".mp4", ".mkv", ".mov", ".webm", ".avi", ".m4v"}) {
        if (extension == video) {
            return true;
        }
    }
    return false;
}

} // namespace

// A scanned import stops on cancellation, closing or disposal; the picked loop checks only closing
// and disposal.
bool LibraryController::_importStopRequested() const {
    return importCancelled_ || closing_ || disposed_;
}

// Returns at once while closing or disposed; otherwise the run is wrapped by _track and awaited.
QCoro::Task<> LibraryController::importFiles(std::vector<PickedFile> files) {
    if (closing_ || disposed_) {
        co_return;
    }
    auto run = _track(_importFiles(std::move(files)));
    co_await std::move(run);
}

QCoro::Task<> LibraryController::_importFiles(std::vector<PickedFile> files) {
    // A second picked import while one runs is dropped without an error, unlike importScanned,
    // which throws StateError.
    if (importing_) {
        co_return;
    }
    importing_ = true;
    importDone_ = 0;
    importTotal_ = static_cast<int64_t>(files.size());
    _notify();
    size_t imported = 0;
    // The pool lambdas capture this copy of importStop_ rather than the controller and read its
    // closing flag from the worker thread.
    const auto stop = importStop_;
    for (const auto& file : files) {
        if (closing_ || disposed_) {
            break;
        }
        // For example, "Song.FLAC" is copied to <id>.import-part in the temporary folder and
        // committed to <id>.flac in the originals folder.
        const std::string id = newUuid();
        const std::string name = baseName(file.name);
        const std::string extension = lowerExtension(name);
        const std::string target = (repository_.originals() / (id + extension)).string();
        const std::string partial = (repository_.temporary() / (id + ".import-part")).string();
        bool stored = false;
        std::optional<std::string> failure;
        try {
            importName_ = name;
            _notify();
            auto describe = MediaScanEntry::fromFile(file.path, file.name);
            // The entry's size and modification time are handed to copyPickedFile, and its
            // unchanged result decides whether the item records the entry's source key.
            const MediaScanEntry entry = co_await std::move(describe);
            // Closing stops the copy and the hash at their next chunk.
            auto copy = onFilePool([source = file.path, partial, entry, stop] {
                return copyPickedFile(source, partial, entry.size, entry.modifiedMs, kMissing,
                                      [stop] { return stop->closing.load(); });
            });
            const PickedCopy copied = co_await std::move(copy);
            // A close during the copy is treated as a cancellation, which clears any failure so
            // that no notice is shown.
            if (closing_ || disposed_) {
                throw MediaScanCancelled();
            }
            auto commit = onFilePool([partial, target] { return commitPartial(partial, target); });
            const struct stat status = co_await std::move(commit);
            LibraryItem item;
            item.id = id;
            item.title = titleOf(name);
            item.originalPath = target;
            item.originalName = name;
            item.category = isPickedVideo(extension) ? "video" : "audio";
            item.status = LibraryStatus::checking;
            item.importedAt = LocalDateTime::now();
            if (copied.unchanged) {
                item.sourceKeys = {entry.sourceKey()};
            }
            item.contentHash = copied.hash;
            // Size and modification time come from the stat of the committed target, not from the
            // picked source.
            item.originalSize = static_cast<int64_t>(status.st_size);
            item.originalModifiedMs = modifiedMs(status);
            // Stored before it is shown: a failed save leaves neither an item nor a file.
            repository_.save(item);
            stored = true;
            _insertItem(std::move(item));
            _notify();
        } catch (const MediaScanCancelled&) {
            // Cancellation leaves failure empty, so the cleanup below runs without a notice.
            failure.reset();
        } catch (const std::exception& error) {
            failure = friendlyText(error);
        }
        // When the record was not saved, both the partial and the target are removed, whether the
        // failure came before or after the commit.
        if (!stored) {
            auto dropPartial = _deletePartial(partial);
            co_await std::move(dropPartial);
            auto dropTarget = _deletePartial(target);
            co_await std::move(dropTarget);
            if (failure && !closing_ && !disposed_) {
                notice_ = "无法导入 " + name + "：" + *failure;
            }
        } else {
            // Its inspection decides the item's state; the file counts as imported either way.
            try {
                auto inspect = inspectItem(id);
                co_await std::move(inspect);
            } catch (const std::exception&) {
            }
            ++imported;
        }
        importDone_ += 1;
        _notify();
    }
    // The summary notice is set only when every file was imported, so an early stop or any failure
    // leaves the last per-file notice in place; an empty list reaches this with zero.
    if (imported == files.size()) {
        notice_ =
            "已导入 " + std::to_string(imported) + " 项，保留原格式；需要转换的资源请点击“转换”。";
    }
    importing_ = false;
    importName_.reset();
    _notify();
}

QCoro::Task<MediaImportResult>
LibraryController::importScanned(std::vector<MediaScanEntry> entries,
                                 std::shared_ptr<MediaScanSource> source,
                                 std::optional<std::string> groupId) {
    // A close or disposal yields a stopped result with zero counts instead of an error.
    if (closing_ || disposed_) {
        co_return MediaImportResult{0, 0, 0, true, {}};
    }
    if (importing_) {
        throw StateError(kImporting);
    }
    // The group is checked here and again before each commit, because it can be deleted while the
    // entries are copied.
    if (groupId && !groupById(*groupId)) {
        throw FormatException(kGroupGone);
    }
    auto run = _track(_importScanned(std::move(entries), std::move(source), std::move(groupId)));
    co_return co_await std::move(run);
}

QCoro::Task<MediaImportResult>
LibraryController::_importScanned(std::vector<MediaScanEntry> entries,
                                  std::shared_ptr<MediaScanSource> source,
                                  std::optional<std::string> groupId) {
    // Each scanned run clears earlier cancellation on both importCancelled_ and the shared stop
    // flag, and holds source in activeScanSource_ until it ends.
    importing_ = true;
    importCancelled_ = false;
    importStop_->cancelled = false;
    activeScanSource_ = source;
    importTotal_ = static_cast<int64_t>(entries.size());
    importDone_ = 0;
    std::vector<std::string> errors;
    int64_t imported = 0;
    int64_t duplicates = 0;
    int64_t failed = 0;
    _notify();
    // index starts empty for each run and is passed to _findDuplicate and _indexedById.
    DuplicateIndex index;
    try {
        for (const auto& entry : entries) {
            if (_importStopRequested()) {
                break;
            }
            importName_ = entry.name;
            _notify();
            const std::string id = newUuid();
            const std::string name = baseName(entry.name);
            const std::string partial = (repository_.temporary() / (id + ".import-part")).string();
            const std::string target =
                (repository_.originals() / (id + lowerExtension(name))).string();
            bool kept = false;
            bool leave = false;
            try {
                auto copy = source->copyTo(entry, partial);
                co_await std::move(copy);
                if (_importStopRequested()) {
                    throw MediaScanCancelled();
                }
                auto hashing = _hashFile(partial, true, true);
                const HashedFile hashed = co_await std::move(hashing);
                // The partial's hashed size is compared with the scanned size, so a source that
                // changed between scan and copy fails that entry with kSizeChanged.
                if (static_cast<int64_t>(hashed.before.st_size) != entry.size) {
                    throw FileSystemException(kSizeChanged, partial);
                }
                auto search = _findDuplicate(hashed.hash, entry.size, index);
                const std::optional<std::string> duplicate = co_await std::move(search);
                if (_importStopRequested()) {
                    throw MediaScanCancelled();
                }
                // A duplicate id that the index cannot resolve to an item falls through to
                // importing the file as new.
                const LibraryItem* held = duplicate ? _indexedById(index, *duplicate) : nullptr;
                if (held != nullptr) {
                    // The existing item's source keys are replaced by this entry's key alone; the
                    // partial is deleted below and the target was never written.
                    _replace(held->copyWith(
                        {.sourceKeys = std::vector<std::string>{entry.sourceKey()}}));
                    ++duplicates;
                } else {
                    if (groupId && !groupById(*groupId)) {
                        throw FormatException(kTargetGroupGone);
                    }
                    auto commit =
                        onFilePool([partial, target] { return commitPartial(partial, target); });
                    const struct stat status = co_await std::move(commit);
                    if (_importStopRequested()) {
                        throw MediaScanCancelled();
                    }
                    LibraryItem item;
                    item.id = id;
                    item.title = titleOf(name);
                    item.originalPath = target;
                    item.originalName = name;
                    item.category = entry.category == "video" ? "video" : "audio";
                    item.status = LibraryStatus::checking;
                    item.importedAt = LocalDateTime::now();
                    item.groupId = groupId;
                    // groupOrder takes _nextGroupOrder for the target group, or 0 when the item is
                    // ungrouped.
                    item.groupOrder = groupId ? _nextGroupOrder(*groupId) : 0;
                    item.sourceKeys = {entry.sourceKey()};
                    item.contentHash = hashed.hash;
                    item.originalSize = static_cast<int64_t>(status.st_size);
                    item.originalModifiedMs = modifiedMs(status);
                    repository_.save(item);
                    // Recording the size and id here makes this item visible to later
                    // _findDuplicate and _indexedById calls in the same run.
                    index.addNewest(*item.originalSize, id);
                    _insertItem(std::move(item));
                    ++imported;
                    kept = true;
                    _notify();
                }
            } catch (const MediaScanCancelled&) {
                // A cancellation marks the whole import cancelled and ends the loop after this
                // entry's cleanup.
                importCancelled_ = true;
                leave = true;
            } catch (const std::exception& error) {
                // A failure that coincides with a stop ends the loop and is neither counted nor
                // listed as an error.
                if (_importStopRequested()) {
                    leave = true;
                } else {
                    ++failed;
                    errors.push_back(name + "：" + friendlyText(error));
                }
            }
            if (kept) {
                // Counted once: whatever the inspection meets becomes the item's state.
                try {
                    auto inspect = inspectItem(id);
                    co_await std::move(inspect);
                } catch (const std::exception&) {
                }
            }
            // The partial is deleted after every entry, but the target only when no item keeps it.
            auto dropPartial = _deletePartial(partial);
            co_await std::move(dropPartial);
            if (!kept) {
                auto dropTarget = _deletePartial(target);
                co_await std::move(dropTarget);
            }
            // importDone_ counts handled entries; a stopped entry falls in none of the three
            // counts, so it does not advance the progress.
            importDone_ = imported + duplicates + failed;
            _notify();
            if (leave) {
                break;
            }
        }
    } catch (...) {
        // An exception that escapes the per-entry handlers, such as one from cleanup, resets the
        // import state before it is rethrown, so importing_ does not block a later import.
        importing_ = false;
        activeScanSource_.reset();
        importName_.reset();
        _notify();
        throw;
    }
    MediaImportResult result;
    result.imported = imported;
    result.duplicates = duplicates;
    result.failed = failed;
    // stopped reflects the stop flags at the end, so a close after the last entry still reports a
    // stopped run.
    result.stopped = _importStopRequested();
    result.errors = errors;
    // The duplicate and failure clauses are added only for counts of at least one; for example, 3
    // imported and 1 duplicate yields the added count plus a duplicate clause and no failure
    // clause.
    std::string summary = result.stopped ? "已停止加入，" : "";
    summary += "已加入 " + std::to_string(imported) + " 项";
    if (duplicates >= 1) {
        summary += "，跳过 " + std::to_string(duplicates) + " 项重复资源";
    }
    if (failed >= 1) {
        summary += "，" + std::to_string(failed) + " 项未能加入";
    }
    summary += "。";
    notice_ = summary;
    importing_ = false;
    activeScanSource_.reset();
    importName_.reset();
    _notify();
    co_return result;
}

} // namespace quorel::data
