#pragma once

// The narrow contract through which the session controller drives its local audio: prepare one
// task as master or member, schedule its start, set the output, stop, and report progress.

#include "quorel_audio/playback_audio_status.h"
#include "shared/group_models.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <cstdint>

namespace quorel::audio {

class AudioSessionPort : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~AudioSessionPort() override = default;

    virtual QCoro::Task<AudioPreparation> prepareMaster(quorel::PlayableTrack track,
                                                        QString sessionId, QString taskId) = 0;
    virtual QCoro::Task<void> prepareFollower(QString masterAddress, int audioPort,
                                              QString sessionId, QString taskId) = 0;
    virtual void scheduleStart(int64_t startTimeUs) = 0;
    virtual void setOutput(quorel::AudioChannel channel, bool muted, double volume) = 0;
    virtual QCoro::Task<void> stop() = 0;
    virtual QCoro::Task<void> dispose() = 0;

signals:
    // Only statuses that belong to a prepared task.
    void statusRead(const quorel::audio::PlaybackAudioStatus& status);
};

} // namespace quorel::audio
