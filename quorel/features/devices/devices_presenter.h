#pragma once

#include "app/app_export.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>

#include "features/devices/session_page_inputs.h"

namespace quorel::app {
class TransientMessages;
}

namespace quorel::features::devices {

// The devices page's state, texts and actions over the session's surface. Made by the page's
// QML, which only lays out what it says and forwards presses. Menus and the output dialog are
// opened for one member id: the action looks the member up again and does nothing when it is
// gone, and both close by themselves when their member leaves (or, for the dialog, may no
// longer be set from here).
class QUOREL_APP_EXPORT DevicesPresenter : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(quorel::session::SessionSurface* surface READ surface NOTIFY inputsChanged)
    // The page's form; the subtitle and a few texts differ on mobile.
    Q_PROPERTY(bool mobile READ mobile WRITE setMobile NOTIFY mobileChanged)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)
    // Moves on every state change; bindings that call the row rules below read it so that
    // they are asked again.
    Q_PROPERTY(int revision READ revision NOTIFY stateChanged)

    Q_PROPERTY(bool inGroup READ inGroup NOTIFY stateChanged)
    Q_PROPERTY(bool isMaster READ isMaster NOTIFY stateChanged)
    Q_PROPERTY(bool waiting READ waiting NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool selectionRequired READ selectionRequired NOTIFY stateChanged)
    Q_PROPERTY(QString title READ title NOTIFY stateChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY stateChanged)
    // "selectResources", "createRoom" or "" (a member has none).
    Q_PROPERTY(QString primaryAction READ primaryAction NOTIFY stateChanged)
    Q_PROPERTY(QString primaryLabel READ primaryLabel NOTIFY stateChanged)
    Q_PROPERTY(QString primaryIcon READ primaryIcon NOTIFY stateChanged)
    Q_PROPERTY(bool primaryEnabled READ primaryEnabled NOTIFY stateChanged)
    Q_PROPERTY(QString confirmationText READ confirmationText NOTIFY stateChanged)
    Q_PROPERTY(int pendingCount READ pendingCount NOTIFY stateChanged)
    Q_PROPERTY(bool showTakeover READ showTakeover NOTIFY stateChanged)
    Q_PROPERTY(QString takeoverLine READ takeoverLine NOTIFY stateChanged)
    Q_PROPERTY(QString membersTrailing READ membersTrailing NOTIFY stateChanged)
    Q_PROPERTY(QString localOutputSummary READ localOutputSummary NOTIFY stateChanged)
    // Desktop note under the addresses, or the mobile section's summary.
    Q_PROPERTY(QString addressNote READ addressNote NOTIFY stateChanged)
    // "address:port" per local address.
    Q_PROPERTY(QStringList addresses READ addresses NOTIFY stateChanged)
    Q_PROPERTY(bool canRequestTakeover READ canRequestTakeover NOTIFY stateChanged)
    Q_PROPERTY(QString leaveLabel READ leaveLabel NOTIFY stateChanged)

    // The member menu, open for one member at a time.
    Q_PROPERTY(QString menuMemberId READ menuMemberId NOTIFY menuChanged)
    // The output dialog and its local values.
    Q_PROPERTY(bool outputOpen READ outputOpen NOTIFY outputChanged)
    Q_PROPERTY(QString outputMemberId READ outputMemberId NOTIFY outputChanged)
    Q_PROPERTY(QString outputTitle READ outputTitle NOTIFY outputChanged)
    Q_PROPERTY(QString outputChannel READ outputChannel WRITE setOutputChannel NOTIFY outputChanged)
    Q_PROPERTY(double outputVolume READ outputVolume WRITE setOutputVolume NOTIFY outputChanged)
    Q_PROPERTY(bool outputMuted READ outputMuted WRITE setOutputMuted NOTIFY outputChanged)
    Q_PROPERTY(QString outputVolumeText READ outputVolumeText NOTIFY outputChanged)
    // [{value, label}] for stereo, left, right.
    Q_PROPERTY(QVariantList channels READ channels CONSTANT)

public:
    static constexpr int kCopiedMessageMs = 4000;

    explicit DevicesPresenter(QObject* parent = nullptr);

    // For C++ owners and tests: what componentComplete takes from the engine.
    void attach(SessionPageInputs inputs, app::TransientMessages* messages);

    session::SessionSurface* surface() const { return inputs_.surface.data(); }
    bool mobile() const { return mobile_; }
    void setMobile(bool mobile);
    QVariantMap texts() const;
    int revision() const { return revision_; }

    bool inGroup() const;
    bool isMaster() const;
    bool waiting() const;
    bool busy() const;
    bool selectionRequired() const;
    QString title() const;
    QString subtitle() const;
    QString primaryAction() const;
    QString primaryLabel() const;
    QString primaryIcon() const;
    bool primaryEnabled() const;
    QString confirmationText() const;
    int pendingCount() const;
    bool showTakeover() const;
    QString takeoverLine() const;
    QString membersTrailing() const;
    QString localOutputSummary() const;
    QString addressNote() const;
    QStringList addresses() const;
    bool canRequestTakeover() const;
    QString leaveLabel() const;

    // Row texts and rules.
    static QString channelLabel(const QString& channel);
    Q_INVOKABLE static QString outputSummary(const QString& channel, bool muted, double volume);
    Q_INVOKABLE QString memberDetail(const QString& memberId) const;
    Q_INVOKABLE static QString platformIcon(const QString& platform);
    Q_INVOKABLE bool outputEnabled(const QString& memberId) const;
    Q_INVOKABLE bool showMemberMenu(const QString& memberId) const;
    Q_INVOKABLE static QString roomDetail(int members, bool locked);
    Q_INVOKABLE bool canJoinRoom(bool locked) const;
    Q_INVOKABLE bool canJoinManually() const;

    // Actions: each runs through reportAction without waiting and never throws.
    Q_INVOKABLE void runPrimary();
    Q_INVOKABLE void createRoom();
    Q_INVOKABLE void cancelJoin();
    // The group under `key` as discovery knows it now; nothing when it went away or is locked.
    Q_INVOKABLE void joinRoom(const QString& key);
    // The manual join dialog's result: empty does nothing, a bad address shows its error.
    Q_INVOKABLE void joinAddress(const QString& text);
    Q_INVOKABLE void approveJoin(const QString& memberId);
    Q_INVOKABLE void rejectJoin(const QString& memberId);
    Q_INVOKABLE void confirmMaster();
    Q_INVOKABLE void approveTakeover();
    Q_INVOKABLE void rejectTakeover();
    Q_INVOKABLE void requestTakeover();
    Q_INVOKABLE void leave();
    Q_INVOKABLE void refreshNearby();
    Q_INVOKABLE void copyAddress(const QString& address);

    QString menuMemberId() const { return menuMemberId_; }
    Q_INVOKABLE void openMemberMenu(const QString& memberId);
    Q_INVOKABLE void closeMemberMenu();
    // The menu's one entry, for the member it was opened for.
    Q_INVOKABLE void removeMenuMember();

    bool outputOpen() const { return !outputMemberId_.isEmpty(); }
    QString outputMemberId() const { return outputMemberId_; }
    QString outputTitle() const { return outputTitle_; }
    QString outputChannel() const { return outputChannel_; }
    double outputVolume() const { return outputVolume_; }
    bool outputMuted() const { return outputMuted_; }
    QString outputVolumeText() const;
    QVariantList channels() const;
    void setOutputChannel(const QString& channel);
    void setOutputVolume(double volume);
    void setOutputMuted(bool muted);
    Q_INVOKABLE void openOutput(const QString& memberId);
    Q_INVOKABLE void cancelOutput();
    // Applies the local values to the member the dialog was opened for, then closes it, also
    // when the call failed.
    Q_INVOKABLE void applyOutput();

    // Awaitable forms for tests; they never fail either.
    QCoro::Task<> createRoomTask();
    QCoro::Task<> joinAddressTask(QString text);
    QCoro::Task<> joinRoomTask(QString key);
    QCoro::Task<> applyOutputTask();
    QCoro::Task<> leaveTask();
    QCoro::Task<> approveTakeoverTask();

    void classBegin() override {}
    void componentComplete() override;

signals:
    void inputsChanged();
    void mobileChanged();
    void stateChanged();
    void menuChanged();
    void outputChanged();
    void libraryRequested();

private:
    using Action = std::function<QCoro::Task<>()>;
    QCoro::Task<> report(Action action);
    void start(Action action, const char* what);
    session::SessionActions& actions() const;
    const session::SessionSnapshot& snap() const;
    QCoro::Task<> stopPreviewThen(Action action);
    void onSessionChanged();

    SessionPageInputs inputs_;
    QPointer<app::TransientMessages> messages_;
    QMetaObject::Connection surfaceConnection_;
    bool mobile_ = false;
    int revision_ = 0;
    QString menuMemberId_;
    QString outputMemberId_;
    QString outputTitle_;
    QString outputChannel_ = QStringLiteral("stereo");
    double outputVolume_ = 1.0;
    bool outputMuted_ = false;
};

} // namespace quorel::features::devices
