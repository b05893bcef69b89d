// The controller's inspection of stored originals and its one-at-a-time conversion queue.

#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include <QDebug>
#include <QUuid>

#include "data/durable_file.h"
#include "data/file_checks.h"
#include "data/library_controller.h"
#include "data/library_errors.h"
#include "quorel_audio/native_worker.h"

namespace quorel::data {

namespace {

constexpr const char* kCancelled = "已取消转换，原文件已保留。";
constexpr const char* kBadOutput = "转换输出未通过 FLAC / 48 kHz / 16-bit / 双声道校验。";
constexpr const char* kQueueStopped = "转换队列已停止：";
constexpr const char* kTemporaryFilesLeft =
    "部分临时文件暂时无法清理，可在退出应用后清理应用临时目录。";

// Gives a random id without braces; _drain puts it in each attempt's file name, so two attempts
// for the same item use different names.
std::string newUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// Turns a captured failure into text for the item's error or the notice: a std::exception goes
// through friendlyText, and anything else gets a fixed fallback text.
std::string friendlyOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return friendlyText(error);
    } catch (...) {
        return "未知错误";
    }
}

// Rethrows to test the type, so only a ConversionCancelled counts; _drain also checks the token,
// so a cancel seen by either one counts as a cancel.
bool isCancellation(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ConversionCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The original can serve as the playable copy only when its format is canonical and a verifying
// inspection confirmed it; the first, quick pass never sets `verified` on its own.
bool isCanonicalCopy(const AudioMetadata& metadata) {
    return metadata.isCanonical() && metadata.verified;
}

} // namespace

// Does nothing while closing or disposed, and otherwise runs the inspection as tracked work, so
// close() waits for it.
QCoro::Task<> LibraryController::inspectItem(std::string id) {
    if (closing_ || disposed_) {
        co_return;
    }
    try {
        QCoro::Task<> inspecting = _inspectItem(id);
        QCoro::Task<> tracked = _track(std::move(inspecting));
        co_await tracked;
    } catch (const std::exception& failure) {
        // Only a store failure gets here; the next start-up repairs the item's status.
        qWarning() << "Inspection could not store its result:" << failure.what();
    }
}

// Marks the item as checking, then inspects its original in a quick pass, and in a verifying pass
// only when the quick pass reports the canonical format. Every outcome is applied to the snapshot
// `before`, not to the live record.
QCoro::Task<> LibraryController::_inspectItem(std::string id) {
    const LibraryItem* found = _byId(id);
    if (found == nullptr) {
        co_return;
    }
    // A copy, because _replace rewrites the record behind `found`, and the item may change or
    // vanish while the inspection is awaited.
    const LibraryItem before = *found;
    _replace(before.copyWith({.status = LibraryStatus::checking, .clearError = true}));

    std::optional<AudioMetadata> metadata;
    std::exception_ptr failure;
    try {
        QCoro::Task<AudioMetadata> first = backend_.inspect(before.originalPath, false);
        AudioMetadata result = co_await first;
        // For example, a canonical FLAC original gets the second, verifying pass, while a
        // non-canonical one keeps the first result and ends as needsConversion.
        if (result.isCanonical()) {
            QCoro::Task<AudioMetadata> verifying = backend_.inspect(before.originalPath, true);
            result = co_await verifying;
        }
        metadata = result;
    } catch (...) {
        failure = std::current_exception();
    }
    // Success: the item becomes ready with the original as its playable path, or needsConversion
    // with any old playable path dropped.
    if (metadata) {
        if (isCanonicalCopy(*metadata)) {
            _replace(before.copyWith({.status = LibraryStatus::ready,
                                      .playablePath = before.originalPath,
                                      .metadata = *metadata,
                                      .clearError = true}));
        } else {
            _replace(before.copyWith({.status = LibraryStatus::needsConversion,
                                      .metadata = *metadata,
                                      .clearPlayable = true,
                                      .clearError = true}));
        }
        co_return;
    }
    // Failure: an error while checking counts as a missing original, and only a missing original
    // leaves the available set. Either way, the item becomes unavailable with the failure's text.
    bool originalExists = false;
    try {
        originalExists = isExistingFile(before.originalPath);
    } catch (const FileSystemException&) {
        originalExists = false;
    }
    if (!originalExists) {
        _setAvailable(id, false);
    }
    _replace(before.copyWith({.status = LibraryStatus::unavailable,
                              .error = friendlyOf(failure),
                              .clearPlayable = true}));
}

// Skips unknown items, items already ready with a playable path, and ids that hold a token. A
// token lives from the request until _drain or cancelConversion finishes with it, so an id is
// queued only once.
void LibraryController::requestConversion(const std::string& id) {
    if (closing_ || disposed_) {
        return;
    }
    const LibraryItem* item = _byId(id);
    if (item == nullptr || (item->status == LibraryStatus::ready && item->playablePath) ||
        conversionTokens_.contains(id)) {
        return;
    }
    const LibraryItem queued =
        item->copyWith({.status = LibraryStatus::queued, .clearError = true});
    // Stored first: a failed store queues nothing.
    _replace(queued);
    // The token marks the id as pending, and cancelConversion flags it to stop the work.
    conversionTokens_[id] = std::make_shared<ConversionToken>();
    conversionQueue_.push_back(id);
    // _drain absorbs every failure, so nothing escapes this unawaited task.
    QCoro::Task<> loop = _drain();
    // When a loop is already draining, this call returns at once, and the running loop reaches the
    // appended id.
    QCoro::Task<> draining = _track(std::move(loop));
}

// Flags the token first, so a running conversion sees it. A waiting id leaves the queue, loses its
// token and goes back to needsConversion with the cancellation text.
void LibraryController::cancelConversion(const std::string& id) {
    const auto token = conversionTokens_.find(id);
    if (token != conversionTokens_.end()) {
        const std::shared_ptr<ConversionToken> held = token->second;
        held->cancel();
    }
    const auto waiting = std::find(conversionQueue_.begin(), conversionQueue_.end(), id);
    if (waiting == conversionQueue_.end()) {
        return; // already running: the loop finishes the cancellation
    }
    conversionQueue_.erase(waiting);
    conversionTokens_.erase(id);
    if (const LibraryItem* item = _byId(id)) {
        _replace(item->copyWith({.status = LibraryStatus::needsConversion, .error = kCancelled}));
    }
}

// The checks between steps turn a cancel into ConversionCancelled at the next step, and the
// backend gets the token as well. `moved` becomes true only once the row names the final file, and
// _drain uses it to decide whether to delete that file.
QCoro::Task<> LibraryController::_convertItem(LibraryItem item, std::string temporary,
                                              std::string final,
                                              std::shared_ptr<ConversionToken> token, bool& moved) {
    auto throwIfCancelled = [&] {
        if (token->cancelled) {
            throw ConversionCancelled();
        }
    };
    throwIfCancelled();
    // Progress is clamped before it is announced; for example, 1.2 becomes 1 and -0.1 becomes 0.
    auto onProgress = [this](double progress) {
        conversionProgress_ = std::clamp(progress, 0.0, 1.0);
        _notify();
    };
    QCoro::Task<> converting = backend_.convert(item.originalPath, temporary, token, onProgress);
    co_await converting;
    throwIfCancelled();
    // The disk writes the copy back while the verifying decode reads it.
    startWriteback(temporary);
    QCoro::Task<AudioMetadata> verifying = backend_.inspect(temporary, true);
    const AudioMetadata metadata = co_await verifying;
    throwIfCancelled();
    // The codec name is lowercased, so "FLAC" passes. Any other rate, channel count or bit depth,
    // or an unverified decode, throws FormatException, which _drain records as failed.
    std::string codec = metadata.codec;
    std::transform(codec.begin(), codec.end(), codec.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (codec != "flac" || metadata.sampleRate != 48000 || metadata.channels != 2 ||
        metadata.bitsPerSample != 16 || !metadata.verified) {
        throw FormatException(kBadOutput);
    }
    // Durable before named: the copy's content and its new name reach the disk before the row
    // names it.
    auto move = [temporary, final] { moveDurably(temporary, final); };
    QCoro::Task<> moving = quorel::audio::inWorker(std::move(move));
    co_await moving;
    throwIfCancelled();
    // Looked up again after the awaits. If the item was removed or the controller disposed
    // meanwhile, this counts as a cancel, and because `moved` stays false, _drain deletes the
    // final file.
    const LibraryItem* current = _byId(item.id);
    if (current == nullptr || disposed_) {
        throw ConversionCancelled();
    }
    // Read before _replace, which rewrites the record behind `current`.
    const std::string title = current->title;
    _replace(current->copyWith({.status = LibraryStatus::ready,
                                .playablePath = final,
                                .metadata = metadata,
                                .clearError = true}));
    moved = true;
    // Set after `moved`; the _notify in _drain announces it.
    notice_ = "“" + title + "”转换完成，原文件已保留。";
}

// Only one loop runs at a time, guarded by draining_. It takes ids from the front in request order
// and stops when the queue is empty or the controller is disposed or closing.
QCoro::Task<> LibraryController::_drain() {
    if (draining_) {
        co_return;
    }
    draining_ = true;
    try {
        while (!conversionQueue_.empty() && !disposed_ && !closing_) {
            const std::string id = conversionQueue_.front();
            conversionQueue_.erase(conversionQueue_.begin());
            const LibraryItem* found = _byId(id);
            const auto tokenEntry = conversionTokens_.find(id);
            // An id whose item is gone, or whose token was dropped, is skipped, and its token is
            // cleared.
            if (found == nullptr || tokenEntry == conversionTokens_.end()) {
                conversionTokens_.erase(id);
                continue;
            }
            const LibraryItem before = *found;
            const std::shared_ptr<ConversionToken> token = tokenEntry->second;
            // For example, item "a1" gets "a1-<uuid>.flac", the same name in both the temporary
            // and playable folders, so the copy keeps its name when moved.
            const std::string name = id + "-" + newUuid() + ".flac";
            const std::string temporary = (repository_.temporary() / name).string();
            const std::string final = (repository_.playable() / name).string();

            bool moved = false;
            std::exception_ptr failure;
            std::exception_ptr stop;
            try {
                conversionProgress_ = 0;
                _replace(
                    before.copyWith({.status = LibraryStatus::converting, .clearError = true}));
                QCoro::Task<> converting = _convertItem(before, temporary, final, token, moved);
                co_await converting;
            } catch (...) {
                failure = std::current_exception();
            }
            // A cancel returns the item to needsConversion, and any other failure marks it failed;
            // both clear the playable path. If storing this outcome fails, that failure becomes
            // `stop`.
            if (failure) {
                try {
                    const bool cancelled = token->cancelled || isCancellation(failure);
                    _replace(before.copyWith(
                        {.status =
                             cancelled ? LibraryStatus::needsConversion : LibraryStatus::failed,
                         .error = cancelled ? std::string(kCancelled) : friendlyOf(failure),
                         .clearPlayable = true}));
                } catch (...) {
                    stop = std::current_exception();
                }
            }
            // In every outcome: no partial file, no token, no progress left behind.
            try {
                // The temporary file is always deleted; it is usually already gone after a move,
                // and ENOENT is ignored. The final file is deleted only when no row names it.
                QCoro::Task<> deletingTemporary = _deletePartial(temporary);
                co_await deletingTemporary;
                if (!moved) {
                    QCoro::Task<> deletingFinal = _deletePartial(final);
                    co_await deletingFinal;
                }
            } catch (...) {
                if (!stop) {
                    stop = std::current_exception();
                }
            }
            conversionTokens_.erase(id);
            conversionProgress_ = 0;
            _notify();
            // A failed store or cleanup ends the loop with a notice; ids still queued wait for the
            // next _drain.
            if (stop) {
                notice_ = kQueueStopped + friendlyOf(stop);
                _notify();
                break;
            }
        }
    } catch (const std::exception& failure) {
        qWarning() << "Conversion queue failed:" << failure.what();
    }
    // Cleared after the loop, so the next requestConversion starts a new one.
    draining_ = false;
}

QCoro::Task<> LibraryController::_deletePartial(std::string file) {
    // ENOENT means the file is already gone and counts as done. Any other unlink failure only sets
    // the notice; this never throws.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        notice_ = kTemporaryFilesLeft;
    }
    co_return;
}

void LibraryController::_sweepLeftovers() {
    // The lock on the temporary folder is taken first, and ownsDataFolder reads it later; only the
    // holder sweeps, and anything the sweep reports as left sets the notice.
    instanceLock_ = std::make_unique<InstanceLock>(repository_.temporary());
    if (!instanceLock_->held()) {
        return; // another instance owns the folder; its files are not ours to judge
    }
    const auto left = sweepLeftovers(repository_.temporary(), repository_.originals(),
                                     repository_.playable(), items_);
    if (!left.empty()) {
        notice_ = kTemporaryFilesLeft;
    }
}

} // namespace quorel::data
