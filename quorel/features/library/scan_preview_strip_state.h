#pragma once

#include <optional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "app/app_export.h"
#include "preview/scan_preview_controller.h"

namespace quorel::app {
class TransientMessages;
}

namespace quorel::features::library {

// What the scan page's preview strip shows of the scan preview and what its controls do. It
// follows every notification of the controller and shows nothing of a preview the controller
// does not own. Every control runs through reportAction, so a failure becomes a message.
class QUOREL_APP_EXPORT ScanPreviewStripState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(quorel::preview::ScanPreviewController* controller READ controller WRITE
                   setController NOTIFY changed)
    // Whether previews may be started or changed now.
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY changed)
    // Whether the page offers to open the entry in another player.
    Q_PROPERTY(bool openAvailable READ openAvailable WRITE setOpenAvailable NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool playing READ playing NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(bool finished READ finished NOTIFY changed)
    Q_PROPERTY(QString toggleTooltip READ toggleTooltip NOTIFY changed)
    Q_PROPERTY(bool toggleEnabled READ toggleEnabled NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool showSlider READ showSlider NOTIFY changed)
    Q_PROPERTY(double sliderTo READ sliderTo NOTIFY changed)
    Q_PROPERTY(double sliderValue READ sliderValue NOTIFY changed)
    Q_PROPERTY(bool sliderEnabled READ sliderEnabled NOTIFY changed)
    Q_PROPERTY(QString sliderSpokenValue READ sliderSpokenValue NOTIFY changed)
    Q_PROPERTY(bool showErrorBlock READ showErrorBlock NOTIFY changed)
    Q_PROPERTY(QString errorBlockText READ errorBlockText NOTIFY changed)
    Q_PROPERTY(bool showOpenButton READ showOpenButton NOTIFY changed)

public:
    explicit ScanPreviewStripState(QObject* parent = nullptr);

    void attach(app::TransientMessages* messages) { messages_ = messages; }

    preview::ScanPreviewController* controller() const { return controller_; }
    void setController(preview::ScanPreviewController* controller);
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool compact() const { return compact_; }
    void setCompact(bool compact);
    bool openAvailable() const { return openAvailable_; }
    void setOpenAvailable(bool available);

    bool shown() const;
    QString name() const;
    bool loading() const;
    bool playing() const;
    bool failed() const;
    bool finished() const;
    QString toggleTooltip() const;
    bool toggleEnabled() const;
    QString statusText() const;
    bool showSlider() const;
    double sliderTo() const;
    double sliderValue() const;
    bool sliderEnabled() const;
    QString sliderSpokenValue() const;
    bool showErrorBlock() const;
    QString errorBlockText() const;
    bool showOpenButton() const;

    Q_INVOKABLE void toggle();
    Q_INVOKABLE void closePreview();
    // The thumb follows the finger while dragging; the release seeks.
    Q_INVOKABLE void drag(double positionMs);
    Q_INVOKABLE void release(double positionMs);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void changed();

private:
    void _follow();
    int64_t _shownPosition() const;
    void _report(std::function<QCoro::Task<void>()> action, const char* what);

    QPointer<preview::ScanPreviewController> controller_;
    QPointer<app::TransientMessages> messages_;
    QMetaObject::Connection subscription_;
    bool enabled_ = true;
    bool compact_ = false;
    bool openAvailable_ = false;
    std::optional<std::string> entryKey_;
    std::optional<double> dragPosition_;
};

} // namespace quorel::features::library
