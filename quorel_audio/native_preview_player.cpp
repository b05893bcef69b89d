/*
 * Drives one native preview player handle from the Qt thread. Each command is queued on chain_ so
 * that only one runs at a time; its engine call runs in a worker, and the status read back is
 * published through statusRead. Two counters discard stale work: open, stop and dispose bump
 * commandGeneration_, so queued steps from before them are skipped or their results dropped.
 * nativeGeneration_ keeps what the engine's interrupt returned and is passed to play and seek.
 * Between commands a poll timer publishes the status unless pollPaused_ is set, and a completed
 * status arms a one-shot timer that pauses the player.
 */
#include "quorel_audio/native_preview_player.h"

#include "quorel_audio/native_worker.h"
#include "quorel_audio/preview_audio_exception.h"
#include "shared/failure.h"

#include <QDebug>
#include <QPointer>
#include <QPromise>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace quorel::audio {

namespace {

constexpr int64_t maxSeekMs = (int64_t(1) << 47) - 1;

PreviewAudioStatus readPreviewStatus(EngineLibrary& library, QrPreviewPlayer* player) {
    char* document = library.qr_preview_status(player);
    if (document == nullptr) {
        throw PreviewAudioException("无法读取预览播放状态");
    }
    // The document is freed on every way out, including when decoding throws.
    struct Release {
        EngineLibrary& library;
        char* document;
        ~Release() { library.qr_free(document); }
    } release{library, document};
    return PreviewAudioStatus::fromJson(decodeEngineJson(std::string(document)));
}

// In a worker.
PreviewAudioStatus previewOperation(EngineLibrary& library, QrPreviewPlayer* player,
                                    NativePreviewPlayer::Command kind, const std::string& path,
                                    int64_t positionMs, int64_t generation) {
    using Command = NativePreviewPlayer::Command;
    // Pause and stop report no result, so they stay 0 and fail only when the status read fails.
    int32_t result = 0;
    switch (kind) {
    case Command::open:
        result = library.qr_preview_open(player, path.c_str());
        break;
    case Command::play:
        result = library.qr_preview_play(player, generation);
        break;
    case Command::pause:
        library.qr_preview_pause(player);
        break;
    case Command::seek:
        result = library.qr_preview_seek(player, positionMs, generation);
        break;
    case Command::stop:
        library.qr_preview_stop(player);
        break;
    }
    // The status is read even after a failed call, because the error text comes from it.
    PreviewAudioStatus status = readPreviewStatus(library, player);
    if (result == 0) {
        return status;
    }
    if (result > 0) {
        throw PreviewAudioException("预览已取消");
    }
    // A negative result uses the status's error text when it is present and non-empty, otherwise a
    // fixed message.
    throw PreviewAudioException(status.error && !status.error->empty() ? *status.error
                                                                       : "预览播放失败");
}

// For steps that nobody awaits: their failure is logged, never raised.
QCoro::Task<void> ignoringFailure(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (const std::exception& failure) {
        qDebug() << "Preview command failed:" << failure.what();
    }
}

} // namespace

NativePreviewPlayer::NativePreviewPlayer(EngineLibrary& library)
    : NativePreviewPlayer(library, Timing{}) {}

NativePreviewPlayer::NativePreviewPlayer(EngineLibrary& library, Timing timing)
    : library_(library), timing_(timing) {
    // A constructed player always has a handle until dispose; creation failure throws before the
    // poll timer starts.
    handle_ = library_.qr_preview_create();
    if (handle_ == nullptr) {
        throw PreviewAudioException("无法创建预览播放器");
    }
    pollTimer_.setInterval(timing_.poll);
    connect(&pollTimer_, &QTimer::timeout, this, &NativePreviewPlayer::poll);
    pollTimer_.start();
}

NativePreviewPlayer::~NativePreviewPlayer() {
    if (!disposed_) {
        try {
            // Exceptions are swallowed because a destructor must not throw; the handle itself is
            // destroyed by dispose's detached step.
            dispose();
        } catch (...) {
        }
    }
}

void NativePreviewPlayer::checkAlive() const {
    if (disposed_) {
        throw Failure(FailureKind::StateError, "Preview player has been disposed");
    }
}

QCoro::Task<void> NativePreviewPlayer::open(QString path) {
    checkAlive();
    // Steps queued or still running from earlier commands now fail the current() check and drop
    // their results.
    ++commandGeneration_;
    // Commands enqueued from here on carry the engine's new generation; queued play or seek steps
    // still hold the previous one.
    nativeGeneration_ = library_.qr_preview_interrupt(handle_);
    cancelDrain();
    // Keeps the timer from overwriting the loading status until open succeeds or fails in its
    // step.
    pollPaused_ = true;
    publish(PreviewAudioStatus{PreviewAudioState::loading, 0, 0, std::nullopt});
    QCoro::Task<void> running = command(Command::open, path.toStdString());
    co_await running;
}

QCoro::Task<void> NativePreviewPlayer::play() {
    checkAlive();
    // Play does not bump commandGeneration_, so it queues behind earlier commands instead of
    // voiding them.
    cancelDrain();
    QCoro::Task<void> running = command(Command::play);
    co_await running;
}

QCoro::Task<void> NativePreviewPlayer::pause() {
    checkAlive();
    nativeGeneration_ = library_.qr_preview_interrupt(handle_);
    cancelDrain();
    QCoro::Task<void> running = command(Command::pause);
    co_await running;
}

QCoro::Task<void> NativePreviewPlayer::seek(int64_t positionMs) {
    checkAlive();
    cancelDrain();
    // Out-of-range positions are clamped, e.g. -5 becomes 0.
    QCoro::Task<void> running =
        command(Command::seek, {}, std::clamp<int64_t>(positionMs, 0, maxSeekMs));
    co_await running;
}

QCoro::Task<void> NativePreviewPlayer::stop() {
    checkAlive();
    ++commandGeneration_;
    nativeGeneration_ = library_.qr_preview_interrupt(handle_);
    pollPaused_ = true;
    cancelDrain();
    publish(PreviewAudioStatus{PreviewAudioState::idle, 0, 0, std::nullopt});
    // The player may be deleted while the stop step is awaited, so self is checked afterwards.
    QPointer<NativePreviewPlayer> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<void> running = command(Command::stop);
        co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    // Polling resumes only while the idle status still stands; an open issued meanwhile publishes
    // loading and keeps polling paused.
    if (self && !disposed_ && status_.state == PreviewAudioState::idle) {
        pollPaused_ = false;
    }
    // Rethrown only after the polling decision, so a failed stop still resumes polling.
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void NativePreviewPlayer::setVolume(double volume) {
    checkAlive();
    // NaN and infinities are rejected; finite values are clamped, so 1.5 becomes 1.0.
    if (!std::isfinite(volume)) {
        std::ostringstream value;
        value << volume;
        throw Failure(FailureKind::ArgumentError, "Invalid argument (volume): " + value.str());
    }
    library_.qr_preview_volume(handle_, std::clamp(volume, 0.0, 1.0));
}

QFuture<void> NativePreviewPlayer::dispose() {
    // Later calls return the first future without interrupting again.
    if (disposeFuture_) {
        return *disposeFuture_;
    }
    // Set first, so publish, poll, checkAlive and every pending step stop at once.
    disposed_ = true;
    ++commandGeneration_;
    library_.qr_preview_interrupt(handle_);
    pollTimer_.stop();
    cancelDrain();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    disposeFuture_ = promise->future();
    QPointer<NativePreviewPlayer> self(this);
    EngineLibrary* library = &library_;
    QrPreviewPlayer* handle = handle_;
    auto destroy = [](QPointer<NativePreviewPlayer> self, EngineLibrary* library,
                      QrPreviewPlayer* handle, OperationChain& chain,
                      std::shared_ptr<QPromise<void>> promise) -> QCoro::Task<void> {
        try {
            auto step = [library, handle]() -> QCoro::Task<void> {
                auto work = [library, handle] { library->qr_preview_destroy(handle); };
                QCoro::Task<void> worker = inWorker(std::move(work));
                co_await worker;
            };
            // Queued on the chain, so the destroy runs only after any step already using the
            // handle has ended; earlier queued steps return without touching the engine.
            QCoro::Task<void> queued = chain.enqueue(std::move(step));
            co_await queued;
        } catch (...) {
            promise->setException(std::current_exception());
        }
        // The player may already be deleted; the promise is finished regardless.
        if (self) {
            self->handle_ = nullptr;
            self->closed_ = true;
            emit self->statusesClosed();
        }
        promise->finish();
    };
    QCoro::Task<void> detached = destroy(self, library, handle, chain_, promise);
    return *disposeFuture_;
}

QCoro::Task<void> NativePreviewPlayer::command(Command kind, std::string path, int64_t positionMs) {
    QPointer<NativePreviewPlayer> self(this);
    EngineLibrary* library = &library_;
    QrPreviewPlayer* handle = handle_;
    // Captured now, not when the step runs, so a step that waited behind a later open or stop
    // compares an old value and is dropped.
    const int64_t nativeGeneration = nativeGeneration_;
    const uint64_t commandGeneration = commandGeneration_;
    auto current = [self, commandGeneration] {
        return self && !self->disposed_ && self->commandGeneration_ == commandGeneration;
    };
    auto step = [=]() -> QCoro::Task<void> {
        if (!current()) {
            co_return;
        }
        std::optional<PreviewAudioStatus> answer;
        std::exception_ptr failure;
        try {
            auto work = [=] {
                return previewOperation(*library, handle, kind, path, positionMs, nativeGeneration);
            };
            QCoro::Task<PreviewAudioStatus> worker = inWorker(std::move(work));
            answer = co_await worker;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!current()) {
            co_return; // overtaken: neither the answer nor the failure matters any more
        }
        if (failure) {
            // After a failure, polling resumes and a fresh status is published, so observers see
            // the engine's real state before the caller gets the failure.
            self->pollPaused_ = false;
            try {
                self->publish(readPreviewStatus(*library, handle));
            } catch (const std::exception& readFailure) {
                qDebug() << "Unable to read preview status:" << readFailure.what();
            }
            std::rethrow_exception(failure);
        }
        // Only open re-enables polling on success; stop does so itself.
        if (kind == Command::open) {
            self->pollPaused_ = false;
        }
        self->publish(*answer);
    };
    QCoro::Task<void> queued = chain_.enqueue(std::move(step));
    co_await queued;
}

void NativePreviewPlayer::publish(const PreviewAudioStatus& status) {
    if (disposed_) {
        return;
    }
    status_ = status;
    emit statusRead(status_);
}

void NativePreviewPlayer::poll() {
    if (disposed_ || pollPaused_) {
        return;
    }
    // Nothing may escape a timer; the next tick reads again.
    try {
        publish(readPreviewStatus(library_, handle_));
    } catch (const std::exception& failure) {
        qDebug() << "Unable to read preview status:" << failure.what();
        return;
    }
    // A non-null drainTimer_ keeps later completed polls from re-arming; cancelDrain clears it
    // when a command is issued. Completion seen at time t leads to a pause at about t + 250 ms.
    if (status_.state == PreviewAudioState::completed && !drainTimer_) {
        drainTimer_ = std::make_unique<QTimer>();
        drainTimer_->setSingleShot(true);
        drainTimer_->setInterval(timing_.drain);
        // Captured so that an open, stop or dispose in between voids the drain.
        const uint64_t generation = commandGeneration_;
        connect(drainTimer_.get(), &QTimer::timeout, this,
                [this, generation] { drained(generation); });
        drainTimer_->start();
    }
}

void NativePreviewPlayer::drained(uint64_t generation) {
    // The fired timer stays armed, so that a completed player is paused only once.
    if (disposed_ || commandGeneration_ != generation ||
        status_.state != PreviewAudioState::completed) {
        return;
    }
    // Nobody awaits this pause, so its failure is only logged.
    QCoro::Task<void> detached = ignoringFailure(command(Command::pause));
}

void NativePreviewPlayer::cancelDrain() {
    // Destroying the QTimer also stops it and cuts its connection, so a pending drain never fires.
    drainTimer_.reset();
}

} // namespace quorel::audio
