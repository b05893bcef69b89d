#pragma once

// The one local preview of this device: a library item or a scanned file, one at a time,
// identified by a key, over one audio port. Every step that touches the player runs on one
// chain; a generation counter makes every step of a superseded preview give up at its next
// check, and an operation counter lets a newer focus or pause request void an older one.
// Failures become the state failed with a text for the user; clean-up failures are only logged.
// `changed` follows every change of the public state, never once `close` has begun.

#include "data/library_item.h"
#include "preview/preview_audio_port.h"
#include "preview/preview_preparation.h"
#include "preview/preview_status.h"
#include "quorel_audio/operation_chain.h"

#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorel::preview {

inline constexpr const char* defaultPreviewFailureMessage =
    "暂时无法预览此音频，可尝试用其他播放器打开。";
inline constexpr const char* itemPreviewFailureMessage =
    "无法试听此文件。可直接试听 WAV、MP3、FLAC，其他格式请转换后重试。";

// The optional parts of a source preview: how to cancel its preparation, and the text shown
// when it cannot be prepared, opened or played.
struct PreviewSourceOptions {
    PreviewPreparation::Cancel cancelPrepare{};
    std::string failureMessage = defaultPreviewFailureMessage;
};

class PreviewController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString key READ keyText NOTIFY changed)
    Q_PROPERTY(quorel::preview::PreviewState state READ state NOTIFY changed)
    Q_PROPERTY(qint64 positionMs READ positionMs NOTIFY changed)
    Q_PROPERTY(qint64 durationMs READ durationMs NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    // Whether a preview may start now (the start-up's rule); re-read by refreshAllowed().
    Q_PROPERTY(bool allowed READ allowed NOTIFY allowedChanged)

public:
    using AcquireFocus = std::function<QCoro::Task<bool>()>;
    using CanPreview = std::function<bool()>;
    using ReleaseFocus = std::function<QCoro::Task<void>()>;

    // Owns the port (disposed by close).
    PreviewController(AcquireFocus acquireFocus, std::unique_ptr<PreviewAudioPort> port,
                      CanPreview canPreview, ReleaseFocus releaseFocus, QObject* parent = nullptr);
    ~PreviewController() override;

    bool allowed() const;
    // Reads the rule again and signals allowedChanged when its answer moved; the owner calls it
    // whenever what the rule looks at changes (group membership, a pending join, foreground).
    void refreshAllowed();
    const std::optional<std::string>& key() const { return key_; }
    PreviewState state() const { return state_; }
    qint64 positionMs() const { return positionMs_; }
    qint64 durationMs() const { return durationMs_; }
    const std::optional<std::string>& error() const { return error_; }
    QString keyText() const;
    QString errorText() const;

    // Previews a library item: its original, falling back to its playback copy.
    QCoro::Task<void> play(quorel::data::LibraryItem item);
    QCoro::Task<void> playSource(int64_t durationMs, std::string key,
                                 PreviewPreparation::Prepare prepare,
                                 PreviewSourceOptions options = {});
    QCoro::Task<void> stop();
    QCoro::Task<void> togglePause();
    QCoro::Task<void> seek(int64_t positionMs);
    // Clamped to 0..1; a value that is not a number counts as 0.
    void setVolume(double volume);
    void setFocusAttenuation(double attenuation);
    QCoro::Task<void> focusLost();
    QCoro::Task<void> focusGained();
    // Every call answers the same future.
    QFuture<void> close();

    double volume() const { return volume_; }
    double focusAttenuation() const { return attenuation_; }
    bool isClosed() const { return closed_; }
    PreviewAudioPort& port() { return *port_; }

signals:
    void changed();
    void allowedChanged(bool allowed);

private:
    // A stop of the player that has begun: its outcome never fails (the error text, if any).
    using BegunStop = QFuture<std::optional<std::string>>;
    struct PendingFailure {
        BegunStop stop;
        std::optional<QFuture<void>> cancellation;
    };

    // Queues a member step on the chain; it is skipped once the controller is gone.
    template <typename... Params, typename... Args>
    QCoro::Task<void> _enqueueStep(QCoro::Task<void> (PreviewController::*step)(Params...),
                                   Args&&... args);
    bool _current(uint64_t generation) const;
    BegunStop _beginStop();
    QCoro::Task<void> _finishStop(BegunStop stop, std::optional<QFuture<void>> cancellation);
    QCoro::Task<void> _releaseSafely();
    QCoro::Task<void> _runPreview(uint64_t generation, BegunStop stop,
                                  std::optional<QFuture<void>> cancellation,
                                  std::shared_ptr<PreviewPreparation> preparation,
                                  std::string failureMessage);
    QCoro::Task<void> _startPreview(uint64_t generation,
                                    std::shared_ptr<PreviewPreparation> preparation);
    QCoro::Task<void> _toggleStep(uint64_t generation, bool wasPlaying);
    QCoro::Task<void> _seekStep(uint64_t generation, int64_t positionMs);
    QCoro::Task<void> _pauseForFocusStep(uint64_t generation, uint64_t operation);
    QCoro::Task<void> _resumeForFocusStep(uint64_t generation, uint64_t operation);
    QCoro::Task<void> _releaseAfterCompletionStep(uint64_t generation);
    // One player command of the preview at `generation`: the player's status is applied after it
    // while still current; its failure fails the preview with `failureText`.
    QCoro::Task<void> _playerCommand(uint64_t generation,
                                     std::function<QCoro::Task<void>()> command,
                                     std::string failureText);
    QCoro::Task<void> _stopInternal();
    QCoro::Task<void> _closeSteps(QCoro::Task<void> stopping,
                                  std::shared_ptr<QPromise<void>> promise);
    void _applyVolume();
    void _onStatus(const PreviewStatus& status);
    void _onCompletionTimer(uint64_t generation);
    void _cancelCompletionTimer();
    std::optional<PendingFailure> _prepareFailure(uint64_t generation, const std::string& text);
    QCoro::Task<void> _failOperation(uint64_t generation, std::string text);
    void _failFromEvent(uint64_t generation, const std::string& text);
    void _notify();

    std::unique_ptr<PreviewAudioPort> port_;
    AcquireFocus acquireFocus_;
    CanPreview canPreview_;
    ReleaseFocus releaseFocus_;
    QMetaObject::Connection statusSubscription_;
    QMetaObject::Connection statusErrorSubscription_;
    quorel::audio::OperationChain chain_;
    std::optional<QFuture<void>> closeFuture_;
    std::unique_ptr<QTimer> completionTimer_;
    std::shared_ptr<PreviewPreparation> preparation_;
    std::optional<PreparedPreviewSource> source_;
    uint64_t generation_ = 0;
    uint64_t operation_ = 0;
    bool closed_ = false;
    bool following_ = false;
    bool pausedByFocus_ = false;
    bool releasedAfterCompletion_ = false;
    bool disposed_ = false;
    double volume_ = 1;
    double attenuation_ = 1;
    std::optional<std::string> key_;
    bool lastAllowed_ = false;
    PreviewState state_ = PreviewState::idle;
    int64_t positionMs_ = 0;
    int64_t durationMs_ = 0;
    std::optional<std::string> error_;
};

} // namespace quorel::preview
