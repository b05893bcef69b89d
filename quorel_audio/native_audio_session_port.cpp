/*
 * Adapts NativeAudioEngine to AudioSessionPort. Each prepare raises outputGeneration_ and runs the
 * engine prepare inside bracketed, which opens and closes a platform output preparation around it.
 * Stop and dispose also raise the generation, so a prepare still in flight fails. Engine statuses
 * are relayed only while something listens to the port's statusRead, and only those tagged with a
 * task, converted to PlaybackAudioStatus.
 */
#include "quorel_audio/native_audio_session_port.h"

#include "shared/failure.h"

#include <QMetaMethod>
#include <QPointer>

#include <functional>

namespace quorel::audio {

namespace {

// outputGeneration is taken by reference, so the checks see increments made while the call is
// suspended.
QCoro::Task<void> bracketed(QPointer<NativeAudioSessionPort> self,
                            NativeOutputPreparation& platform, const uint64_t& outputGeneration,
                            uint64_t generation, std::function<QCoro::Task<void>()> call) {
    QCoro::Task<std::optional<int64_t>> beginning = platform.beginNativeOutputPreparation();
    // The begin is awaited before any check, so each outcome after it (success, a throw, or being
    // overtaken) makes exactly one end call.
    std::optional<int64_t> token = co_await beginning;
    // Overtaken means the port is gone, or a later prepare, stop or dispose has raised the
    // generation. The first check keeps a stale prepare from reaching the engine; the second turns
    // a late success into a failure.
    auto overtaken = [&] { return !self || outputGeneration != generation; };
    std::exception_ptr failure;
    try {
        if (overtaken()) {
            throw Failure(FailureKind::StateError, "音频准备已取消");
        }
        QCoro::Task<void> calling = call();
        co_await calling;
        if (overtaken()) {
            throw Failure(FailureKind::StateError, "音频准备已取消");
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The end is awaited outside the handler because co_await may not appear in a catch block. Its
    // success flag is false here, and the original exception is then rethrown.
    if (failure) {
        QCoro::Task<void> ending = platform.endNativeOutputPreparation(token, false);
        co_await ending;
        std::rethrow_exception(failure);
    }
    QCoro::Task<void> ending = platform.endNativeOutputPreparation(token, true);
    co_await ending;
}

// failed, and any value outside the enum, map to failed.
PlaybackAudioState playbackState(AudioState state) {
    switch (state) {
    case AudioState::idle:
        return PlaybackAudioState::idle;
    case AudioState::preparing:
        return PlaybackAudioState::preparing;
    case AudioState::ready:
        return PlaybackAudioState::ready;
    case AudioState::scheduled:
        return PlaybackAudioState::scheduled;
    case AudioState::playing:
        return PlaybackAudioState::playing;
    case AudioState::completed:
        return PlaybackAudioState::completed;
    case AudioState::failed:
        break;
    }
    return PlaybackAudioState::failed;
}

// right, and any value outside the enum, map to right.
AudioChannel engineChannel(quorel::AudioChannel channel) {
    switch (channel) {
    case quorel::AudioChannel::stereo:
        return AudioChannel::stereo;
    case quorel::AudioChannel::left:
        return AudioChannel::left;
    case quorel::AudioChannel::right:
        break;
    }
    return AudioChannel::right;
}

} // namespace

NativeAudioSessionPort::NativeAudioSessionPort(std::unique_ptr<NativeAudioEngine> engine,
                                               NativeOutputPreparation& platform)
    : engine_(std::move(engine)), platform_(platform) {}

NativeAudioSessionPort::NativeAudioSessionPort(std::unique_ptr<NativeAudioEngine> engine,
                                               quorel::QuorelPlatform& platform)
    : engine_(std::move(engine)),
      ownedPlatform_(std::make_unique<PlatformOutputPreparation>(platform)),
      platform_(*ownedPlatform_) {}

NativeAudioSessionPort::~NativeAudioSessionPort() = default;

QCoro::Task<AudioPreparation> NativeAudioSessionPort::prepareMaster(quorel::PlayableTrack track,
                                                                    QString sessionId,
                                                                    QString taskId) {
    NativeAudioEngine* engine = engine_.get();
    QString path = track.path();
    // Raised before bracketed starts, so an earlier prepare still in flight is overtaken.
    const uint64_t generation = ++outputGeneration_;
    std::function<QCoro::Task<void>()> call = [engine, path, sessionId, taskId]() {
        return engine->prepareLocal(path, sessionId, taskId);
    };
    QPointer<NativeAudioSessionPort> self(this);
    QCoro::Task<void> prepared =
        bracketed(self, platform_, outputGeneration_, generation, std::move(call));
    co_await prepared;
    AudioPreparation preparation;
    // Both are read only after the engine has reported ready; each one is a separate status read.
    preparation.audioPort = engine_->audioPort();
    preparation.totalFrames = engine_->status().totalFrames;
    co_return preparation;
}

QCoro::Task<void> NativeAudioSessionPort::prepareFollower(QString masterAddress, int audioPort,
                                                          QString sessionId, QString taskId) {
    NativeAudioEngine* engine = engine_.get();
    const uint64_t generation = ++outputGeneration_;
    std::function<QCoro::Task<void>()> call = [engine, masterAddress, audioPort, sessionId,
                                               taskId]() {
        return engine->prepareRemote(masterAddress, audioPort, sessionId, taskId);
    };
    QPointer<NativeAudioSessionPort> self(this);
    QCoro::Task<void> prepared =
        bracketed(self, platform_, outputGeneration_, generation, std::move(call));
    co_await prepared;
}

void NativeAudioSessionPort::scheduleStart(int64_t startTimeUs) {
    engine_->scheduleStart(startTimeUs);
}

void NativeAudioSessionPort::setOutput(quorel::AudioChannel channel, bool muted, double volume) {
    engine_->setOutput(engineChannel(channel), muted, volume);
}

QCoro::Task<void> NativeAudioSessionPort::stop() {
    // Raised here as well as inside the engine, so bracketed reports a prepare as overtaken even
    // if the engine's own prepare has finished.
    ++outputGeneration_;
    return engine_->stop();
}

QCoro::Task<void> NativeAudioSessionPort::dispose() {
    ++outputGeneration_;
    return engine_->dispose();
}

void NativeAudioSessionPort::connectNotify(const QMetaMethod& signal) {
    // The engine connection is made once, on the first listener. While it is absent, the engine's
    // tick sees no listener and reads nothing.
    if (signal == QMetaMethod::fromSignal(&AudioSessionPort::statusRead) && !relayConnection_) {
        relayConnection_ = connect(engine_.get(), &NativeAudioEngine::statusRead, this,
                                   &NativeAudioSessionPort::relay);
    }
}

void NativeAudioSessionPort::disconnectNotify(const QMetaMethod& signal) {
    // An invalid signal stands for a disconnect of every signal, so it is handled the same way as
    // statusRead.
    if (signal.isValid() && signal != QMetaMethod::fromSignal(&AudioSessionPort::statusRead)) {
        return;
    }
    // Qt may call this with the object's internal lock held, where nothing of QObject may be
    // re-entered (isSignalConnected would deadlock): look again once the disconnection is over.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (relayConnection_ &&
                !isSignalConnected(QMetaMethod::fromSignal(&AudioSessionPort::statusRead))) {
                disconnect(relayConnection_);
                relayConnection_ = {};
            }
        },
        Qt::QueuedConnection);
}

void NativeAudioSessionPort::relay(const AudioStatus& status) {
    // A status without a taskId was read before any prepare finished, or after a stop, dispose or
    // newer prepare began, and it is dropped.
    if (!status.taskId) {
        return;
    }
    // Only the state, frame counts, clock figures, error and task id carry over; the hardware,
    // drift and output fields are left out.
    PlaybackAudioStatus converted;
    converted.state = playbackState(status.state);
    converted.bufferedFrames = status.bufferedFrames;
    converted.playedFrames = status.playedFrames;
    converted.totalFrames = status.totalFrames;
    converted.clockOffsetMicros = status.clockOffsetMicros;
    converted.clockRttMicros = status.clockRttMicros;
    converted.error = status.error;
    converted.taskId = status.taskId;
    emit statusRead(converted);
}

} // namespace quorel::audio
