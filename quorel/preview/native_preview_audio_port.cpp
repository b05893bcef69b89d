/*
 * Adapts the owned native preview player to the PreviewAudioPort interface. Each operation
 * forwards to the player and awaits the player's task, or its future in the case of dispose. The
 * player's statuses are converted into PreviewStatus values and re-emitted as the port's
 * statusRead. The end of the player's status stream is passed on unchanged as statusesClosed.
 */
#include "preview/native_preview_audio_port.h"

#include <qcoro/qcorofuture.h>

namespace quorel::preview {

using quorel::audio::NativePreviewPlayer;
using quorel::audio::PreviewAudioState;

NativePreviewAudioPort::NativePreviewAudioPort(std::unique_ptr<NativePreviewPlayer> player,
                                               QObject* parent)
    : PreviewAudioPort(parent), player_(std::move(player)) {
    // Passing this as the context object ties the connection to the port's lifetime, and the
    // lambda converts each status before re-emitting it.
    connect(player_.get(), &NativePreviewPlayer::statusRead, this,
            [this](const quorel::audio::PreviewAudioStatus& status) {
                emit statusRead(fromPlayer(status));
            });
    connect(player_.get(), &NativePreviewPlayer::statusesClosed, this,
            &PreviewAudioPort::statusesClosed);
}

NativePreviewAudioPort::~NativePreviewAudioPort() = default;

PreviewStatus NativePreviewAudioPort::fromPlayer(const quorel::audio::PreviewAudioStatus& status) {
    // The state is converted through its integer value, so both enums must list their states in
    // the same order; the assertion checks this for failed.
    static_assert(int(PreviewAudioState::failed) == int(PreviewState::failed));
    return PreviewStatus{PreviewState(int(status.state)), status.positionMs, status.durationMs,
                         status.error};
}

PreviewStatus NativePreviewAudioPort::status() const {
    return fromPlayer(player_->status());
}

QCoro::Task<void> NativePreviewAudioPort::open(QString path) {
    // The player's task is awaited inside this coroutine, so the returned task finishes only when
    // the player's operation does.
    QCoro::Task<void> running = player_->open(std::move(path));
    co_await running;
}

QCoro::Task<void> NativePreviewAudioPort::play() {
    QCoro::Task<void> running = player_->play();
    co_await running;
}

QCoro::Task<void> NativePreviewAudioPort::pause() {
    QCoro::Task<void> running = player_->pause();
    co_await running;
}

QCoro::Task<void> NativePreviewAudioPort::seek(int64_t positionMs) {
    QCoro::Task<void> running = player_->seek(positionMs);
    co_await running;
}

QCoro::Task<void> NativePreviewAudioPort::stop() {
    QCoro::Task<void> running = player_->stop();
    co_await running;
}

void NativePreviewAudioPort::setVolume(double volume) {
    player_->setVolume(volume);
}

QCoro::Task<void> NativePreviewAudioPort::dispose() {
    // dispose is the one player call here that yields a QFuture rather than a task, so it is
    // awaited through the QFuture awaiter.
    QFuture<void> disposing = player_->dispose();
    co_await disposing;
}

} // namespace quorel::preview
