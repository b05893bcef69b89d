// The play queue: starting a list, the sequential and random modes, moving through the queue
// with its history, and the snapshots that keep the members' view of the queue in step.

#include "session/failure_text.h"
#include "session/session_controller.h"
#include "session/session_log.h"
#include "session/wire_reading.h"
#include "shared/failure.h"

#include <algorithm>
#include <random>

namespace quorel::session {

namespace {

// One control message holds at most this many UTF-16 code units, as the receiver counts them.
constexpr qsizetype controlMessageLimit = 65536;
// Room left for the message's other fields around the queue.
constexpr qsizetype queueMessageReserve = 2048;

// Counts the dumped JSON text in UTF-16 code units, since QString's size is in those units.
qsizetype receiverLength(const Json& value) {
    return QString::fromStdString(value.dump()).size();
}

} // namespace

// The estimate adds the whole list, the longest single entry (reset_task sends the current track
// next to the queue) and the reserve. A list of 60000 with a longest entry of 4000 gives 60000 +
// 4000 + 2048 = 66048, which exceeds 65536 and does not fit.
bool SessionController::queueFits(const std::vector<PlayableTrack>& tracks) {
    Json list = Json::array();
    qsizetype longest = 0;
    for (const PlayableTrack& t : tracks) {
        Json wire = t.toWire();
        longest = std::max(longest, receiverLength(wire));
        list.push_back(std::move(wire));
    }
    return longest + receiverLength(list) + queueMessageReserve <= controlMessageLimit;
}

QCoro::Task<> SessionController::startPlaylist(std::vector<PlayableTrack> tracks, int startIndex) {
    if (stopping()) {
        co_return;
    }
    if (sessionId_ && !isMaster()) {
        _fail(QString::fromUtf8("只有主控可以选择资源"));
        co_return;
    }
    if (masterSelectionRequired_) {
        _fail(QString::fromUtf8("主控已中断，请先在设备页重新选择主控"));
        co_return;
    }
    // An empty list passes this check and fails later as having nothing playable.
    if (!tracks.empty() && (startIndex < 0 || static_cast<size_t>(startIndex) >= tracks.size())) {
        throw Failure(FailureKind::RangeError, "Invalid start index " + std::to_string(startIndex));
    }
    const uint64_t generation = ++playbackGeneration_;
    // A newer start, a queue switch or _clearPlayback advances playbackGeneration_ and abandons
    // this call.
    const auto overtaken = [&] { return playbackGeneration_ != generation || stopping(); };

    // While group devices are still reconnecting, this call waits for them and afterwards must
    // still be master.
    if (rejoinWait_ && !rejoinWait_->isCompleted()) {
        notice_ = QString::fromUtf8("正在等待组内设备连接新主控…");
        _changed();
        const Completion<> rejoin = *rejoinWait_;
        auto waiting = rejoin.wait();
        co_await std::move(waiting);
        if (overtaken() || !isMaster()) {
            co_return;
        }
    }

    std::vector<PlayableTrack> kept;
    int skipped = 0;
    std::optional<int> start;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const PlayableTrack& entry = tracks[i];
        bool keep = false;
        // Unplayable entries skip validation. A validation that throws counts as rejected, like a
        // false answer.
        if (entry.playable()) {
            try {
                auto validating = validateTrack_(entry);
                keep = co_await std::move(validating);
            } catch (...) {
                qCWarning(sessionLog).noquote()
                    << "validating a queue entry failed:" << failureText(std::current_exception());
            }
            if (overtaken()) {
                co_return;
            }
        }
        if (!keep) {
            ++skipped;
            continue;
        }
        // The start becomes the first kept entry at or after startIndex. For [A, B, C] with start
        // 1 and B rejected, kept is [A, C] and start is 1 (C). If B and C are both rejected, start
        // stays empty and falls back to 0 (A).
        if (!start && i >= static_cast<size_t>(startIndex)) {
            start = static_cast<int>(kept.size());
        }
        kept.push_back(entry);
    }
    if (overtaken()) {
        co_return;
    }
    if (kept.empty()) {
        _fail(QString::fromUtf8("没有可播放资源，请先转换或检查文件；当前播放保持不变"));
        co_return;
    }
    if (!queueFits(kept)) {
        _fail(QString::fromUtf8("播放列表过长，请拆分为较小的分组；当前播放保持不变"));
        co_return;
    }
    if (!sessionId_) {
        auto creating = createRoom();
        co_await std::move(creating);
        // The leave inside createRoom advances the generation exactly once.
        if (stopping() || !isMaster() || playbackGeneration_ != generation + 1) {
            co_return;
        }
    }
    // Committed only after every check passed, so a rejected list leaves the current playback as
    // it was.
    queue_ = std::move(kept);
    queueIndex_ = start.value_or(0);
    activePlaybackMode_ = playbackMode_;
    playedIndices_.clear();
    playedIndices_.insert(queueIndex_);
    history_ = {queueIndex_};
    historyCursor_ = 0;
    skippedCount_ = skipped;
    error_.reset();
    if (skipped > 0) {
        notice_ = QString::fromUtf8("已跳过 ") + QString::number(skipped) +
                  QString::fromUtf8(" 个不可播放条目");
    } else {
        notice_.reset();
    }
    auto preparing = _prepareCurrent();
    co_await std::move(preparing);
}

QCoro::Task<> SessionController::play(PlayableTrack track) {
    auto starting = startPlaylist({std::move(track)});
    co_await std::move(starting);
}

// Forward history counts only when nothing is playing or the mode has not changed since the entry
// began. Otherwise random mode needs an unplayed index and sequential mode needs a following
// index.
bool SessionController::_hasNextTrack() const {
    if ((!track_ || playbackMode_ == activePlaybackMode_) &&
        static_cast<size_t>(historyCursor_ + 1) < history_.size()) {
        return true;
    }
    if (playbackMode_ == PlaybackMode::random) {
        return playedIndices_.size() < queue_.size();
    }
    return static_cast<size_t>(queueIndex_ + 1) < queue_.size();
}

// Either steps forward through the history or picks a new entry, which cuts off any forward
// history. Random mode draws uniformly from unplayed indices: for a queue of 4 with {0, 2} played
// it picks 1 or 3. _hasNextTrack has already ensured at least one is open.
bool SessionController::moveToNextEntry() {
    if (queue_.empty() || !_hasNextTrack()) {
        return false;
    }
    if ((track_ && playbackMode_ != activePlaybackMode_) ||
        static_cast<size_t>(historyCursor_ + 1) >= history_.size()) {
        int next = queueIndex_ + 1;
        if (playbackMode_ == PlaybackMode::random) {
            std::vector<int> open;
            for (int i = 0; i < static_cast<int>(queue_.size()); ++i) {
                if (!playedIndices_.contains(i)) {
                    open.push_back(i);
                }
            }
            std::uniform_int_distribution<size_t> draw(0, open.size() - 1);
            next = open[draw(random_)];
        }
        switchQueueIndex(next, true, true);
    } else {
        ++historyCursor_;
        switchQueueIndex(history_[historyCursor_], true, false);
    }
    return true;
}

// When there is no further entry, playback ends for the whole group.
QCoro::Task<> SessionController::_advanceQueue() {
    if (!isMaster() || queue_.empty()) {
        co_return;
    }
    if (!moveToNextEntry()) {
        // The end of the queue: nothing further is prepared after this.
        auto ending = endPlayback(QString::fromUtf8("播放列表已完成"));
        co_await std::move(ending);
        co_return;
    }
    auto preparing = _prepareCurrent();
    co_await std::move(preparing);
}

// Advancing the generation abandons the previous entry's preparation. Recording history truncates
// after the cursor and appends: [0, 3, 1] at cursor 1 switching to 2 becomes [0, 3, 2] at cursor
// 2.
void SessionController::switchQueueIndex(int index, bool applyMode, bool recordHistory) {
    ++playbackGeneration_;
    queueIndex_ = index;
    if (applyMode) {
        activePlaybackMode_ = playbackMode_;
    }
    playedIndices_.insert(index);
    if (recordHistory) {
        history_.resize(static_cast<size_t>(historyCursor_ + 1));
        history_.push_back(index);
        historyCursor_ = static_cast<int>(history_.size()) - 1;
    }
}

QCoro::Task<> SessionController::_switchQueueIndex(int index, bool applyMode, bool recordHistory) {
    switchQueueIndex(index, applyMode, recordHistory);
    auto preparing = _prepareCurrent();
    co_await std::move(preparing);
}

bool SessionController::canNextTrack() const {
    return isMaster() && !masterSelectionRequired_ && track_ && _hasNextTrack();
}

QCoro::Task<> SessionController::nextTrack() {
    if (!canNextTrack()) {
        co_return;
    }
    auto advancing = _advanceQueue();
    co_await std::move(advancing);
}

// Sequential mode steps back by queue position, and random mode steps back through the history.
bool SessionController::canPreviousTrack() const {
    if (!isMaster() || masterSelectionRequired_ || !track_) {
        return false;
    }
    return activePlaybackMode_ == PlaybackMode::sequential ? queueIndex_ > 0 : historyCursor_ > 0;
}

// In sequential mode the previous queue index is the target. When the history already holds that
// index just before the cursor, the cursor moves back; otherwise the index is recorded as a new
// history entry.
QCoro::Task<> SessionController::previousTrack() {
    if (!canPreviousTrack()) {
        co_return;
    }
    if (activePlaybackMode_ == PlaybackMode::sequential) {
        const int target = queueIndex_ - 1;
        if (historyCursor_ < 1 || history_[static_cast<size_t>(historyCursor_ - 1)] != target) {
            auto switching = _switchQueueIndex(target, false, true);
            co_await std::move(switching);
        } else {
            --historyCursor_;
            auto switching = _switchQueueIndex(target, false, false);
            co_await std::move(switching);
        }
        co_return;
    }
    --historyCursor_;
    auto switching = _switchQueueIndex(history_[static_cast<size_t>(historyCursor_)], false, false);
    co_await std::move(switching);
}

// Ignores out-of-range indices and the entry already playing.
QCoro::Task<> SessionController::selectQueueTrack(int index) {
    if (!isMaster() || masterSelectionRequired_ || index < 0 ||
        static_cast<size_t>(index) >= queue_.size() || index == queueIndex_) {
        co_return;
    }
    auto switching = _switchQueueIndex(index);
    co_await std::move(switching);
}

// The active mode is kept until the next move. Advancing the revision makes members accept the
// broadcast snapshot.
void SessionController::setPlaybackMode(PlaybackMode mode) {
    if (!isMaster() || masterSelectionRequired_ || mode == playbackMode_) {
        return;
    }
    playbackMode_ = mode;
    ++queueRevision_;
    Json fields = Json::object();
    fields["taskId"] = taskId_ ? Json(taskId_->toStdString()) : Json(nullptr);
    const Json snapshot = _queueSnapshot();
    for (const auto& [key, value] : snapshot.items()) {
        fields[key] = value;
    }
    _broadcast("queue_state", fields);
    _changed();
}

Json SessionController::_queueSnapshot() const {
    Json snapshot = Json::object();
    snapshot["queueRevision"] = queueRevision_;
    Json list = Json::array();
    for (const PlayableTrack& t : queue_) {
        list.push_back(t.toWire());
    }
    snapshot["queue"] = std::move(list);
    snapshot["queueIndex"] = queueIndex_;
    snapshot["playbackMode"] = playbackModeName(playbackMode_);
    snapshot["activePlaybackMode"] = playbackModeName(activePlaybackMode_);
    snapshot["skippedCount"] = skippedCount_;
    return snapshot;
}

// Throws before returning on any bad field. An empty queue must carry index -1, and any other
// queue an index inside it. A missing skippedCount reads as 0, and it must fit in an int.
SessionController::QueueSnapshot SessionController::_readQueueSnapshot(const Json& message) const {
    const auto mode = [&message](const char* key) {
        const std::optional<PlaybackMode> m =
            playbackModeFromName(wire::string(message, key).toStdString());
        if (!m) {
            throw Failure(FailureKind::ArgumentError, std::string("Invalid ") + key);
        }
        return *m;
    };
    QueueSnapshot s;
    for (const Json& entry : wire::array(message, "queue")) {
        s.queue.push_back(PlayableTrack::fromWire(entry));
    }
    const int64_t index = wire::integer(message, "queueIndex");
    const bool valid =
        s.queue.empty() ? index == -1 : index >= 0 && index < static_cast<int64_t>(s.queue.size());
    if (!valid) {
        throw Failure(FailureKind::RangeError, "Invalid queue index");
    }
    s.queueIndex = static_cast<int>(index);
    s.playbackMode = mode("playbackMode");
    s.activePlaybackMode = mode("activePlaybackMode");
    const int64_t skipped = wire::integerOrAbsent(message, "skippedCount").value_or(0);
    if (skipped < 0 || skipped > INT32_MAX) {
        throw Failure(FailureKind::RangeError, "Invalid skippedCount");
    }
    s.skippedCount = static_cast<int>(skipped);
    s.queueRevision = wire::integer(message, "queueRevision");
    return s;
}

// History and played indices stay untouched; the revision is stored so older snapshots are
// refused.
void SessionController::applyQueueSnapshot(QueueSnapshot snapshot) {
    queue_ = std::move(snapshot.queue);
    queueIndex_ = snapshot.queueIndex;
    playbackMode_ = snapshot.playbackMode;
    activePlaybackMode_ = snapshot.activePlaybackMode;
    skippedCount_ = snapshot.skippedCount;
    lastQueueRevision_ = snapshot.queueRevision;
}

} // namespace quorel::session
