#pragma once

// The session as screens see it: Qt properties for the controller's scalar state and list
// models for members (with readiness), pending joins, discovered groups and the queue. It
// copies the controller after every change notice and publishes only what differs: a plain
// engine status touches audioStatus alone, and the models change row by row, never by reset.

#include "session/session_controller.h"
#include "session/surface/keyed_list_model.h"
#include "session/surface/session_actions.h"
#include "session/surface/session_snapshot.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>

namespace quorel::session {

class SessionSurface : public QObject {
    Q_OBJECT
    // "disconnected", "standby", "preparing", "scheduled" or "playing".
    Q_PROPERTY(QString phase READ phase NOTIFY stateChanged)
    Q_PROPERTY(bool inGroup READ inGroup NOTIFY stateChanged)
    // preparing, scheduled or playing.
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    // preparing or scheduled.
    Q_PROPERTY(bool preparing READ preparing NOTIFY stateChanged)
    // Texts are "" where the controller has none.
    Q_PROPERTY(QString sessionId READ sessionId NOTIFY stateChanged)
    Q_PROPERTY(QString masterId READ masterId NOTIFY stateChanged)
    Q_PROPERTY(QString taskId READ taskId NOTIFY stateChanged)
    Q_PROPERTY(bool isMaster READ isMaster NOTIFY stateChanged)
    Q_PROPERTY(bool canSelectResources READ canSelectResources NOTIFY stateChanged)
    Q_PROPERTY(bool awaitingAcceptance READ awaitingAcceptance NOTIFY stateChanged)
    Q_PROPERTY(bool masterSelectionRequired READ masterSelectionRequired NOTIFY stateChanged)
    Q_PROPERTY(QString takeoverRequesterId READ takeoverRequesterId NOTIFY stateChanged)
    // {id, name, platform, address, port, volume, channel, muted}
    Q_PROPERTY(QVariantMap device READ device NOTIFY stateChanged)
    Q_PROPERTY(QStringList localAddresses READ localAddresses NOTIFY stateChanged)
    Q_PROPERTY(int serverPort READ serverPort NOTIFY stateChanged)
    Q_PROPERTY(bool hasTrack READ hasTrack NOTIFY stateChanged)
    // {id, title, durationMs, playable}; empty without a track.
    Q_PROPERTY(QVariantMap track READ track NOTIFY stateChanged)
    Q_PROPERTY(int queueIndex READ queueIndex NOTIFY stateChanged)
    Q_PROPERTY(int skippedCount READ skippedCount NOTIFY stateChanged)
    Q_PROPERTY(QString playbackMode READ playbackMode NOTIFY stateChanged)
    Q_PROPERTY(QString activePlaybackMode READ activePlaybackMode NOTIFY stateChanged)
    Q_PROPERTY(bool canNextTrack READ canNextTrack NOTIFY stateChanged)
    Q_PROPERTY(bool canPreviousTrack READ canPreviousTrack NOTIFY stateChanged)
    Q_PROPERTY(double focusAttenuation READ focusAttenuation NOTIFY stateChanged)
    Q_PROPERTY(QStringList readyIds READ readyIds NOTIFY stateChanged)
    // {state, playedFrames, bufferedFrames, totalFrames, clockOffsetMicros, clockRttMicros,
    //  taskId, error}; state is "idle", "preparing", "ready", "scheduled", "playing",
    // "completed" or "failed".
    Q_PROPERTY(QVariantMap audioStatus READ audioStatus NOTIFY audioStatusChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    // Rows: key (member id), memberId, name, platform, address, port, volume, channel, muted,
    // isSelf, isMaster, ready.
    Q_PROPERTY(quorel::session::KeyedListModel* members READ members CONSTANT)
    // Rows: key (requester id), memberId, name, platform, address.
    Q_PROPERTY(quorel::session::KeyedListModel* pendingJoins READ pendingJoins CONSTANT)
    // Rows: key (discovery key), name, address, port, members, locked.
    Q_PROPERTY(quorel::session::KeyedListModel* discoveredGroups READ discoveredGroups CONSTANT)
    // Rows: key (track id, with "#n" for its n-th repetition), index, trackId, title,
    // durationMs, playable, current.
    Q_PROPERTY(quorel::session::KeyedListModel* queue READ queue CONSTANT)

public:
    explicit SessionSurface(QObject* parent = nullptr);
    // Follows `session` (copies it now and after every change) and forwards actions to it.
    explicit SessionSurface(SessionController& session, QObject* parent = nullptr);
    ~SessionSurface() override;

    // Shows `snapshot`; for a surface that follows no controller (tests, previews).
    void apply(const SessionSnapshot& snapshot);
    const SessionSnapshot& snapshot() const { return snapshot_; }

    // What actions go to: the controller's, or the one given here (not owned).
    SessionActions* actions() const { return actions_; }
    void setActions(SessionActions* actions) { actions_ = actions; }
    SessionController* controller() const { return session_.data(); }

    QString phase() const;
    bool inGroup() const { return snapshot_.sessionId.has_value(); }
    bool busy() const { return isBusy(snapshot_.phase); }
    bool preparing() const;
    QString sessionId() const { return snapshot_.sessionId.value_or(QString()); }
    QString masterId() const { return snapshot_.masterId.value_or(QString()); }
    QString taskId() const { return snapshot_.taskId.value_or(QString()); }
    bool isMaster() const { return snapshot_.isMaster(); }
    bool canSelectResources() const { return snapshot_.canSelectResources(); }
    bool awaitingAcceptance() const { return snapshot_.awaitingAcceptance; }
    bool masterSelectionRequired() const { return snapshot_.masterSelectionRequired; }
    QString takeoverRequesterId() const {
        return snapshot_.takeoverRequesterId.value_or(QString());
    }
    QVariantMap device() const;
    QStringList localAddresses() const { return snapshot_.localAddresses; }
    int serverPort() const { return snapshot_.serverPort; }
    bool hasTrack() const { return snapshot_.track.has_value(); }
    QVariantMap track() const;
    int queueIndex() const { return snapshot_.queueIndex; }
    int skippedCount() const { return snapshot_.skippedCount; }
    QString playbackMode() const;
    QString activePlaybackMode() const;
    bool canNextTrack() const { return snapshot_.canNextTrack; }
    bool canPreviousTrack() const { return snapshot_.canPreviousTrack; }
    double focusAttenuation() const { return snapshot_.focusAttenuation; }
    QStringList readyIds() const;
    QVariantMap audioStatus() const;
    QString notice() const { return snapshot_.notice.value_or(QString()); }
    QString error() const { return snapshot_.error.value_or(QString()); }
    KeyedListModel* members() const { return members_.get(); }
    KeyedListModel* pendingJoins() const { return pendingJoins_.get(); }
    KeyedListModel* discoveredGroups() const { return discoveredGroups_.get(); }
    KeyedListModel* queue() const { return queue_.get(); }

    // The member with `id` as it is now; nothing when it is gone (actions that captured an id
    // look it up again through this).
    std::optional<DeviceMember> member(const QString& id) const;

    static QVariantMap memberMap(const DeviceMember& member);

signals:
    // Any scalar property other than audioStatus changed.
    void stateChanged();
    void audioStatusChanged();
    // After every applied snapshot, models and properties already updated.
    void applied();

private:
    void follow();

    QPointer<SessionController> session_;
    std::unique_ptr<ControllerActions> controllerActions_;
    SessionActions* actions_ = nullptr;
    SessionSnapshot snapshot_;
    bool first_ = true;
    std::unique_ptr<KeyedListModel> members_;
    std::unique_ptr<KeyedListModel> pendingJoins_;
    std::unique_ptr<KeyedListModel> discoveredGroups_;
    std::unique_ptr<KeyedListModel> queue_;
};

} // namespace quorel::session
