#pragma once

// The session operations a screen may start. The surface forwards them to the controller it is
// attached to; a test gives its own to see what a page asked for and to make an action fail.

#include "shared/group_models.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace quorel::session {

class SessionController;

class SessionActions {
public:
    virtual ~SessionActions() = default;

    virtual QCoro::Task<> createRoom() = 0;
    virtual QCoro::Task<> join(QString host, int port) = 0;
    virtual QCoro::Task<> leave() = 0;
    virtual void approveJoin(const QString& id) = 0;
    virtual void rejectJoin(const QString& id) = 0;
    virtual void removeMember(const QString& id) = 0;
    virtual void requestTakeover() = 0;
    virtual QCoro::Task<> approveTakeover() = 0;
    virtual void rejectTakeover() = 0;
    virtual void confirmMasterSelection() = 0;
    virtual void setOutput(AudioChannel channel, bool muted, double volume, QString deviceId) = 0;
    virtual QCoro::Task<> restartDiscovery() = 0;
    virtual QCoro::Task<> selectQueueTrack(int index) = 0;
    virtual void setPlaybackMode(PlaybackMode mode) = 0;
    virtual QCoro::Task<> nextTrack() = 0;
    virtual QCoro::Task<> previousTrack() = 0;
    virtual QCoro::Task<> endPlayback() = 0;
    virtual QCoro::Task<> restoreLocalAudioFocus() = 0;
};

// The controller's own operations with the defaults the screens use.
class ControllerActions final : public SessionActions {
public:
    explicit ControllerActions(SessionController& session) : session_(session) {}

    QCoro::Task<> createRoom() override;
    QCoro::Task<> join(QString host, int port) override;
    QCoro::Task<> leave() override;
    void approveJoin(const QString& id) override;
    void rejectJoin(const QString& id) override;
    void removeMember(const QString& id) override;
    void requestTakeover() override;
    QCoro::Task<> approveTakeover() override;
    void rejectTakeover() override;
    void confirmMasterSelection() override;
    void setOutput(AudioChannel channel, bool muted, double volume, QString deviceId) override;
    QCoro::Task<> restartDiscovery() override;
    QCoro::Task<> selectQueueTrack(int index) override;
    void setPlaybackMode(PlaybackMode mode) override;
    QCoro::Task<> nextTrack() override;
    QCoro::Task<> previousTrack() override;
    QCoro::Task<> endPlayback() override;
    QCoro::Task<> restoreLocalAudioFocus() override;

private:
    SessionController& session_;
};

} // namespace quorel::session
