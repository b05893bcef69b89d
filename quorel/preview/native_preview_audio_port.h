/*
 * Declares the port that owns one NativePreviewPlayer and implements every PreviewAudioPort
 * operation by forwarding to it. fromPlayer is public and static, so the status conversion can be
 * used without a port.
 */
#pragma once

// The audio port over one native preview player, which it owns.

#include "preview/preview_audio_port.h"
#include "quorel_audio/native_preview_player.h"

#include <memory>

namespace quorel::preview {

class NativePreviewAudioPort : public PreviewAudioPort {
    Q_OBJECT

public:
    explicit NativePreviewAudioPort(std::unique_ptr<quorel::audio::NativePreviewPlayer> player,
                                    QObject* parent = nullptr);
    ~NativePreviewAudioPort() override;

    PreviewStatus status() const override;
    QCoro::Task<void> open(QString path) override;
    QCoro::Task<void> play() override;
    QCoro::Task<void> pause() override;
    QCoro::Task<void> seek(int64_t positionMs) override;
    QCoro::Task<void> stop() override;
    void setVolume(double volume) override;
    QCoro::Task<void> dispose() override;

    quorel::audio::NativePreviewPlayer& player() { return *player_; }

    static PreviewStatus fromPlayer(const quorel::audio::PreviewAudioStatus& status);

private:
    // Set once in the constructor and dereferenced by every forwarding call and by player(), so
    // the constructor needs a non-null player.
    std::unique_ptr<quorel::audio::NativePreviewPlayer> player_;
};

} // namespace quorel::preview
