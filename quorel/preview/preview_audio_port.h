#pragma once

// The player as the preview controller sees it. Operations that touch the player are
// asynchronous and fail with the player's own failure; `statusRead` carries every status the
// player publishes, `statusFailed` an error of that stream.

#include "preview/preview_status.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <cstdint>

namespace quorel::preview {

class PreviewAudioPort : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~PreviewAudioPort() override = default;

    // The last status published.
    virtual PreviewStatus status() const = 0;

    virtual QCoro::Task<void> open(QString path) = 0;
    virtual QCoro::Task<void> play() = 0;
    virtual QCoro::Task<void> pause() = 0;
    virtual QCoro::Task<void> seek(int64_t positionMs) = 0;
    virtual QCoro::Task<void> stop() = 0;
    virtual void setVolume(double volume) = 0;
    virtual QCoro::Task<void> dispose() = 0;

signals:
    void statusRead(const quorel::preview::PreviewStatus& status);
    void statusFailed(const QString& error);
    // The stream has ended; no status follows.
    void statusesClosed();
};

} // namespace quorel::preview
