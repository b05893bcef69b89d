// Forgetting playback and ending group play.

#include "session/session_controller.h"
#include "session/session_log.h"

namespace quorel::session {

// Advancing the generation makes pending queue and preparation steps see themselves overtaken. The
// queue and history go back to empty with index -1, and both timers stop. Phase, notice and
// skipped count are left for the caller.
void SessionController::_clearPlayback() {
    ++playbackGeneration_;
    taskId_.reset();
    track_.reset();
    queue_.clear();
    queueIndex_ = -1;
    playedIndices_.clear();
    history_.clear();
    historyCursor_ = -1;
    activePlaybackMode_ = playbackMode_;
    expectedIds_.clear();
    readyIds_.clear();
    prepareTimer_->stop();
    scheduledTimer_->stop();
    audioStatus_ = quorel::audio::PlaybackAudioStatus{};
}

// The master broadcasts stop with the current task, or null, before clearing it, so members can
// match it against their own task. This call can set the selection requirement but never clears
// it. A member in a session gets a failure; outside a session nothing happens.
QCoro::Task<> SessionController::endPlayback(QString reason, bool requireMasterSelection) {
    if (isMaster()) {
        if (requireMasterSelection) {
            masterSelectionRequired_ = true;
        }
        Json fields = Json::object();
        fields["taskId"] = taskId_ ? Json(taskId_->toStdString()) : Json(nullptr);
        fields["reason"] = reason.toStdString();
        fields["masterSelectionRequired"] = masterSelectionRequired_;
        _broadcast("stop", fields);
        _clearPlayback();
        phase_ = SessionPhase::standby;
        notice_ = reason;
        _changed();
        auto stopping = _stopAndReleaseFocus();
        co_await std::move(stopping);
    } else if (sessionId_) {
        _fail(QString::fromUtf8("只有主控可以结束全组播放；本机可退出播放组"));
    }
}

} // namespace quorel::session
