// Handing the group to another master: takeover requests, their approval, every device's move
// to the new session and the members' rejoin; and the master confirming itself again.

#include "session/failure_text.h"
#include "session/session_controller.h"
#include "session/session_log.h"
#include "session/wire_reading.h"

#include <qcoro/qcorotimer.h>

namespace quorel::session {

namespace {

// Json fields are set from std::string, so every outgoing text field passes through this
// conversion.
std::string utf8(const QString& text) {
    return text.toStdString();
}

// What a "handover" says, read in full before anything changes.
struct Handover {
    QString newSessionId;
    QString masterId;
    QString token;
    // Members as the old master sent them; _applyHandover rebuilds members_ from this list in its
    // order.
    std::vector<DeviceMember> members;
};

// Reads all four parts inside one try, so a missing field or a member that DeviceMember::fromJson
// cannot read discards the whole message with a warning and nullopt; a partly read handover is
// never applied.
std::optional<Handover> readHandover(const Json& message) {
    try {
        Handover h;
        h.newSessionId = wire::string(message, "newSessionId");
        h.masterId = wire::string(message, "masterId");
        h.token = wire::string(message, "token");
        for (const Json& entry : wire::array(message, "members")) {
            h.members.push_back(DeviceMember::fromJson(entry));
        }
        return h;
    } catch (...) {
        qCWarning(sessionLog).noquote()
            << "ignoring an unreadable handover:" << failureText(std::current_exception());
        return std::nullopt;
    }
}

// Linear search; the returned pointer points into list and is only good while that vector stays
// unchanged.
const DeviceMember* findMember(const std::vector<DeviceMember>& list, const QString& id) {
    for (const DeviceMember& m : list) {
        if (m.id() == id) {
            return &m;
        }
    }
    return nullptr;
}

// Compares every id with each later one, so it is quadratic, but _applyHandover only reaches it
// after the size check against maxMembers.
bool hasDuplicateIds(const std::vector<DeviceMember>& list) {
    for (size_t i = 0; i < list.size(); ++i) {
        for (size_t j = i + 1; j < list.size(); ++j) {
            if (list[i].id() == list[j].id()) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

// Tells one peer something without changing state; sessionId goes out as null when this device has
// no session.
void SessionController::sendNotice(const Connection& connection, const QString& reason) {
    Json fields = Json::object();
    fields["sessionId"] = sessionId_ ? Json(utf8(*sessionId_)) : Json(nullptr);
    fields["reason"] = utf8(reason);
    connection->send("notice", fields);
}

// Only a member of a session that is not its master may ask. The notice is shown even without a
// master connection, in which case nothing is sent; the master records the request in
// onTakeoverRequest.
void SessionController::requestTakeover() {
    if (stopping() || !sessionId_ || isMaster()) {
        return;
    }
    if (masterConnection_) {
        Json fields = Json::object();
        fields["sessionId"] = utf8(*sessionId_);
        masterConnection_->send("takeover_request", fields);
    }
    notice_ = QString::fromUtf8("已申请接管，等待主控确认");
    _changed();
}

// Holds one request at a time: the first requester is kept, a repeat from the same member is
// ignored, and any other member is told a request is already in progress. Reached through
// _onPeerMessage only after it checked mastership, acceptance and the session id.
void SessionController::onTakeoverRequest(const QString& memberId, const Connection& connection) {
    if (!takeoverRequesterId_) {
        takeoverRequesterId_ = memberId;
        _changed();
    } else if (*takeoverRequesterId_ != memberId) {
        sendNotice(connection, QString::fromUtf8("已有接管申请正在处理"));
    }
}

// The requester hears of the refusal only if it still has a registered connection; the pending
// request is dropped either way.
void SessionController::rejectTakeover() {
    if (stopping() || !isMaster() || !takeoverRequesterId_) {
        return;
    }
    if (const Connection* connection = connectionsById_.get(*takeoverRequesterId_)) {
        sendNotice(*connection, QString::fromUtf8("主控暂未接受接管申请"));
    }
    takeoverRequesterId_.reset();
    _changed();
}

// Turns the pending request into a handover with a fresh session id and a fresh token, sends it to
// every accepted member, then applies the same message here, so the old master follows the same
// path as the members it leaves.
QCoro::Task<> SessionController::approveTakeover() {
    if (stopping() || !isMaster() || !takeoverRequesterId_) {
        co_return;
    }
    const QString requester = *takeoverRequesterId_;
    // The requester must still be both a member and connected; otherwise the request is dropped
    // and nothing moves.
    if (!members_.contains(requester) || !connectionsById_.contains(requester)) {
        takeoverRequesterId_.reset();
        _changed();
        co_return;
    }
    Json fields = Json::object();
    fields["newSessionId"] = utf8(_newId());
    fields["masterId"] = utf8(requester);
    fields["token"] = utf8(_newId());
    fields["members"] = membersJson();
    // Broadcast before applying: _applyHandover clears connectionsById_, and _broadcast only
    // reaches connections listed there, so the other order would send the message to nobody.
    _broadcast("handover", fields);
    auto applying = _applyHandover(fields);
    co_await std::move(applying);
}

// Ends a new master's rejoin window: stops the timer and forgets who was awaited and the token, so
// _handleJoin refuses any later rejoin. rejoinWait_ is reset before the copy completes, so code
// resumed by the completion already sees no open window.
void SessionController::finishRejoinWait() {
    handoverTimer_->stop();
    awaitingRejoin_.clear();
    handoverToken_.reset();
    if (rejoinWait_) {
        Completion<> waiting = *rejoinWait_;
        rejoinWait_.reset();
        waiting.complete();
    }
}

QCoro::Task<> SessionController::_applyHandover(Json message) {
    if (stopping()) {
        co_return;
    }
    std::optional<Handover> read = readHandover(message);
    if (!read) {
        co_return;
    }
    Handover handover = std::move(*read);
    const DeviceMember* newMaster = findMember(handover.members, handover.masterId);
    const DeviceMember* own = findMember(handover.members, device_.id());
    // The new master and this device must both be listed, the list must fit maxMembers and ids
    // must be unique; the size test comes first, so the quadratic duplicate scan only sees short
    // lists.
    if (!newMaster || !own || handover.members.size() > maxMembers ||
        hasDuplicateIds(handover.members)) {
        qCWarning(sessionLog) << "ignoring a handover that does not fit this device";
        co_return;
    }
    const bool becomesMaster = handover.masterId == device_.id();
    // A port matters only when another device becomes master, because this device will connect to
    // it.
    if (!becomesMaster && (newMaster->port() < 1 || newMaster->port() > 65535)) {
        qCWarning(sessionLog) << "ignoring a handover to a master without a port";
        co_return;
    }
    // Copies taken while the list is known good; state setup and rejoinNewMaster use these after
    // the awaits below.
    const DeviceMember masterRecord = *newMaster;
    const DeviceMember ownRecord = *own;

    // Every loop that compares a saved generation with connectGeneration_, such as rejoinNewMaster
    // and join, now sees itself stale.
    const uint64_t generation = ++connectGeneration_;
    // The old connections are disposed only after the engine stops; the maps are cleared now so
    // nothing new goes out over them.
    const std::vector<Connection> copies = connections_;
    masterConnection_.reset();
    connectionsById_.clear();
    pendingJoins_.clear();
    // An earlier handover's wait ends here, so nothing that awaits it hangs on a session that
    // is gone.
    finishRejoinWait();
    // A rejoin still waiting for a welcome from an earlier master gets false and stops waiting.
    if (welcomeWait_) {
        Completion<bool> waiting = *welcomeWait_;
        welcomeWait_.reset();
        waiting.complete(false);
    }
    _clearPlayback();
    takeoverRequesterId_.reset();
    sessionId_ = handover.newSessionId;
    masterId_ = handover.masterId;
    masterSelectionRequired_ = false;
    awaitingAcceptance_ = false;
    members_.clear();
    for (const DeviceMember& m : handover.members) {
        members_.set(m.id(), m);
    }
    device_ = ownRecord;
    phase_ = SessionPhase::standby;
    std::optional<Completion<>> window;
    // As new master, every other member must rejoin with the token. Example: members A, B, C with
    // A new master give awaitingRejoin_ {B, C}; each valid rejoin removes one and the last
    // completes rejoinWait_. Alone, the window completes at once.
    if (becomesMaster) {
        handoverToken_ = handover.token;
        for (const DeviceMember& m : handover.members) {
            if (m.id() != device_.id()) {
                awaitingRejoin_.insert(m.id());
            }
        }
        window = Completion<>();
        rejoinWait_ = *window;
        if (awaitingRejoin_.empty()) {
            window->complete();
        }
    }
    notice_ = QString::fromUtf8("主控已切换，旧播放已清除，等待新主控选择资源");
    _changed();

    // The engine may refuse to stop; the device still belongs to the new group.
    try {
        auto stoppingEngine = _stopAndReleaseFocus();
        co_await std::move(stoppingEngine);
    } catch (...) {
        qCWarning(sessionLog).noquote()
            << "stopping for a handover failed:" << failureText(std::current_exception());
    }
    const QString newSessionId = handover.newSessionId;
    // The await may have let a later handover, a leave or a stop run; this handover then ends here
    // and touches nothing more.
    if (sessionId_ != newSessionId || generation != connectGeneration_ || stopping()) {
        co_return;
    }
    for (const Connection& c : copies) {
        disposeConnection(c);
    }

    if (becomesMaster) {
        // Drops the handler of any earlier window so one handler runs per timeout; made lets
        // onHandoverWindowClosed ignore a timeout whose window has since been replaced.
        disconnect(handoverTimer_, &QTimer::timeout, this, nullptr);
        const Completion<> made = *window;
        connect(handoverTimer_, &QTimer::timeout, this,
                [this, newSessionId, made] { onHandoverWindowClosed(newSessionId, made); });
        // The timer also runs when no one is awaited; its close then clears the token so no
        // further rejoin is taken.
        handoverTimer_->start(seams_.timings.handoverWindow);
        co_return;
    }
    auto rejoining = rejoinNewMaster(newSessionId, handover.token, masterRecord, generation);
    co_await std::move(rejoining);
}

// Acts only for the same session and the same window while still master; each member that has not
// rejoined is removed, and the window ends even if a removal threw.
void SessionController::onHandoverWindowClosed(const QString& sessionId, const Completion<>& wait) {
    if (sessionId_ != sessionId || !rejoinWait_ || !rejoinWait_->sameAs(wait) || !isMaster()) {
        return;
    }
    try {
        for (const QString& id : std::vector<QString>(awaitingRejoin_.items())) {
            _removeMember(id, QString::fromUtf8("部分设备未能连接新主控，已退出"));
        }
    } catch (...) {
        qCWarning(sessionLog).noquote()
            << "removing missing members failed:" << failureText(std::current_exception());
    }
    finishRejoinWait();
}

// Tries to reach the new master until rejoinLimit has passed in total, pausing rejoinPause between
// tries. Each try connects, sends rejoin with the token and waits up to welcomeLimit; a welcome
// ends the loop, while a refusal, a close or no answer is a failed try. Out of time with the
// handover still current, the group counts as lost.
QCoro::Task<> SessionController::rejoinNewMaster(QString sessionId, QString token,
                                                 DeviceMember master, uint64_t generation) {
    // True once a newer session, a newer connect generation or a stop has replaced this attempt.
    const auto moved = [&] {
        return sessionId_ != sessionId || generation != connectGeneration_ || stopping();
    };
    const auto began = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - began);
    };
    while (elapsed() < seams_.timings.rejoinLimit) {
        if (moved()) {
            co_return;
        }
        // Kept in pendingConnects_ while the connect runs so it can be aborted from outside.
        const auto abort = std::make_shared<ConnectAbort>();
        pendingConnects_.push_back(abort);
        // An attempt ends with the time that is left, not with the connect's own limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            seams_.timings.rejoinLimit - elapsed());
        // Example: a rejoinLimit of 10 s with 7.5 s spent gives 2500 ms; with 0.4 ms left the cast
        // yields 0 and the 1 ms floor applies. With the abort as context object, the timer's call
        // is dropped if the abort is destroyed first.
        QTimer::singleShot(std::max(left, std::chrono::milliseconds(1)), abort.get(),
                           [raw = abort.get()] { raw->abort(); });
        Connection connection;
        try {
            auto connecting = ControlServer::connect(master.address(),
                                                     static_cast<quint16>(master.port()), abort);
            // A thrown connect only logs at debug level; connection stays empty and the try counts
            // as failed.
            connection = co_await std::move(connecting);
        } catch (...) {
            qCDebug(sessionLog).noquote()
                << "reaching the new master:" << failureText(std::current_exception());
        }
        std::erase(pendingConnects_, abort);
        if (connection) {
            if (moved()) {
                auto disposing = connection->dispose();
                co_await std::move(disposing);
                co_return;
            }
            const Completion<bool> waiting;
            // Set before _attachMaster so a close or rejected arriving right away completes this
            // wait with false instead of ending the group.
            welcomeWait_ = waiting;
            _attachMaster(connection);
            Json fields = Json::object();
            fields["sessionId"] = utf8(sessionId);
            fields["token"] = utf8(token);
            fields["device"] = device_.toJson();
            connection->send("rejoin", fields);
            auto answering = waiting.waitFor(seams_.timings.welcomeLimit);
            const std::optional<bool> welcomed = co_await std::move(answering);
            // nullopt after welcomeLimit and false from a refusal or a close both lead to another
            // try.
            if (welcomed.value_or(false)) {
                co_return;
            }
            // Clears only what still belongs to this try; a newer try or handover may already have
            // replaced either.
            if (connection == masterConnection_) {
                masterConnection_.reset();
            }
            if (welcomeWait_ && welcomeWait_->sameAs(waiting)) {
                welcomeWait_.reset();
            }
            // Out of `connections` at once: a failed attempt leaves nothing behind.
            disposeConnection(connection);
        } else {
            if (moved()) {
                co_return;
            }
            welcomeWait_.reset();
        }
        auto pausing = QCoro::sleepFor(seams_.timings.rejoinPause);
        co_await std::move(pausing);
    }
    // Same test as moved(): only the handover still in force may end the membership.
    if (sessionId_ == sessionId && generation == connectGeneration_ && !stopping()) {
        auto losing = _lostMaster(QString::fromUtf8("无法连接新主控，请重新加入"));
        co_await std::move(losing);
    }
}

// Lets a master the group must re-confirm clear masterSelectionRequired_ while not busy; the
// broadcast lets members clear it in onMasterSelected.
void SessionController::confirmMasterSelection() {
    if (stopping() || !isMaster() || !masterSelectionRequired_ || isBusy(phase_)) {
        return;
    }
    masterSelectionRequired_ = false;
    error_.reset();
    notice_ = QString::fromUtf8("已重新选择本机为主控，等待选择资源");
    Json fields = Json::object();
    fields["masterId"] = utf8(*masterId_);
    _broadcast("master_selected", fields);
    _changed();
}

// Acts only when the named master is the one this device knows and it is on standby.
void SessionController::onMasterSelected(const Json& message) {
    const QString masterId = wire::string(message, "masterId");
    if (masterId != masterId_ || phase_ != SessionPhase::standby) {
        return;
    }
    masterSelectionRequired_ = false;
    notice_ = QString::fromUtf8("已重新选择主控，等待选择资源");
    _changed();
}

} // namespace quorel::session
