#pragma once

// The app's handle to one native preview player: commands run one at a time in workers, play and
// seek carry the player's generation so that a later interrupt voids them, the status is polled
// every 100 ms, and a player that reports completion is paused 250 ms later.

#include "quorel_audio/engine_library.h"
#include "quorel_audio/operation_chain.h"
#include "quorel_audio/preview_audio_status.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quorel::audio {

class NativePreviewPlayer : public QObject {
    Q_OBJECT

public:
    struct Timing {
        std::chrono::milliseconds poll{100};
        std::chrono::milliseconds drain{250};
    };

    // Throws PreviewAudioException "无法创建预览播放器".
    explicit NativePreviewPlayer(EngineLibrary& library = EngineLibrary::program());
    NativePreviewPlayer(EngineLibrary& library, Timing timing);
    ~NativePreviewPlayer() override;

    // The last status published.
    const PreviewAudioStatus& status() const { return status_; }

    QCoro::Task<void> open(QString path);
    QCoro::Task<void> play();
    QCoro::Task<void> pause();
    QCoro::Task<void> seek(int64_t positionMs);
    QCoro::Task<void> stop();
    void setVolume(double volume);
    // Every call returns the same future.
    QFuture<void> dispose();

    bool isDisposed() const { return disposed_; }
    bool isClosed() const { return closed_; }

signals:
    void statusRead(const quorel::audio::PreviewAudioStatus& status);
    void statusesClosed();

public:
    enum class Command { open, play, pause, seek, stop };

private:
    void checkAlive() const;
    QCoro::Task<void> command(Command kind, std::string path = {}, int64_t positionMs = 0);
    void publish(const PreviewAudioStatus& status);
    void poll();
    void cancelDrain();
    void drained(uint64_t generation);

    EngineLibrary& library_;
    Timing timing_;
    QrPreviewPlayer* handle_ = nullptr;
    OperationChain chain_;
    std::optional<QFuture<void>> disposeFuture_;
    QTimer pollTimer_;
    std::unique_ptr<QTimer> drainTimer_;
    PreviewAudioStatus status_;
    bool disposed_ = false;
    bool closed_ = false;
    bool pollPaused_ = false;
    uint64_t commandGeneration_ = 0;
    int64_t nativeGeneration_ = 1;
};

} // namespace quorel::audio
