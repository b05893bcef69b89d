#pragma once

#include "app/app_export.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>

#include "features/devices/session_page_inputs.h"

namespace quorel::app {
class TransientMessages;
}

namespace quorel::features::playback {

// The playback page's state, texts and actions over the session's surface: the empty states,
// the track with its progress, the control row of a master, the mode control, the queue, the
// readiness of the members and the two diagnostic values. The engine status (ten times a second
// while playing) moves only the values that follow it (statusChanged); the rest follow
// stateChanged.
class QUOREL_APP_EXPORT PlaybackPresenter : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(quorel::session::SessionSurface* surface READ surface NOTIFY inputsChanged)
    Q_PROPERTY(bool mobile READ mobile WRITE setMobile NOTIFY mobileChanged)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)
    Q_PROPERTY(int revision READ revision NOTIFY stateChanged)

    Q_PROPERTY(bool hasTrack READ hasTrack NOTIFY stateChanged)
    Q_PROPERTY(bool isMaster READ isMaster NOTIFY stateChanged)
    Q_PROPERTY(bool controlsEnabled READ controlsEnabled NOTIFY stateChanged)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY stateChanged)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY stateChanged)
    Q_PROPERTY(QString emptyKey READ emptyKey NOTIFY mobileChanged)
    Q_PROPERTY(QString trackTitle READ trackTitle NOTIFY stateChanged)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY stateChanged)
    Q_PROPERTY(bool progressIndeterminate READ progressIndeterminate NOTIFY stateChanged)
    Q_PROPERTY(double progress READ progress NOTIFY statusChanged)
    Q_PROPERTY(QString positionText READ positionText NOTIFY statusChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY stateChanged)
    // [{key, label, icon, enabled, emphasised}] in row order; empty for a member.
    Q_PROPERTY(QVariantList controls READ controls NOTIFY stateChanged)
    Q_PROPERTY(bool showFocusLine READ showFocusLine NOTIFY stateChanged)
    Q_PROPERTY(QString focusLine READ focusLine NOTIFY stateChanged)
    Q_PROPERTY(QString queueCount READ queueCount NOTIFY stateChanged)
    Q_PROPERTY(QString playbackMode READ playbackMode NOTIFY stateChanged)
    Q_PROPERTY(QVariantList modeSegments READ modeSegments CONSTANT)
    Q_PROPERTY(QString modeText READ modeText NOTIFY stateChanged)
    Q_PROPERTY(QString pendingModeLine READ pendingModeLine NOTIFY stateChanged)
    Q_PROPERTY(QString skippedLine READ skippedLine NOTIFY stateChanged)
    Q_PROPERTY(QString devicesSummary READ devicesSummary NOTIFY stateChanged)
    Q_PROPERTY(QString bufferText READ bufferText NOTIFY statusChanged)
    Q_PROPERTY(QString rttText READ rttText NOTIFY statusChanged)

public:
    explicit PlaybackPresenter(QObject* parent = nullptr);

    void attach(SessionPageInputs inputs, app::TransientMessages* messages);

    session::SessionSurface* surface() const { return inputs_.surface.data(); }
    bool mobile() const { return mobile_; }
    void setMobile(bool mobile);
    QVariantMap texts() const;
    int revision() const { return revision_; }

    bool hasTrack() const;
    bool isMaster() const;
    bool controlsEnabled() const;
    QString emptyTitle() const;
    QString emptyText() const;
    QString emptyKey() const;
    QString trackTitle() const;
    QString statusLine() const;
    bool progressIndeterminate() const;
    // Playback position in ms: played frames at 48000 Hz, whole milliseconds.
    int64_t positionMs() const;
    double progress() const;
    QString positionText() const;
    QString durationText() const;
    QVariantList controls() const;
    bool showFocusLine() const;
    QString focusLine() const;
    QString queueCount() const;
    QString playbackMode() const;
    QVariantList modeSegments() const;
    QString modeText() const;
    QString pendingModeLine() const;
    QString skippedLine() const;
    QString devicesSummary() const;
    QString bufferText() const;
    QString rttText() const;

    // {label, attention} of a member's readiness badge.
    Q_INVOKABLE QVariantMap memberBadge(const QString& memberId) const;
    Q_INVOKABLE static QString platformIcon(const QString& platform);
    Q_INVOKABLE bool queueRowTappable(int index) const;
    Q_INVOKABLE QString durationOf(double milliseconds) const;
    // The control row: 4 columns from an available width of 216 on (or when it is not a
    // number), else 2; each control's width, clamped to 48..80 on the desktop.
    Q_INVOKABLE static int controlColumns(double availableWidth);
    Q_INVOKABLE static double controlWidth(double availableWidth, bool mobile);

    // Actions; each runs through reportAction without waiting and never throws.
    Q_INVOKABLE void runControl(const QString& key);
    Q_INVOKABLE void chooseMode(const QString& mode);
    Q_INVOKABLE void selectQueueRow(int index);
    Q_INVOKABLE void leave();
    Q_INVOKABLE void restoreSound();
    Q_INVOKABLE void openLibrary();

    // Awaitable form for tests.
    QCoro::Task<> runControlTask(QString key);
    QCoro::Task<> selectQueueRowTask(int index);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void inputsChanged();
    void mobileChanged();
    void stateChanged();
    void statusChanged();
    void libraryRequested();

private:
    using Action = std::function<QCoro::Task<>()>;
    QCoro::Task<> report(Action action);
    void start(Action action, const char* what);
    session::SessionActions& actions() const;
    const session::SessionSnapshot& snap() const;
    void onState();
    QString prefix() const;

    SessionPageInputs inputs_;
    QPointer<app::TransientMessages> messages_;
    QMetaObject::Connection stateConnection_;
    QMetaObject::Connection statusConnection_;
    bool mobile_ = false;
    int revision_ = 0;
};

} // namespace quorel::features::playback
