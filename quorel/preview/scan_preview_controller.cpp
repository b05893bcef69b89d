/*
 * Gives the scan page its own view of the shared preview controller. Each play gets a fresh key
 * built from this object's address and a counter. Every getter reads the shared player only while
 * the player's key equals that key. When the player signals a change under another key, the entry
 * and key are cleared. close stops this page's own preview, then finishes a future that never
 * fails.
 */
#include "preview/scan_preview_controller.h"

#include "data/media_category.h"

#include <QPromise>
#include <qcoro/qcorofuture.h>

#include <cstdint>

namespace quorel::preview {

namespace {

// An already finished task, returned wherever a request is ignored so every path answers a Task.
QCoro::Task<void> nothing() {
    co_return;
}

} // namespace

ScanPreviewController::ScanPreviewController(PreviewController& preview, QObject* parent)
    : QObject(parent), preview_(preview), access_(std::make_shared<SystemScanPreviewAccess>()) {
    subscription_ = connect(&preview_, &PreviewController::changed, this,
                            &ScanPreviewController::_onPlayerChanged);
    allowedSubscription_ =
        connect(&preview_, &PreviewController::allowedChanged, this, [this](bool allowed) {
            // This connection stays up after close, but nothing is emitted once closed.
            if (!closed_) {
                emit allowedChanged(allowed);
            }
        });
}

ScanPreviewController::~ScanPreviewController() {
    disconnect(subscription_);
    disconnect(allowedSubscription_);
}

bool ScanPreviewController::_ownsPlayer() const {
    // A newer preview under any other key breaks the match, even one started by this controller.
    return key_ && preview_.key() == key_;
}

PreviewState ScanPreviewController::state() const {
    return _ownsPlayer() ? preview_.state() : PreviewState::idle;
}

std::optional<quorel::data::MediaScanEntry> ScanPreviewController::entry() const {
    return _ownsPlayer() ? entry_ : std::nullopt;
}

std::optional<std::string> ScanPreviewController::error() const {
    return _ownsPlayer() ? preview_.error() : std::nullopt;
}

QString ScanPreviewController::errorText() const {
    const std::optional<std::string> text = error();
    return text ? QString::fromStdString(*text) : QString();
}

qint64 ScanPreviewController::positionMs() const {
    return _ownsPlayer() ? preview_.positionMs() : 0;
}

qint64 ScanPreviewController::durationMs() const {
    return _ownsPlayer() ? preview_.durationMs() : 0;
}

bool ScanPreviewController::isActive() const {
    // Needs the entry as well as the key, although this file sets and clears both together.
    return _ownsPlayer() && entry_.has_value();
}

bool ScanPreviewController::allowed() const {
    return !closed_ && preview_.allowed();
}

QCoro::Task<void> ScanPreviewController::play(quorel::data::MediaScanEntry entry) {
    // Ignored with no state change when closed, not allowed, or not audio, so any earlier preview
    // is left untouched.
    if (closed_ || !preview_.allowed() || entry.category != quorel::data::kAudioCategory) {
        return nothing();
    }
    entry_ = entry;
    ++counter_;
    // For example, the third play on this object yields key "scan-preview:<address>:3". The
    // counter keeps successive previews of the same entry distinct, so an old preview's status
    // never matches the new key.
    key_ = "scan-preview:" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ":" +
           std::to_string(counter_);
    // The lambdas hold a shared copy of the access, so a running preparation keeps it alive even
    // after this controller is destroyed.
    std::shared_ptr<SystemScanPreviewAccess> access = access_;
    auto prepare = [access, entry]() { return access->prepare(entry); };
    PreviewSourceOptions options;
    options.cancelPrepare = [access]() { return access->cancel(); };
    return preview_.playSource(entry.durationMs, *key_, std::move(prepare), std::move(options));
}

QCoro::Task<void> ScanPreviewController::togglePause() {
    if (!_ownsPlayer() || !entry_) {
        return nothing();
    }
    const PreviewState shared = preview_.state();
    if (shared == PreviewState::failed || shared == PreviewState::completed) {
        // A failed or completed preview cannot be resumed, so the toggle replays the entry under a
        // new key instead.
        return play(*entry_); // a new preview under a new key
    }
    return preview_.togglePause();
}

QCoro::Task<void> ScanPreviewController::seek(int64_t positionMs) {
    if (!_ownsPlayer()) {
        return nothing();
    }
    return preview_.seek(positionMs);
}

QCoro::Task<void> ScanPreviewController::stop() {
    // Read before key_ is cleared; after that, _ownsPlayer would always answer false.
    const bool owned = _ownsPlayer();
    entry_.reset();
    key_.reset();
    // Views drop to idle at once, before the shared stop finishes.
    if (!closed_) {
        emit changed();
    }
    // A player busy with another key's preview is left alone.
    if (!owned) {
        return nothing();
    }
    return preview_.stop();
}

QFuture<void> ScanPreviewController::close() {
    if (closeFuture_) {
        return *closeFuture_;
    }
    closed_ = true;
    // Disconnected before stop, so the player's later changes no longer reach this object.
    disconnect(subscription_);
    QCoro::Task<void> stopping = stop();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    closeFuture_ = promise->future();
    // Not awaited here; _closeSteps finishes the promise whatever the stop's outcome.
    QCoro::Task<void> detached = _closeSteps(std::move(stopping), promise);
    return *closeFuture_;
}

QCoro::Task<void> ScanPreviewController::_closeSteps(QCoro::Task<void> stopping,
                                                     std::shared_ptr<QPromise<void>> promise) {
    try {
        co_await stopping;
    } catch (...) {
        // Closed either way; the shared preview reports its own failures.
    }
    promise->finish();
}

void ScanPreviewController::_onPlayerChanged() {
    // Once another key has taken over, the entry and key are forgotten, so ownership cannot return
    // even if the player later comes back to idle.
    if (!_ownsPlayer()) {
        entry_.reset();
        key_.reset();
    }
    if (!closed_) {
        emit changed();
    }
}

} // namespace quorel::preview
