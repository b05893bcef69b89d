#pragma once

// The media scan page's view of the shared preview: it previews audio entries only, checks
// before opening that the file is still the one the scan saw, gives each of its previews a key
// of its own, and shows the shared player's state only while the player plays one of its
// previews. The preview controller is shared, not owned; the access is owned.

#include "data/media_scan_entry.h"
#include "preview/preview_controller.h"
#include "preview/system_scan_preview_access.h"

#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quorel::preview {

class ScanPreviewController : public QObject {
    Q_OBJECT
    Q_PROPERTY(quorel::preview::PreviewState state READ state NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(qint64 positionMs READ positionMs NOTIFY changed)
    Q_PROPERTY(qint64 durationMs READ durationMs NOTIFY changed)
    Q_PROPERTY(bool isActive READ isActive NOTIFY changed)
    Q_PROPERTY(bool allowed READ allowed NOTIFY allowedChanged)

public:
    explicit ScanPreviewController(PreviewController& preview, QObject* parent = nullptr);
    ~ScanPreviewController() override;

    // The shared player's values while this controller owns it; idle, none and 0 otherwise.
    PreviewState state() const;
    std::optional<quorel::data::MediaScanEntry> entry() const;
    std::optional<std::string> error() const;
    qint64 positionMs() const;
    qint64 durationMs() const;
    bool isActive() const;
    bool allowed() const;
    QString errorText() const;
    // This controller's key for the entry being previewed (kept while it owns the player).
    const std::optional<std::string>& key() const { return key_; }

    QCoro::Task<void> play(quorel::data::MediaScanEntry entry);
    QCoro::Task<void> togglePause();
    QCoro::Task<void> seek(int64_t positionMs);
    QCoro::Task<void> stop();
    // Every call answers the same future.
    QFuture<void> close();

signals:
    void changed();
    void allowedChanged(bool allowed);

private:
    bool _ownsPlayer() const;
    void _onPlayerChanged();
    QCoro::Task<void> _closeSteps(QCoro::Task<void> stopping,
                                  std::shared_ptr<QPromise<void>> promise);

    PreviewController& preview_;
    std::shared_ptr<SystemScanPreviewAccess> access_;
    std::optional<quorel::data::MediaScanEntry> entry_;
    std::optional<std::string> key_;
    uint64_t counter_ = 0;
    bool closed_ = false;
    std::optional<QFuture<void>> closeFuture_;
    QMetaObject::Connection subscription_;
    QMetaObject::Connection allowedSubscription_;
};

} // namespace quorel::preview
