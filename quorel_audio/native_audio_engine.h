#pragma once

// The app's handle to one native engine. Blocking calls (prepare, stop, destroy) run in workers,
// one at a time on the engine's chain; quick calls (status, schedule, output, interrupt) run
// directly. Statuses are read every 100 ms for as long as someone listens to statusRead.

#include "quorel_audio/audio_status.h"
#include "quorel_audio/engine_library.h"
#include "quorel_audio/operation_chain.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quorel::audio {

class NativeAudioEngine : public QObject {
    Q_OBJECT

public:
    struct Timing {
        std::chrono::milliseconds statusInterval{100};
        std::chrono::milliseconds readyPoll{30};
        std::chrono::milliseconds readyTimeout{25000};
    };

    // Throws AudioException "无法创建音频内核" when the engine cannot be created.
    explicit NativeAudioEngine(EngineLibrary& library = EngineLibrary::program());
    NativeAudioEngine(EngineLibrary& library, Timing timing);
    ~NativeAudioEngine() override;

    AudioStatus status();
    int64_t audioPort();

    // Complete once the engine is ready; fail with AudioException.
    QCoro::Task<void> prepareLocal(QString path, QString sessionId, QString taskId);
    QCoro::Task<void> prepareRemote(QString host, int port, QString sessionId, QString taskId);

    void scheduleStart(int64_t startTimeUs);
    void setOutput(AudioChannel channel, bool muted, double volume);

    QCoro::Task<void> stop();
    QCoro::Task<void> dispose();

    bool isDisposed() const { return disposed_; }
    // The status stream has ended: the engine is destroyed.
    bool isClosed() const { return closed_; }

signals:
    void statusRead(const quorel::audio::AudioStatus& status);
    void statusesClosed();

private:
    void checkAlive() const;
    QCoro::Task<void> prepare(std::function<int32_t(EngineLibrary&, void*)> call,
                              std::string taskId);
    QCoro::Task<void> waitReady(uint64_t generation);
    void tick();

    EngineLibrary& library_;
    Timing timing_;
    void* handle_ = nullptr;
    QTimer timer_;
    uint64_t generation_ = 0;
    std::optional<std::string> taskId_;
    bool disposed_ = false;
    bool closed_ = false;
    OperationChain chain_;
};

} // namespace quorel::audio
