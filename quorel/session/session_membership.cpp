// Group membership: creating and joining groups, approval of joins, the member list, removal,
// leaving, renaming and the heartbeat.

#include "session/failure_text.h"
#include "session/session_controller.h"
#include "session/session_log.h"
#include "session/wire_reading.h"
#include "shared/failure.h"

namespace quorel::session {

namespace {

// Shared by _handleJoin and approveJoin for a join that meets a busy phase.
const QString busyJoinReason = QString::fromUtf8("播放期间禁止加入，请等待待命状态");

std::string utf8(const QString& text) {
    return text.toStdString();
}

// Null Json when absent, so the field is present either way.
Json optionalText(const std::optional<QString>& text) {
    return text ? Json(utf8(*text)) : Json(nullptr);
}

} // namespace

// Common start of createRoom and join: initializes, then leaves the current group with
// _leave(false), as the caller already bumped connectGeneration_. Returns true only if no newer
// attempt and no stop began during the awaits; a failing leave is only logged.
QCoro::Task<bool> SessionController::beginAttempt(uint64_t generation, const char* what) {
    auto starting = initialize();
    co_await std::move(starting);
    if (generation != connectGeneration_ || stopping()) {
        co_return false;
    }
    try {
        auto leaving = _leave(false);
        co_await std::move(leaving);
    } catch (...) {
        // The leave finished its steps; only the engine or the platform complained.
        qCWarning(sessionLog).noquote()
            << what << "failed:" << failureText(std::current_exception());
    }
    co_return generation == connectGeneration_ && !stopping();
}

QCoro::Task<> SessionController::createRoom() {
    if (stopping()) {
        co_return;
    }
    // The bump makes any older join, rejoin or handover still awaiting see itself stale.
    const uint64_t generation = ++connectGeneration_;
    auto beginning = beginAttempt(generation, "leaving before a new group");
    if (!co_await std::move(beginning)) {
        co_return;
    }
    // This device becomes the only member and its own master.
    sessionId_ = _newId();
    masterId_ = device_.id();
    members_.set(device_.id(), device_);
    phase_ = SessionPhase::standby;
    error_.reset();
    notice_ = QString::fromUtf8("播放组已创建，等待其他设备加入");
    _changed();
}

QCoro::Task<> SessionController::join(QString host, int port) {
    if (stopping()) {
        co_return;
    }
    const QString trimmed = host.trimmed();
    // Checked before leaving the current group, so bad input leaves the device where it is.
    if (trimmed.isEmpty() || port < 1 || port > 65535) {
        _fail(QString::fromUtf8("请输入有效的主控地址和端口"));
        co_return;
    }
    const uint64_t generation = ++connectGeneration_;
    auto beginning = beginAttempt(generation, "leaving before a join");
    if (!co_await std::move(beginning)) {
        co_return;
    }
    // _leave clears this, so a leave during the connect below gets the resulting connection
    // disposed.
    awaitingAcceptance_ = true;
    error_.reset();
    notice_ = QString::fromUtf8("正在连接主控…");
    _changed();

    // Shutdown aborts the attempt instead of waiting for its time-out.
    const auto abort = std::make_shared<ConnectAbort>();
    pendingConnects_.push_back(abort);
    Connection connection;
    std::exception_ptr failure;
    try {
        auto connecting = ControlServer::connect(trimmed, static_cast<quint16>(port), abort);
        connection = co_await std::move(connecting);
    } catch (...) {
        failure = std::current_exception();
    }
    std::erase(pendingConnects_, abort);
    // A failure of an attempt already stale or ended by a stop is dropped without a message.
    if (failure) {
        if (generation != connectGeneration_ || stopping()) {
            co_return;
        }
        awaitingAcceptance_ = false;
        _fail(QString::fromUtf8("无法连接主控，请检查同一局域网、地址和防火墙：") +
              failureText(failure));
        co_return;
    }
    // A connection arriving after a newer attempt, a leave or a stop is disposed instead of used.
    if (generation != connectGeneration_ || !awaitingAcceptance_ || stopping()) {
        auto disposing = connection->dispose();
        co_await std::move(disposing);
        co_return;
    }
    // The master answers with pending, then welcome or rejected, all handled in _onMasterMessage.
    _attachMaster(connection);
    Json fields = Json::object();
    fields["device"] = device_.toJson();
    connection->send("join", fields);
    notice_ = QString::fromUtf8("已发送加入申请，请等待主控接受");
    _changed();
}

// Unlike beginAttempt's leave, this bumps connectGeneration_, so a join or rejoin in progress
// ends.
QCoro::Task<> SessionController::leave(std::optional<QString> reason) {
    auto leaving = _leave(true, std::move(reason));
    co_await std::move(leaving);
}

// Makes connection the master connection and listens to it; both callbacks hold only a weak
// pointer and do nothing once the connection is gone.
void SessionController::_attachMaster(const Connection& connection) {
    masterConnection_ = connection;
    addConnection(connection);
    const std::weak_ptr<ControlConnection> weak = connection;
    connection->listen(
        [this, weak](const Json& message) {
            if (const Connection c = weak.lock()) {
                _onMasterMessage(c, message);
            }
        },
        [this, weak] {
            const Connection c = weak.lock();
            if (!c) {
                return;
            }
            // Dropped from the list first; only the current master's close goes further.
            dropConnection(c.get());
            if (c != masterConnection_ || stopping()) {
                return;
            }
            masterConnection_.reset();
            // While rejoinNewMaster waits for a welcome, a close answers the wait with false so it
            // can retry; otherwise the group is lost.
            if (welcomeWait_ && !welcomeWait_->isCompleted()) {
                welcomeWait_->complete(false);
            } else {
                spawn("lost master",
                      _lostMaster(QString::fromUtf8("主控连接已断开，播放已停止，请重新建组")));
            }
        });
}

// Takes an incoming peer connection. Only _handleJoin binds it to a member id; until then its
// close just drops it from the list.
void SessionController::_acceptConnection(Connection connection) {
    if (stopping()) {
        spawn("dispose refused connection", connection->dispose());
        return;
    }
    addConnection(connection);
    const std::weak_ptr<ControlConnection> weak = connection;
    connection->listen(
        [this, weak](const Json& message) {
            if (const Connection c = weak.lock()) {
                _onPeerMessage(c, message);
            }
        },
        [this, weak] {
            const Connection c = weak.lock();
            if (!c) {
                return;
            }
            dropConnection(c.get());
            if (!c->memberId()) {
                return;
            }
            const QString id = *c->memberId();
            const Connection* registered = connectionsById_.get(id);
            // A close of a connection that no longer holds its id's registration changes nothing.
            if (registered && *registered != c) {
                return;
            }
            // Clears the registration and any pending join; the member is removed only while this
            // device is master.
            connectionsById_.remove(id);
            pendingJoins_.remove(id);
            if (isMaster() && members_.contains(id)) {
                _removeMember(id,
                              QString::fromUtf8("设备已退出，其他设备继续播放；请检查声道分配"));
            }
            _changed();
        });
}

// Join and rejoin are taken only on a connection not yet bound, and a second one throws. Ping and
// pong work on any connection; every other type needs this device to be master, the connection
// accepted, bound and registered for its id, and the message to carry the current session id.
void SessionController::_onPeerMessage(const Connection& connection, const Json& message) {
    const std::string type = wire::type(message);
    if (type == "join" || type == "rejoin") {
        if (connection->memberId()) {
            throw Failure(FailureKind::StateError, "Already joined");
        }
        _handleJoin(connection, message, type == "rejoin");
        return;
    }
    if (type == "ping") {
        connection->send("pong");
        return;
    }
    if (type == "pong") {
        return;
    }
    if (!isMaster() || !connection->accepted() || !connection->memberId()) {
        return;
    }
    const QString id = *connection->memberId();
    const Connection* registered = connectionsById_.get(id);
    if (!registered || *registered != connection ||
        !wire::hasString(message, "sessionId", *sessionId_)) {
        return;
    }
    if (type == "output") {
        onOutputMessage(id, message);
    } else if (type == "ready") {
        onReadyMessage(id, message);
    } else if (type == "takeover_request") {
        onTakeoverRequest(id, connection);
    } else if (type == "leave") {
        // The name first: nothing below may make it unknown.
        const DeviceMember* member = members_.get(id);
        const QString name = member ? member->name() : QString::fromUtf8("设备");
        connectionsById_.remove(id);
        // Unbound, so that its end does not remove the member a second time.
        connection->setMemberId(std::nullopt);
        _removeMember(id, name + QString::fromUtf8(" 已退出，请检查声道分配"));
        spawn("close after leave", connection->close(ControlConnection::closeNormal));
    } else if (type == "rename") {
        // The length limit is checked on the name as sent, but the trimmed name is stored: " Den "
        // is kept as "Den".
        const QString name = wire::string(message, "name");
        const QString trimmed = name.trimmed();
        const DeviceMember* member = members_.get(id);
        if (trimmed.isEmpty() || name.size() > maxDeviceNameChars || !member) {
            return;
        }
        members_.set(id, member->copyWith({.name = trimmed}));
        _broadcastMembers();
        _changed();
    }
}

// Sends the reason as rejected, then closes in the background; the joiner's _onMasterMessage reads
// it.
void SessionController::refuse(const Connection& connection, const QString& reason) {
    Json fields = Json::object();
    fields["reason"] = utf8(reason);
    connection->send("rejected", fields);
    spawn("close refused connection", connection->close(ControlConnection::closeNormal));
}

// Answers join and rejoin on the master; a malformed device record throws. A rejoin must carry the
// current session id and handover token and be in awaitingRejoin_. It skips the capacity and
// already-member checks, but like a join it is refused while busy, while its id has a connection,
// or when pendingJoins_ is full.
void SessionController::_handleJoin(const Connection& connection, const Json& message,
                                    bool isRejoin) {
    if (!isMaster()) {
        refuse(connection, QString::fromUtf8("此设备当前不是主控"));
        return;
    }
    const DeviceMember joining = DeviceMember::fromJson(wire::object(message, "device"));
    if (joining.id().isEmpty() || joining.id().size() > maxDeviceIdChars ||
        joining.name().isEmpty() || joining.name().size() > maxDeviceNameChars ||
        joining.port() < 1 || joining.port() > 65535) {
        throw Failure(FailureKind::ArgumentError, "Invalid device");
    }
    const QString id = joining.id();
    if (isRejoin) {
        const bool valid = wire::hasString(message, "sessionId", *sessionId_) && handoverToken_ &&
                           wire::hasString(message, "token", *handoverToken_) &&
                           awaitingRejoin_.contains(id);
        if (!valid) {
            refuse(connection, QString::fromUtf8("主控移交凭证已失效，请重新申请加入"));
            return;
        }
    }
    const bool busy = isBusy(phase_);
    const bool mayProceed =
        !busy && (isRejoin || (members_.size() < maxMembers && !members_.contains(id))) &&
        !connectionsById_.contains(id) && pendingJoins_.size() < maxPendingJoins;
    if (!mayProceed) {
        refuse(connection, busy ? busyJoinReason : QString::fromUtf8("播放组已满或设备已连接"));
        return;
    }
    // The address comes from the socket, not from the message; the port is the one the device
    // reported.
    const DeviceMember record = joining.copyWith({.address = connection->remoteAddress()});
    connection->setMemberId(id);
    connectionsById_.set(id, connection);
    // A rejoin is accepted at once and welcomed; the last one of the window completes rejoinWait_.
    // Its stored record keeps everything but address and port.
    if (isRejoin) {
        connection->setAccepted(true);
        awaitingRejoin_.remove(id);
        if (awaitingRejoin_.empty() && rejoinWait_) {
            rejoinWait_->complete();
        }
        const DeviceMember* stored = members_.get(id);
        members_.set(id,
                     stored ? stored->copyWith({.address = record.address(), .port = record.port()})
                            : record);
        connection->send("welcome", _snapshot());
        _broadcastMembers();
    } else {
        // A join waits for approveJoin or rejectJoin; the monotonic time lets _heartbeat expire it
        // after joinRequestLimit.
        pendingJoins_.set(
            id, PendingJoin{JoinRequest(record, seams_.wallClock()), seams_.monotonicMicros()});
        connection->send("pending");
    }
    _changed();
}

// Phase and capacity are checked again at approval, since both may have changed since the request;
// a request that no longer fits is refused with the matching reason.
void SessionController::approveJoin(const QString& id) {
    if (stopping() || !isMaster()) {
        return;
    }
    const PendingJoin* pending = pendingJoins_.get(id);
    const Connection* registered = connectionsById_.get(id);
    if (!pending || !registered) {
        return;
    }
    if (!isBusy(phase_) && members_.size() < maxMembers) {
        const DeviceMember member = pending->request.member();
        const Connection connection = *registered;
        pendingJoins_.remove(id);
        connection->setAccepted(true);
        members_.set(id, member);
        connection->send("welcome", _snapshot());
        _broadcastMembers();
        notice_ = member.name() + QString::fromUtf8(" 已加入");
        _changed();
    } else {
        rejectJoin(id,
                   isBusy(phase_) ? busyJoinReason : QString::fromUtf8("播放组已满（最多六台）"));
    }
}

// Removes the registration and the pending join; the device hears the reason only if it still had
// a registered connection. _heartbeat also uses it for expired requests.
void SessionController::rejectJoin(const QString& id, const QString& reason) {
    if (!isMaster()) {
        return;
    }
    const std::optional<Connection> connection = connectionsById_.remove(id);
    pendingJoins_.remove(id);
    if (connection) {
        refuse(*connection, reason);
    }
    _changed();
}

// Master-only, and the master cannot remove itself. A connected member is told with removed, which
// its _onMasterMessage treats as a lost group.
void SessionController::removeMember(const QString& id) {
    // A device that left meanwhile is no member any more: nothing to tell anyone.
    if (!isMaster() || id == device_.id() || !members_.contains(id)) {
        return;
    }
    // Unbound before closing, so its close handler stops at the missing member id and does not
    // remove the member a second time.
    if (const std::optional<Connection> connection = connectionsById_.remove(id)) {
        (*connection)->setMemberId(std::nullopt);
        Json fields = Json::object();
        fields["sessionId"] = optionalText(sessionId_);
        fields["reason"] = utf8(QString::fromUtf8("主控已将本机移出播放组"));
        (*connection)->send("removed", fields);
        spawn("close removed member", (*connection)->close(ControlConnection::closeNormal));
    }
    _removeMember(id, QString::fromUtf8("设备已移出，请检查声道分配"));
}

// Local removal shared by every path: the id leaves the member list, the expected and ready sets
// and any takeover request, then members get the new list and _maybeSchedule runs with the reduced
// sets.
void SessionController::_removeMember(const QString& id, const QString& text) {
    members_.remove(id);
    expectedIds_.remove(id);
    readyIds_.remove(id);
    if (takeoverRequesterId_ == id) {
        takeoverRequesterId_.reset();
    }
    notice_ = text;
    _broadcastMembers();
    _maybeSchedule();
    _changed();
}

// Each message starts with the current session id, then fields are copied over it, so a field
// named sessionId wins. Only accepted connections in connectionsById_ receive it; pending joiners
// do not.
void SessionController::_broadcast(const std::string& type, const Json& fields) {
    Json message = Json::object();
    message["sessionId"] = optionalText(sessionId_);
    for (const auto& [key, value] : fields.items()) {
        message[key] = value;
    }
    for (const Connection& c : connectionsById_.values()) {
        if (c->accepted()) {
            c->send(type, message);
        }
    }
}

// Members in the insertion order of members_.
Json SessionController::membersJson() const {
    Json list = Json::array();
    for (const auto& [id, member] : members_) {
        list.push_back(member.toJson());
    }
    return list;
}

// The member list together with the ids that reported ready.
void SessionController::_broadcastMembers() {
    Json fields = Json::object();
    fields["members"] = membersJson();
    Json ready = Json::array();
    for (const QString& id : readyIds_) {
        ready.push_back(utf8(id));
    }
    fields["readyIds"] = ready;
    _broadcast("members", fields);
}

// The welcome payload; the welcome branch of _onMasterMessage reads these fields back.
Json SessionController::_snapshot() const {
    Json fields = Json::object();
    fields["sessionId"] = optionalText(sessionId_);
    fields["masterId"] = optionalText(masterId_);
    fields["masterSelectionRequired"] = masterSelectionRequired_;
    fields["members"] = membersJson();
    fields["playbackMode"] = playbackModeName(playbackMode_);
    return fields;
}

// An empty list, one longer than maxMembers or a repeated id throws, so callers never get a
// partial map.
InsertionOrderedMap<QString, DeviceMember>
SessionController::_parseMembers(const Json& message) const {
    const Json& list = wire::array(message, "members");
    if (list.empty() || list.size() > maxMembers) {
        throw Failure(FailureKind::ArgumentError, "Invalid capacity");
    }
    InsertionOrderedMap<QString, DeviceMember> out;
    for (const Json& entry : list) {
        DeviceMember member = DeviceMember::fromJson(entry);
        if (out.contains(member.id())) {
            throw Failure(FailureKind::ArgumentError, "Duplicate member");
        }
        const QString id = member.id();
        out.set(id, std::move(member));
    }
    return out;
}

// Messages from any connection but the current master connection are ignored.
void SessionController::_onMasterMessage(const Connection& connection, const Json& message) {
    if (connection != masterConnection_ || stopping()) {
        return;
    }
    const std::string type = wire::type(message);
    if (type == "ping") {
        connection->send("pong");
        return;
    }
    if (type == "pong" || type == "pending") {
        return;
    }
    if (type == "rejected") {
        const QString reason = wire::string(message, "reason");
        // A rejected while rejoinNewMaster waits ends that try with false; outside such a wait it
        // ends the membership.
        if (welcomeWait_ && !welcomeWait_->isCompleted()) {
            masterConnection_.reset();
            welcomeWait_->complete(false);
            disposeConnection(connection);
        } else {
            spawn("refused by master", _lostMaster(reason));
        }
        return;
    }
    // A fresh join has no session id and takes the one offered; after a handover the welcome must
    // carry the new id.
    if (type == "welcome") {
        if (sessionId_ && !wire::hasString(message, "sessionId", *sessionId_)) {
            return;
        }
        // Everything is read before anything changes.
        InsertionOrderedMap<QString, DeviceMember> members = _parseMembers(message);
        const QString masterId = wire::string(message, "masterId");
        const QString sessionId = wire::string(message, "sessionId");
        const PlaybackMode mode =
            wire::playbackMode(message, "playbackMode", PlaybackMode::sequential);
        const DeviceMember* own = members.get(device_.id());
        if (!own || !members.contains(masterId)) {
            throw Failure(FailureKind::ArgumentError, "Invalid group");
        }
        sessionId_ = sessionId;
        masterId_ = masterId;
        masterSelectionRequired_ = wire::isTrue(message, "masterSelectionRequired");
        playbackMode_ = activePlaybackMode_ = mode;
        lastQueueRevision_ = -1;
        device_ = *own;
        members_ = std::move(members);
        phase_ = SessionPhase::standby;
        awaitingAcceptance_ = false;
        notice_ = masterSelectionRequired_ ? QString::fromUtf8("全组已待命，请重新选择主控")
                                           : QString::fromUtf8("已连接，等待主控选择资源");
        error_.reset();
        _applyLocalOutput();
        // The rejoin wait completes with true only after the new state is in place.
        if (welcomeWait_) {
            Completion<bool> waiting = *welcomeWait_;
            welcomeWait_.reset();
            waiting.complete(true);
        }
        _changed();
        return;
    }
    // Every other type needs a session, this device not being master, and a matching session id.
    if (!sessionId_ || isMaster() || !wire::hasString(message, "sessionId", *sessionId_)) {
        return;
    }
    if (type == "members") {
        InsertionOrderedMap<QString, DeviceMember> members = _parseMembers(message);
        const std::vector<QString> ready = wire::stringArray(message, "readyIds");
        const DeviceMember* own = members.get(device_.id());
        // Missing from the master's list means this device was removed, so it leaves.
        if (!own) {
            spawn("removed from member list",
                  _leave(true, QString::fromUtf8("本机已被移出播放组")));
            return;
        }
        device_ = *own;
        members_ = std::move(members);
        readyIds_.clear();
        for (const QString& id : ready) {
            readyIds_.insert(id);
        }
        _applyLocalOutput();
        _changed();
    } else if (type == "room_closed" || type == "removed") {
        spawn("group closed", _lostMaster(wire::string(message, "reason")));
    } else if (type == "notice") {
        notice_ = wire::string(message, "reason");
        _changed();
    } else if (type == "handover") {
        spawn("handover", _applyHandover(message));
    } else if (type == "master_selected") {
        onMasterSelected(message);
    } else {
        onPlaybackMessage(type, message);
    }
}

// Peers are told first while their connections are still registered; then connections are copied,
// state cleared and open waits released (rejoin completed, welcome false), the engine stopped, and
// only then the old connections disposed. A stop failure is rethrown after disposal. beginAttempt
// passes false because its caller already bumped connectGeneration_.
QCoro::Task<> SessionController::_leave(bool invalidateConnectionAttempt,
                                        std::optional<QString> reason) {
    if (invalidateConnectionAttempt) {
        ++connectGeneration_;
    }
    if (isMaster()) {
        Json fields = Json::object();
        fields["reason"] = utf8(reason.value_or(QString::fromUtf8("主控已解散播放组")));
        _broadcast("room_closed", fields);
    } else if (masterConnection_) {
        Json fields = Json::object();
        fields["sessionId"] = optionalText(sessionId_);
        masterConnection_->send("leave", fields);
    }
    const std::vector<Connection> copies = connections_;
    masterConnection_.reset();
    connectionsById_.clear();
    pendingJoins_.clear();
    members_.clear();
    awaitingRejoin_.clear();
    if (rejoinWait_) {
        Completion<> waiting = *rejoinWait_;
        rejoinWait_.reset();
        waiting.complete();
    }
    if (welcomeWait_) {
        Completion<bool> waiting = *welcomeWait_;
        welcomeWait_.reset();
        waiting.complete(false);
    }
    handoverToken_.reset();
    handoverTimer_->stop();
    takeoverRequesterId_.reset();
    sessionId_.reset();
    masterId_.reset();
    masterSelectionRequired_ = false;
    awaitingAcceptance_ = false;
    _clearPlayback();
    phase_ = SessionPhase::disconnected;
    notice_ = reason;
    _changed();

    // Whatever the engine or the platform answer, no connection stays open.
    std::exception_ptr failure;
    try {
        auto stopping = _stopAndReleaseFocus();
        co_await std::move(stopping);
    } catch (...) {
        failure = std::current_exception();
    }
    for (const Connection& c : copies) {
        disposeConnection(c);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// QCoro tasks start running when called, so _leave has already bumped connectGeneration_ before it
// is read here; the error shows only if nothing newer began during the leave.
QCoro::Task<> SessionController::_lostMaster(QString reason) {
    auto leaving = _leave(true, reason);
    const uint64_t generation = connectGeneration_;
    try {
        co_await std::move(leaving);
    } catch (...) {
        qCWarning(sessionLog).noquote()
            << "leaving a lost group:" << failureText(std::current_exception());
    }
    if (generation == connectGeneration_ && !sessionId_ && !stopping()) {
        error_ = reason;
        _changed();
    }
}

// Pings every open connection heard from within silenceLimit; a silent master ends the group, any
// other silent connection is closed. Example: a silenceLimit count of 15000000 gives 15000 ms. On
// the master, join requests older than joinRequestLimit are then rejected.
void SessionController::_heartbeat() {
    if (stopping()) {
        return;
    }
    const int64_t silenceLimitMs = seams_.timings.silenceLimit.count() / 1000;
    for (const Connection& c : std::vector<Connection>(connections_)) {
        if (c->ended()) {
            continue;
        }
        if (c->silenceMs() <= silenceLimitMs) {
            c->send("ping");
        } else if (c == masterConnection_) {
            spawn("silent master",
                  _lostMaster(QString::fromUtf8("主控心跳超时，已停止旧播放，请重新建组")));
        } else {
            spawn("close silent connection", c->close(ControlConnection::closeGoingAway));
        }
    }
    if (!isMaster()) {
        return;
    }
    const int64_t now = seams_.monotonicMicros();
    // A copy, since rejectJoin removes entries from pendingJoins_.
    const auto pending = pendingJoins_.entries();
    for (const auto& [id, join] : pending) {
        if (now - join.requestedAtMonotonicUs > seams_.timings.joinRequestLimit.count()) {
            rejectJoin(id, QString::fromUtf8("加入申请已超时，请重新申请"));
        }
    }
}

// Checks the trimmed name and updates this device's record and its member entry. A master sends
// the list at once; a member sends rename to its master, whose members message brings the change
// back.
void SessionController::rename(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > maxDeviceNameChars) {
        _fail(QString::fromUtf8("设备名称应为 1 至 64 个字符"));
        return;
    }
    device_ = device_.copyWith({.name = trimmed});
    if (members_.contains(device_.id())) {
        members_.set(device_.id(), device_);
    }
    if (isMaster()) {
        _broadcastMembers();
    } else if (masterConnection_) {
        Json fields = Json::object();
        fields["sessionId"] = optionalText(sessionId_);
        fields["name"] = utf8(trimmed);
        masterConnection_->send("rename", fields);
    }
    _changed();
}

} // namespace quorel::session
