/*
 * Implements the session operations by passing each one straight to the SessionController given at
 * construction. Only a reference is kept, so the controller must outlive this object. Operations
 * that return a task create the controller's task and await it, so the returned task finishes when
 * the controller's work does. The rest are plain calls that return once the controller's method
 * returns.
 */
#include "session/surface/session_actions.h"

#include "session/session_controller.h"

namespace quorel::session {

// Each forwarding coroutine names the controller's task before awaiting it.
QCoro::Task<> ControllerActions::createRoom() {
    // Awaiting the controller's task here means a failure it reports comes out of this coroutine
    // to whoever awaits it.
    QCoro::Task<> running = session_.createRoom();
    co_await std::move(running);
}
QCoro::Task<> ControllerActions::join(QString host, int port) {
    QCoro::Task<> running = session_.join(std::move(host), port);
    co_await std::move(running);
}
QCoro::Task<> ControllerActions::leave() {
    QCoro::Task<> running = session_.leave();
    co_await std::move(running);
}
void ControllerActions::approveJoin(const QString& id) {
    session_.approveJoin(id);
}
void ControllerActions::rejectJoin(const QString& id) {
    session_.rejectJoin(id);
}
void ControllerActions::removeMember(const QString& id) {
    session_.removeMember(id);
}
void ControllerActions::requestTakeover() {
    session_.requestTakeover();
}
QCoro::Task<> ControllerActions::approveTakeover() {
    QCoro::Task<> running = session_.approveTakeover();
    co_await std::move(running);
}
void ControllerActions::rejectTakeover() {
    session_.rejectTakeover();
}
void ControllerActions::confirmMasterSelection() {
    session_.confirmMasterSelection();
}
void ControllerActions::setOutput(AudioChannel channel, bool muted, double volume,
                                  QString deviceId) {
    // The arguments pass through as given, with deviceId moved rather than copied.
    session_.setOutput(channel, muted, volume, std::move(deviceId));
}
QCoro::Task<> ControllerActions::restartDiscovery() {
    QCoro::Task<> running = session_.restartDiscovery();
    co_await std::move(running);
}
QCoro::Task<> ControllerActions::selectQueueTrack(int index) {
    QCoro::Task<> running = session_.selectQueueTrack(index);
    co_await std::move(running);
}
void ControllerActions::setPlaybackMode(PlaybackMode mode) {
    session_.setPlaybackMode(mode);
}
QCoro::Task<> ControllerActions::nextTrack() {
    QCoro::Task<> running = session_.nextTrack();
    co_await std::move(running);
}
QCoro::Task<> ControllerActions::previousTrack() {
    QCoro::Task<> running = session_.previousTrack();
    co_await std::move(running);
}
QCoro::Task<> ControllerActions::endPlayback() {
    QCoro::Task<> running = session_.endPlayback();
    co_await std::move(running);
}
QCoro::Task<> ControllerActions::restoreLocalAudioFocus() {
    QCoro::Task<> running = session_.restoreLocalAudioFocus();
    co_await std::move(running);
}

} // namespace quorel::session
