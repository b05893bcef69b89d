// Output settings, audio focus with its attenuation, interruptions and this device's addresses.

#include "session/failure_text.h"
#include "session/session_controller.h"
#include "session/session_log.h"
#include "session/wire_reading.h"
#include "shared/failure.h"

#include <algorithm>
#include <cmath>

namespace quorel::session {

namespace {

const QString unrecoverableNotice =
    QString::fromUtf8("暂时无法恢复本机声音，请在其他音频结束后重试");

} // namespace

// Only the master may change another device's output; a member changes only its own. The new
// values go into this device's state or the member list. A master then broadcasts the whole member
// list. A member in a session with a live master link sends its own values to the master, and
// otherwise the change stays local. Volume is clamped, so 1.7 becomes 1.0 and -0.2 becomes 0.0.
void SessionController::setOutput(AudioChannel channel, bool muted, double volume,
                                  std::optional<QString> deviceId) {
    // NaN would travel as null and make every member refuse the next member list.
    if (stopping() || std::isnan(volume)) {
        return;
    }
    // With no device id given, the call targets this device.
    const QString target = deviceId.value_or(device_.id());
    const bool own = target == device_.id();
    if (!isMaster() && !own) {
        return;
    }
    // This device is read from device_ and any other from the member list; an id in neither ends
    // the call with nothing changed.
    const DeviceMember* current = own ? &device_ : members_.get(target);
    if (!current) {
        return;
    }
    const DeviceMember updated = current->copyWith(
        {.channel = channel, .muted = muted, .volume = std::clamp(volume, 0.0, 1.0)});
    if (own) {
        device_ = updated;
        _applyLocalOutput();
    }
    // Only an existing entry is replaced; no member is added here.
    if (members_.contains(target)) {
        members_.set(target, updated);
    }
    if (isMaster()) {
        _broadcastMembers();
    } else if (sessionId_ && masterConnection_) {
        // The message carries no device id, because the master applies it to the sender's own
        // entry.
        Json fields = Json::object();
        fields["sessionId"] = sessionId_->toStdString();
        fields["volume"] = updated.volume();
        fields["channel"] = audioChannelName(updated.channel());
        fields["muted"] = updated.muted();
        masterConnection_->send("output", fields);
    }
    _changed();
}

// Runs on the master: the member id comes from the connection that delivered the message, so a
// member can only set its own entry this way.
void SessionController::onOutputMessage(const QString& memberId, const Json& message) {
    const double volume = wire::number(message, "volume");
    const AudioChannel channel = wire::channel(message, "channel");
    const bool muted = wire::boolean(message, "muted");
    setOutput(channel, muted, volume, memberId);
}

// The engine gets the device volume times the focus attenuation, so 0.8 with an attenuation of
// 0.25 plays at 0.2. Called after own output changes, attenuation changes and engine preparation.
void SessionController::_applyLocalOutput() {
    try {
        audio_.setOutput(device_.channel(), device_.muted(), device_.volume() * focusAttenuation_);
    } catch (...) {
        // The engine keeps its previous output; a peer's message must not fail for it.
        qCWarning(sessionLog).noquote()
            << "setting the output failed:" << failureText(std::current_exception());
    }
}

// Passes the platform callback through focusChain_ and waits for its result.
QCoro::Task<> SessionController::focusPlaybackActive(bool active) {
    auto step = focusChain_.enqueue([this, active] { return onPlaybackActive_(active); });
    co_await std::move(step);
}

QCoro::Task<std::optional<bool>> SessionController::focusAcquire() {
    auto step = focusChain_.enqueue([this] { return acquireFocus_(); });
    // The platform's empty answer is passed on unchanged; _requestFocus reads it as granted.
    co_return co_await std::move(step);
}

QCoro::Task<> SessionController::focusRelease() {
    auto step = focusChain_.enqueue([this] { return releaseFocus_(); });
    co_await std::move(step);
}

// Callers that overlap share one platform request: a second caller waits on the first one's
// completion instead of asking again. Focus already held answers true at once. A new request
// starts a new generation and marks focus held before the platform answers.
QCoro::Task<bool> SessionController::_gainFocus() {
    if (focusRequest_) {
        const Completion<bool> request = *focusRequest_;
        auto waiting = request.wait();
        co_return co_await std::move(waiting);
    }
    if (focusHeld_) {
        co_return true;
    }
    // _releaseFocus also advances this counter, so a request that is overtaken by a release sees a
    // different generation and gives up.
    const uint64_t generation = ++focusGeneration_;
    focusHeld_ = true;
    focusAttenuation_ = 1.0;
    Completion<bool> request;
    focusRequest_ = request;
    bool granted = false;
    std::exception_ptr failure;
    try {
        auto requesting = _requestFocus(generation);
        granted = co_await std::move(requesting);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared only if it is still this request, because a release followed by a new gain may have
    // put another one there.
    if (focusRequest_ && focusRequest_->sameAs(request)) {
        focusRequest_.reset();
    }
    // Waiters get the same result, and get false when the request threw; only this caller sees the
    // exception.
    request.complete(granted);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return granted;
}

// Marks playback active, then asks for focus. After each step a changed generation or a shutdown
// returns false without releasing, which leaves cleanup to whoever overtook it. An empty answer
// counts as granted and a refusal releases again. After an exception the release runs only if this
// generation is still current, and then the exception is rethrown.
QCoro::Task<bool> SessionController::_requestFocus(uint64_t generation) {
    std::exception_ptr failure;
    try {
        auto activating = focusPlaybackActive(true);
        co_await std::move(activating);
        if (generation != focusGeneration_ || stopping()) {
            co_return false;
        }
        auto acquiring = focusAcquire();
        const std::optional<bool> answer = co_await std::move(acquiring);
        if (generation != focusGeneration_ || stopping()) {
            co_return false;
        }
        const bool granted = answer.value_or(true);
        if (!granted) {
            auto releasing = _releaseFocus();
            co_await std::move(releasing);
        }
        co_return granted;
    } catch (...) {
        failure = std::current_exception();
    }
    if (generation == focusGeneration_) {
        auto releasing = _releaseFocus();
        co_await std::move(releasing);
    }
    std::rethrow_exception(failure);
}

QCoro::Task<> SessionController::_releaseFocus() {
    // Advancing the generation first makes any request still in flight treat itself as overtaken.
    const uint64_t generation = ++focusGeneration_;
    focusHeld_ = false;
    focusRequest_.reset();
    focusRestore_.reset();
    focusAttenuation_ = 1.0;
    std::exception_ptr failure;
    try {
        auto releasing = focusRelease();
        co_await std::move(releasing);
    } catch (...) {
        failure = std::current_exception();
    }
    // If the release callback failed, playback is still marked inactive unless a newer focus
    // action began. A failure there is only logged, and the release failure is the one rethrown.
    if (failure) {
        if (generation == focusGeneration_) {
            try {
                auto inactive = focusPlaybackActive(false);
                co_await std::move(inactive);
            } catch (...) {
                qCWarning(sessionLog).noquote()
                    << "ending playback activity failed:" << failureText(std::current_exception());
            }
        }
        std::rethrow_exception(failure);
    }
    // A gain that started during the release keeps playback active.
    if (generation != focusGeneration_) {
        co_return;
    }
    auto inactive = focusPlaybackActive(false);
    co_await std::move(inactive);
}

// Both tasks are created before either is awaited, and both are awaited even when the first
// throws. The engine's failure is preferred over the release's, and only one is rethrown.
QCoro::Task<> SessionController::_stopAndReleaseFocus() {
    auto stoppingEngine = audio_.stop();
    auto releasing = _releaseFocus();
    std::exception_ptr first;
    try {
        co_await std::move(stoppingEngine);
    } catch (...) {
        first = std::current_exception();
    }
    try {
        co_await std::move(releasing);
    } catch (...) {
        if (!first) {
            first = std::current_exception();
        }
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

// Ignored while stopping, without focus, or for NaN and infinite values; 1.3 is clamped to 1.0.
void SessionController::setFocusAttenuation(double value) {
    if (stopping() || !focusHeld_ || !std::isfinite(value)) {
        return;
    }
    // Advanced before the equality check, so even a repeated value makes a restore that is in
    // flight drop its result.
    ++attenuationGeneration_;
    value = std::clamp(value, 0.0, 1.0);
    if (value == focusAttenuation_) {
        return;
    }
    focusAttenuation_ = value;
    // Only the notice from a failed restore is cleared, and only once the output is back at full
    // level.
    if (value == 1.0 && notice_ == unrecoverableNotice) {
        notice_.reset();
    }
    _applyLocalOutput();
    // A listener's exception is logged here and does not reach the caller.
    if (!disposed_) {
        try {
            emit changed();
        } catch (...) {
            qCWarning(sessionLog).noquote()
                << "a listener failed:" << failureText(std::current_exception());
        }
    }
}

// Only one restore runs at a time; later callers wait for it. A restore runs only when focus is
// held, the phase is busy and the output is attenuated. Failures are logged, not thrown.
QCoro::Task<> SessionController::restoreLocalAudioFocus() {
    if (focusRestore_) {
        const Completion<> restore = *focusRestore_;
        auto waiting = restore.wait();
        co_await std::move(waiting);
        co_return;
    }
    if (stopping() || !focusHeld_ || !isBusy(phase_) || focusAttenuation_ >= 1.0) {
        co_return;
    }
    Completion<> restore;
    focusRestore_ = restore;
    // Both generations are captured so _restoreFocus can tell whether a release, regain or new
    // attenuation happened while it waited.
    auto restoring = _restoreFocus(focusGeneration_, attenuationGeneration_);
    try {
        co_await std::move(restoring);
    } catch (...) {
        qCWarning(sessionLog).noquote()
            << "restoring focus failed:" << failureText(std::current_exception());
    }
    // Cleared only if it is still this restore, since _releaseFocus resets it and another restore
    // may have started.
    if (focusRestore_ && focusRestore_->sameAs(restore)) {
        focusRestore_.reset();
    }
    restore.complete();
}

// A throwing resume counts as not resumed. The outcome is dropped if the controller is stopping,
// either generation moved, focus was lost or the phase is no longer busy. Success goes through
// setFocusAttenuation(1.0), which reapplies the output and clears the notice.
QCoro::Task<> SessionController::_restoreFocus(uint64_t focusGeneration,
                                               uint64_t attenuationGeneration) {
    bool resumed = false;
    try {
        auto resuming = resumeFocus_();
        resumed = co_await std::move(resuming);
    } catch (...) {
        resumed = false;
    }
    if (stopping() || focusGeneration != focusGeneration_ ||
        attenuationGeneration != attenuationGeneration_ || !focusHeld_ || !isBusy(phase_)) {
        co_return;
    }
    if (resumed) {
        setFocusAttenuation(1.0);
    } else {
        notice_ = unrecoverableNotice;
        _changed();
    }
}

// Does nothing outside a session unless acceptance is pending. A master ends play for the whole
// group and requires a new master to be chosen; a member stops and leaves with the reason.
QCoro::Task<> SessionController::handleInterruption(QString reason) {
    if (!sessionId_ && !awaitingAcceptance_) {
        co_return;
    }
    if (isMaster()) {
        auto ending = endPlayback(QString::fromUtf8("主控中断：") + reason +
                                      QString::fromUtf8("；全组已停止，请在设备页重新选择主控"),
                                  true);
        co_await std::move(ending);
    } else {
        auto leaving = _leave(true, QString::fromUtf8("本机已停止并退出：") + reason);
        co_await std::move(leaving);
    }
}

// The first ranked address becomes this device's address, falling back to loopback when none is
// found; the port comes from the control server. Only device_ changes, so callers copy it into the
// member list.
void SessionController::_updateLocalAddresses(const std::vector<LocalInterface>& interfaces) {
    localAddresses_ = rankLocalAddresses(interfaces);
    device_ = device_.copyWith({.address = localAddresses_.isEmpty() ? QStringLiteral("127.0.0.1")
                                                                     : localAddresses_.first(),
                                .port = static_cast<int>(server_.port())});
}

// Restarts discovery, then lists the interfaces again. A socket failure from the lister ends
// quietly and keeps the old addresses; any other failure propagates. Stopping is checked again
// after the awaits. The device's own entry in the member list is refreshed and a master
// republishes the list.
QCoro::Task<> SessionController::restartDiscovery() {
    if (stopping()) {
        co_return;
    }
    if (discovery_) {
        auto restarting = discovery_->restart();
        co_await std::move(restarting);
    }
    std::vector<LocalInterface> interfaces;
    try {
        interfaces = seams_.interfaceLister();
    } catch (const Failure& f) {
        if (f.kind() == FailureKind::SocketException) {
            co_return;
        }
        throw;
    }
    if (stopping()) {
        co_return;
    }
    _updateLocalAddresses(interfaces);
    if (members_.contains(device_.id())) {
        members_.set(device_.id(), device_);
    }
    if (isMaster()) {
        _broadcastMembers();
    }
    _changed();
}

} // namespace quorel::session
