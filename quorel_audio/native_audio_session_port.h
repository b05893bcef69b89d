#pragma once

// The audio session port over one native engine, bracketing every preparation with the platform
// client's output-preparation calls.

#include "quorel_audio/audio_session_port.h"
#include "quorel_audio/native_audio_engine.h"
#include "quorel_audio/native_output_preparation.h"
#include "quorel_audio/platform_output_preparation.h"

#include <QMetaObject>

#include <memory>

namespace quorel::audio {

class NativeAudioSessionPort : public AudioSessionPort {
    Q_OBJECT

public:
    // Owns the engine; the platform client is shared and must outlive the port.
    NativeAudioSessionPort(std::unique_ptr<NativeAudioEngine> engine,
                           NativeOutputPreparation& platform);
    NativeAudioSessionPort(std::unique_ptr<NativeAudioEngine> engine,
                           quorel::QuorelPlatform& platform);
    ~NativeAudioSessionPort() override;

    QCoro::Task<AudioPreparation> prepareMaster(quorel::PlayableTrack track, QString sessionId,
                                                QString taskId) override;
    QCoro::Task<void> prepareFollower(QString masterAddress, int audioPort, QString sessionId,
                                      QString taskId) override;
    void scheduleStart(int64_t startTimeUs) override;
    void setOutput(quorel::AudioChannel channel, bool muted, double volume) override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> dispose() override;

    NativeAudioEngine& engine() { return *engine_; }

protected:
    // The engine is read only while someone listens here.
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

private:
    template <typename Call>
    auto prepareOutput(Call call) -> decltype(call());
    void relay(const AudioStatus& status);

    std::unique_ptr<NativeAudioEngine> engine_;
    std::unique_ptr<NativeOutputPreparation> ownedPlatform_;
    NativeOutputPreparation& platform_;
    uint64_t outputGeneration_ = 0;
    QMetaObject::Connection relayConnection_;
};

} // namespace quorel::audio
