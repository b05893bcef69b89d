#pragma once

#include "platform_interruption.h"

#include "quorel_toolkit/binary_messenger.h"
#include "quorel_toolkit/method_channel.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

namespace quorel {

// The application's side of "quorel_platform": plain asynchronous operations for audio focus,
// keep-awake and the media jobs, and the plug-in's "onInterruption" calls as the signal
// `interruption`, emitted later than the call that carried it. Failed calls throw
// PlatformChannelError to the awaiting caller.
class QuorelPlatform : public QObject {
    Q_OBJECT
public:
    explicit QuorelPlatform(quorel::toolkit::BinaryMessenger& messenger, QObject* parent = nullptr);
    ~QuorelPlatform() override;

    QCoro::Task<bool> acquireAudioFocus();
    QCoro::Task<void> releaseAudioFocus();
    QCoro::Task<void> setPlaybackActive(bool active);
    QCoro::Task<QVariantMap> inspectMedia(QString path);
    QCoro::Task<void> extractAudio(QString input, QString output);
    QCoro::Task<void> cancelMediaExtraction();

    // Answered here, without the plug-in.
    QCoro::Task<bool> resumeLocalAudioFocus();
    QCoro::Task<bool> acquirePreviewAudioFocus();
    QCoro::Task<void> releasePreviewAudioFocus();
    QCoro::Task<QVariant> beginNativeOutputPreparation();
    QCoro::Task<void> endNativeOutputPreparation(QVariant token, bool success);

    // Releases the audio focus, removes the handler and ends the stream of interruptions.
    QCoro::Task<void> dispose();
    bool closed() const { return closed_; }

signals:
    void interruption(quorel::PlatformInterruption value);
    // The stream has ended; no interruption follows.
    void closedChanged();

private:
    QCoro::Task<quorel::toolkit::EncodableValue>
    invoke(std::string method, std::optional<quorel::toolkit::EncodableValue> arguments);

    quorel::toolkit::MethodChannel channel_;
    bool closed_ = false;
};

} // namespace quorel
