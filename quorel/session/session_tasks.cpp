// Playing one queue entry on every device at the same instant: the master makes a task,
// prepares its engine as the source and every member's as a receiver, then fixes a common start
// 1.5 s ahead on its engine clock. The session follows its engine's status from there.

#include "session/failure_text.h"
#include "session/session_controller.h"
#include "session/session_log.h"
#include "session/wire_reading.h"
#include "shared/failure.h"

namespace quorel::session {

namespace {

// The common start is the master's engine clock plus this lead, so a clock of 10 000 000 µs gives
// a start of 11 500 000 µs.
constexpr int64_t startLeadUs = 1'500'000;

const QString focusRefused = QString::fromUtf8("无法获得音频输出焦点");

} // namespace

// Earlier timeout handlers are disconnected first, so only the latest callback runs; exceptions it
// throws are logged.
void SessionController::startPrepareTimer(std::chrono::milliseconds limit,
                                          std::function<void()> onTimeout) {
    prepareTimer_->stop();
    disconnect(prepareTimer_, &QTimer::timeout, this, nullptr);
    connect(prepareTimer_, &QTimer::timeout, this, [onTimeout = std::move(onTimeout)] {
        try {
            onTimeout();
        } catch (...) {
            qCWarning(sessionLog).noquote()
                << "preparation limit failed:" << failureText(std::current_exception());
        }
    });
    prepareTimer_->start(limit);
}

// Each skipped entry is counted. At the end of the queue, playback ends for the group.
QCoro::Task<> SessionController::_prepareCurrent() {
    // An entry that fails validation moves the queue on here, one entry after the other,
    // rather than through one suspended call per skipped entry.
    while (true) {
        auto preparing = prepareCurrentOnce();
        const Preparation outcome = co_await std::move(preparing);
        if (outcome != Preparation::skipped) {
            co_return;
        }
        ++skippedCount_;
        if (!isMaster() || queue_.empty()) {
            co_return;
        }
        if (!moveToNextEntry()) {
            auto ending = endPlayback(QString::fromUtf8("播放列表已完成"));
            co_await std::move(ending);
            co_return;
        }
    }
}

// Sets up the new task and broadcasts reset_task before any await. Every later step checks _isTask
// and returns done once overtaken. A failed validation returns skipped. Missing focus or an engine
// failure of the current task interrupts the session. Success marks this device ready, broadcasts
// prepare and tries to schedule.
QCoro::Task<SessionController::Preparation> SessionController::prepareCurrentOnce() {
    if (stopping() || !isMaster() || queueIndex_ < 0 ||
        static_cast<size_t>(queueIndex_) >= queue_.size()) {
        co_return Preparation::done;
    }
    const PlayableTrack entry = queue_[static_cast<size_t>(queueIndex_)];
    const QString task = _newId();
    const std::optional<QString> session = sessionId_;
    taskId_ = task;
    track_ = entry;
    phase_ = SessionPhase::preparing;
    expectedIds_.clear();
    // Every member in the list must report ready before the start is fixed.
    for (const auto& [id, member] : members_) {
        expectedIds_.insert(id);
    }
    readyIds_.clear();
    audioStatus_ = quorel::audio::PlaybackAudioStatus{};
    audioStatus_.state = quorel::audio::PlaybackAudioState::preparing;
    scheduledTimer_->stop();
    prepareTimer_->stop();

    // Join requests still pending are rejected once preparation begins.
    for (const JoinRequest& join : pendingJoins()) {
        rejectJoin(join.member().id(),
                   QString::fromUtf8("播放已开始准备，请等待待命状态后重新申请"));
    }
    // A new revision lets members apply the snapshot carried by reset_task.
    ++queueRevision_;
    Json reset = Json::object();
    reset["taskId"] = task.toStdString();
    reset["track"] = entry.toWire();
    const Json snapshot = _queueSnapshot();
    for (const auto& [key, value] : snapshot.items()) {
        reset[key] = value;
    }
    _broadcast("reset_task", reset);

    // If this task is still preparing at the limit, the unready devices are named (by id when
    // unknown) and playback ends.
    startPrepareTimer(seams_.timings.prepareLimit, [this, task] {
        if (taskId_ != task || phase_ != SessionPhase::preparing) {
            return;
        }
        QStringList names;
        for (const QString& id : expectedIds_.items()) {
            if (!readyIds_.contains(id)) {
                const DeviceMember* member = members_.get(id);
                names << (member ? member->name() : id);
            }
        }
        spawn("preparation limit",
              endPlayback(QString::fromUtf8("准备超时：") + names.join(QString::fromUtf8("、")) +
                          QString::fromUtf8("。请重试或移出未就绪设备")));
    });
    _changed();

    std::exception_ptr failure;
    try {
        auto stoppingEngine = audio_.stop();
        co_await std::move(stoppingEngine);
        if (!_isTask(session, task)) {
            co_return Preparation::done;
        }
        bool valid = false;
        try {
            auto validating = validateTrack_(entry);
            valid = co_await std::move(validating);
        } catch (...) {
            qCWarning(sessionLog).noquote()
                << "validating the entry failed:" << failureText(std::current_exception());
        }
        if (!_isTask(session, task)) {
            co_return Preparation::done;
        }
        if (!valid) {
            co_return Preparation::skipped;
        }
        auto gaining = _gainFocus();
        const bool focused = co_await std::move(gaining);
        if (!_isTask(session, task)) {
            co_return Preparation::done;
        }
        if (!focused) {
            throw Failure(FailureKind::StateError, focusRefused.toStdString());
        }
        auto preparingEngine = audio_.prepareMaster(entry, *session, task);
        const quorel::audio::AudioPreparation prepared = co_await std::move(preparingEngine);
        if (!_isTask(session, task)) {
            co_return Preparation::done;
        }
        _applyLocalOutput();
        readyIds_.insert(device_.id());
        Json prepare = Json::object();
        prepare["taskId"] = task.toStdString();
        prepare["track"] = entry.toWire();
        prepare["audioPort"] = prepared.audioPort;
        prepare["totalFrames"] = prepared.totalFrames;
        _broadcast("prepare", prepare);
        _maybeSchedule();
        _changed();
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure of an outdated task is dropped.
    if (failure && _isTask(session, task)) {
        auto interrupting =
            handleInterruption(QString::fromUtf8("无法准备音频：") + failureText(failure));
        co_await std::move(interrupting);
    }
    co_return Preparation::done;
}

// Readiness counts only for the current preparing task and an expected member; a repeated ready
// adds nothing. The member list is republished so every device sees who is ready.
void SessionController::onReadyMessage(const QString& memberId, const Json& message) {
    const QString task = wire::string(message, "taskId");
    if (phase_ != SessionPhase::preparing || taskId_ != task || !expectedIds_.contains(memberId)) {
        return;
    }
    readyIds_.insert(memberId);
    _broadcastMembers();
    _maybeSchedule();
    _changed();
}

// An empty expected set never schedules. The start message goes out before this engine is
// scheduled.
void SessionController::_maybeSchedule() {
    if (!isMaster() || phase_ != SessionPhase::preparing || !taskId_ || expectedIds_.empty()) {
        return;
    }
    for (const QString& id : expectedIds_.items()) {
        if (!readyIds_.contains(id)) {
            return;
        }
    }
    prepareTimer_->stop();
    const int64_t start = seams_.engineClock() + startLeadUs;
    try {
        Json fields = Json::object();
        fields["taskId"] = taskId_->toStdString();
        fields["startTimeUs"] = start;
        _broadcast("start", fields);
        audio_.scheduleStart(start);
        _markScheduled();
    } catch (...) {
        spawn("schedule failed", handleInterruption(QString::fromUtf8("无法安排共同开始时间：") +
                                                    failureText(std::current_exception())));
    }
}

// After scheduledCheck the phase becomes playing only if the engine already reports playing;
// otherwise _onAudioStatus moves it there.
void SessionController::_markScheduled() {
    phase_ = SessionPhase::scheduled;
    _changed();
    const std::optional<QString> task = taskId_;
    scheduledTimer_->stop();
    disconnect(scheduledTimer_, &QTimer::timeout, this, nullptr);
    connect(scheduledTimer_, &QTimer::timeout, this, [this, task] {
        if (taskId_ == task && phase_ == SessionPhase::scheduled &&
            audioStatus_.state == quorel::audio::PlaybackAudioState::playing) {
            phase_ = SessionPhase::playing;
            _changed();
        }
    });
    scheduledTimer_->start(seams_.timings.scheduledCheck);
}

// A status naming another task is ignored, while one without a task is accepted. A failure
// interrupts only on its first report, and completion on the master moves to the next entry.
void SessionController::_onAudioStatus(const quorel::audio::PlaybackAudioStatus& status) {
    using quorel::audio::PlaybackAudioState;
    if (shutDown_ || stopping() || !isBusy(phase_) || !taskId_) {
        return;
    }
    if (status.taskId && QString::fromStdString(*status.taskId) != *taskId_) {
        return;
    }
    const PlaybackAudioState previous = audioStatus_.state;
    audioStatus_ = status;
    if (status.state == PlaybackAudioState::playing &&
        (phase_ == SessionPhase::scheduled || phase_ == SessionPhase::playing)) {
        phase_ = SessionPhase::playing;
    } else if (status.state == PlaybackAudioState::failed &&
               previous != PlaybackAudioState::failed) {
        const QString reason = status.error && !status.error->empty()
                                   ? QString::fromStdString(*status.error)
                                   : QString::fromUtf8("音频输出中断或缓冲耗尽");
        spawn("engine failed", handleInterruption(reason));
    } else if (status.state == PlaybackAudioState::completed &&
               previous != PlaybackAudioState::completed && isMaster() &&
               (phase_ == SessionPhase::playing || phase_ == SessionPhase::scheduled)) {
        spawn("next entry", _advanceQueue());
    }
    _changed();
}

void SessionController::onPlaybackMessage(const std::string& type, const Json& message) {
    if (type == "queue_state") {
        const std::optional<QString> task = wire::stringOrNull(message, "taskId");
        const int64_t revision = wire::integer(message, "queueRevision");
        // Only the current task's strictly newer snapshots apply: with the last revision at 5,
        // revision 5 is ignored.
        if (task != taskId_ || revision <= lastQueueRevision_) {
            return;
        }
        QueueSnapshot snapshot = _readQueueSnapshot(message);
        applyQueueSnapshot(std::move(snapshot));
        _changed();
    } else if (type == "reset_task") {
        onResetTask(message);
    } else if (type == "prepare") {
        if (wire::hasString(message, "taskId", taskId_.value_or(QString())) && taskId_) {
            spawn("prepare follower", _prepareFollower(message));
        }
    } else if (type == "start") {
        onStartMessage(message);
    } else if (type == "stop") {
        onStopMessage(message);
    }
}

// Ignored while a new master must be chosen, for the task already held, or for a revision not
// newer. Without a revision the queue becomes just this one entry.
void SessionController::onResetTask(const Json& message) {
    if (masterSelectionRequired_) {
        return;
    }
    const QString task = wire::string(message, "taskId");
    const std::optional<int64_t> revision = wire::integerOrAbsent(message, "queueRevision");
    if (task == taskId_ || (revision && *revision <= lastQueueRevision_)) {
        return;
    }
    // Everything is read before anything changes: a bad field closes the link and leaves the
    // current task as it was.
    const PlayableTrack entry = PlayableTrack::fromWire(wire::object(message, "track"));
    std::optional<QueueSnapshot> snapshot;
    if (revision) {
        snapshot = _readQueueSnapshot(message);
    }

    _clearPlayback();
    taskId_ = task;
    track_ = entry;
    if (snapshot) {
        applyQueueSnapshot(std::move(*snapshot));
    } else {
        queue_ = {entry};
        queueIndex_ = 0;
    }
    phase_ = SessionPhase::preparing;
    for (const auto& [id, member] : members_) {
        expectedIds_.insert(id);
    }
    audioStatus_ = quorel::audio::PlaybackAudioStatus{};
    audioStatus_.state = quorel::audio::PlaybackAudioState::preparing;
    // The engine stop runs in the background; _prepareFollower stops the engine again before
    // preparing.
    spawn("stop before task", audio_.stop());
    const std::optional<QString> session = sessionId_;
    // One heartbeat longer than the master's own limit, so that the master's verdict on an
    // unready device arrives first; a dead master is still caught by the heartbeat.
    const std::chrono::milliseconds limit =
        seams_.timings.prepareLimit + seams_.timings.heartbeatInterval;
    // With the default timings the limit is 25000 + 2000 = 27000 ms.
    startPrepareTimer(limit, [this, session, task] {
        if (sessionId_ != session || taskId_ != task || phase_ != SessionPhase::preparing) {
            return;
        }
        spawn("waiting for the master", handleInterruption(QString::fromUtf8("等待主控准备超时")));
    });
    _changed();
}

QCoro::Task<> SessionController::_prepareFollower(Json message) {
    const QString session = wire::string(message, "sessionId");
    const QString task = wire::string(message, "taskId");
    // A repeated prepare after this device is ready is ignored.
    if (!masterConnection_ || !_isTask(session, task) || phase_ != SessionPhase::preparing ||
        readyIds_.contains(device_.id())) {
        co_return;
    }
    // Read before the awaits because the connection may be gone afterwards.
    const QString masterAddress = masterConnection_->remoteAddress();
    std::exception_ptr failure;
    try {
        const int64_t audioPort = wire::integer(message, "audioPort");
        // Ports outside 1 to 65535 fail like any other preparation error and interrupt the
        // session.
        if (audioPort < 1 || audioPort > 65535) {
            throw Failure(FailureKind::RangeError, "Invalid audio port");
        }
        auto stoppingEngine = audio_.stop();
        co_await std::move(stoppingEngine);
        if (!_isTask(session, task)) {
            co_return;
        }
        auto gaining = _gainFocus();
        const bool focused = co_await std::move(gaining);
        if (!_isTask(session, task)) {
            co_return;
        }
        if (!focused) {
            throw Failure(FailureKind::StateError, focusRefused.toStdString());
        }
        auto preparing =
            audio_.prepareFollower(masterAddress, static_cast<int>(audioPort), session, task);
        co_await std::move(preparing);
        if (!_isTask(session, task)) {
            co_return;
        }
        _applyLocalOutput();
        readyIds_.insert(device_.id());
        // The connection is checked again, since it may have closed during the awaits.
        if (masterConnection_) {
            Json fields = Json::object();
            fields["sessionId"] = session.toStdString();
            fields["taskId"] = task.toStdString();
            masterConnection_->send("ready", fields);
        }
        _changed();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && _isTask(session, task)) {
        auto interrupting =
            handleInterruption(QString::fromUtf8("音频准备失败：") + failureText(failure));
        co_await std::move(interrupting);
    }
}

// A start is taken only once this device's own engine is ready for the task; the time is passed on
// to the engine as the master sent it.
void SessionController::onStartMessage(const Json& message) {
    if (!taskId_ || !wire::hasString(message, "taskId", *taskId_) ||
        phase_ != SessionPhase::preparing || !readyIds_.contains(device_.id())) {
        return;
    }
    prepareTimer_->stop();
    try {
        const int64_t start = wire::integer(message, "startTimeUs");
        audio_.scheduleStart(start);
        _markScheduled();
    } catch (...) {
        spawn("schedule failed", handleInterruption(QString::fromUtf8("无法预约音频开始：") +
                                                    failureText(std::current_exception())));
    }
}

void SessionController::onStopMessage(const Json& message) {
    const std::optional<QString> task = wire::stringOrNull(message, "taskId");
    // Two null task ids also match, so a stop received with no task clears an idle member.
    if (task != taskId_) {
        return;
    }
    const std::optional<QString> reason =
        message.contains("reason") ? wire::stringOrNull(message, "reason") : std::nullopt;
    _clearPlayback();
    phase_ = SessionPhase::standby;
    masterSelectionRequired_ = wire::isTrue(message, "masterSelectionRequired");
    // A stop without a reason clears the notice.
    notice_ = reason;
    // The engine stop and focus release run in the background after the state is cleared.
    spawn("stop after the master's stop", _stopAndReleaseFocus());
    _changed();
}

} // namespace quorel::session
