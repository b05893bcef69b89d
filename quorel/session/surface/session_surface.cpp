/*
 * Turns SessionController state into Qt properties and four keyed list models for the screens.
 * Each change notice from an attached controller, or a hand-built snapshot in tests, goes through
 * apply. apply stores the snapshot, rebuilds rows for members, pending joins, discovered groups
 * and the queue, and applies them by key. It then emits stateChanged and audioStatusChanged only
 * when the matching part changed, followed by applied every time. Property getters read the stored
 * snapshot, except member lookup, which prefers the attached controller.
 */
#include "session/surface/session_surface.h"

#include "session/session_controller.h"

#include <QSet>
#include <map>

namespace quorel::session {

namespace {

using quorel::audio::PlaybackAudioState;
using quorel::audio::PlaybackAudioStatus;

// Gives the text form of an engine state. A value outside the listed cases falls back to "idle".
const char* audioStateName(PlaybackAudioState state) {
    switch (state) {
    case PlaybackAudioState::idle:
        return "idle";
    case PlaybackAudioState::preparing:
        return "preparing";
    case PlaybackAudioState::ready:
        return "ready";
    case PlaybackAudioState::scheduled:
        return "scheduled";
    case PlaybackAudioState::playing:
        return "playing";
    case PlaybackAudioState::completed:
        return "completed";
    case PlaybackAudioState::failed:
        return "failed";
    }
    return "idle";
}

// Decides audioStatusChanged: any field difference, including task id or error text, counts as a
// change.
bool sameStatus(const PlaybackAudioStatus& a, const PlaybackAudioStatus& b) {
    return a.state == b.state && a.bufferedFrames == b.bufferedFrames &&
           a.playedFrames == b.playedFrames && a.totalFrames == b.totalFrames &&
           a.clockOffsetMicros == b.clockOffsetMicros && a.clockRttMicros == b.clockRttMicros &&
           a.error == b.error && a.taskId == b.taskId;
}

// Every scalar the properties show besides the engine status.
bool sameScalars(const SessionSnapshot& a, const SessionSnapshot& b) {
    // Members count only by size here. A change inside a member reaches views through the members
    // model's row signals instead.
    return a.phase == b.phase && a.sessionId == b.sessionId && a.masterId == b.masterId &&
           a.taskId == b.taskId && a.device == b.device &&
           a.takeoverRequesterId == b.takeoverRequesterId &&
           a.awaitingAcceptance == b.awaitingAcceptance &&
           a.masterSelectionRequired == b.masterSelectionRequired &&
           a.focusAttenuation == b.focusAttenuation && a.readyIds == b.readyIds &&
           a.playbackMode == b.playbackMode && a.activePlaybackMode == b.activePlaybackMode &&
           a.queueIndex == b.queueIndex && a.skippedCount == b.skippedCount && a.track == b.track &&
           a.notice == b.notice && a.error == b.error && a.canNextTrack == b.canNextTrack &&
           a.canPreviousTrack == b.canPreviousTrack && a.localAddresses == b.localAddresses &&
           a.serverPort == b.serverPort && a.members.size() == b.members.size();
}

QVariantMap trackMap(const PlayableTrack& t) {
    return {{QStringLiteral("id"), t.id()},
            {QStringLiteral("title"), t.title()},
            {QStringLiteral("durationMs"), static_cast<qlonglong>(t.durationMs())},
            {QStringLiteral("playable"), t.playable()}};
}

} // namespace

// Builds the four models with their role lists. The order of each list is the order of the values
// apply puts in every row. With no controller attached, state comes only from apply.
SessionSurface::SessionSurface(QObject* parent)
    : QObject(parent), members_(std::make_unique<KeyedListModel>(QList<QByteArray>{
                           "memberId", "name", "platform", "address", "port", "volume", "channel",
                           "muted", "isSelf", "isMaster", "ready"})),
      pendingJoins_(std::make_unique<KeyedListModel>(
          QList<QByteArray>{"memberId", "name", "platform", "address"})),
      discoveredGroups_(std::make_unique<KeyedListModel>(
          QList<QByteArray>{"name", "address", "port", "members", "locked"})),
      queue_(std::make_unique<KeyedListModel>(
          QList<QByteArray>{"index", "trackId", "title", "durationMs", "playable", "current"})) {}

SessionSurface::SessionSurface(SessionController& session, QObject* parent)
    : SessionSurface(parent) {
    session_ = &session;
    controllerActions_ = std::make_unique<ControllerActions>(session);
    actions_ = controllerActions_.get();
    connect(&session, &SessionController::changed, this, &SessionSurface::follow);
    // Once the controller is destroyed, actions_ is cleared so it no longer leads to
    // ControllerActions, whose controller reference would then dangle.
    connect(&session, &QObject::destroyed, this, [this] { actions_ = nullptr; });
    // Reads the controller once at construction so the properties and models are filled before the
    // first change notice.
    follow();
}

SessionSurface::~SessionSurface() = default;

void SessionSurface::follow() {
    if (session_) {
        apply(SessionSnapshot::of(*session_));
    }
}

void SessionSurface::apply(const SessionSnapshot& next) {
    // first_ forces both signals on the first apply, so the first snapshot always announces both
    // groups.
    const bool scalars = first_ || !sameScalars(snapshot_, next);
    const bool status = first_ || !sameStatus(snapshot_.audioStatus, next.audioStatus);
    first_ = false;
    snapshot_ = next;

    // A set so each member's ready check is a lookup rather than a scan of readyIds.
    const QSet<QString> ready(next.readyIds.begin(), next.readyIds.end());
    std::vector<KeyedListModel::Row> members;
    for (const DeviceMember& m : next.members) {
        // Values follow the role list from the constructor. memberId repeats the key, isSelf
        // compares with this device's id, and isMaster compares with the optional masterId, which
        // never matches while it is empty.
        members.push_back(
            {m.id(),
             {m.id(), m.name(), m.platform(), m.address(), m.port(), m.volume(),
              QString::fromUtf8(audioChannelName(m.channel())), m.muted(),
              m.id() == next.device.id(), next.masterId == m.id(), ready.contains(m.id())}});
    }
    members_->applyRows(std::move(members));

    std::vector<KeyedListModel::Row> joins;
    for (const JoinRequest& r : next.pendingJoins) {
        const DeviceMember& m = r.member();
        joins.push_back({m.id(), {m.id(), m.name(), m.platform(), m.address()}});
    }
    pendingJoins_->applyRows(std::move(joins));

    std::vector<KeyedListModel::Row> rooms;
    for (const auto& [key, room] : next.rooms) {
        rooms.push_back(
            {key, {room.name(), room.address(), room.port(), room.members(), room.locked()}});
    }
    discoveredGroups_->applyRows(std::move(rooms));

    std::vector<KeyedListModel::Row> queue;
    std::map<QString, int> seen;
    for (size_t i = 0; i < next.queue.size(); ++i) {
        const PlayableTrack& t = next.queue[i];
        // Repeated track ids get a counter suffix so every queue key is unique and applyRows keeps
        // them all. For example, ids a, b, a give keys a, b, a#1.
        const int repeat = seen[t.id()]++;
        const QString key =
            repeat == 0 ? t.id() : t.id() + QLatin1Char('#') + QString::number(repeat);
        const int index = static_cast<int>(i);
        // current is true only for the row at queueIndex, so a queueIndex of -1 marks no row.
        queue.push_back({key,
                         {index, t.id(), t.title(), static_cast<qlonglong>(t.durationMs()),
                          t.playable(), index == next.queueIndex}});
    }
    queue_->applyRows(std::move(queue));

    if (scalars) {
        emit stateChanged();
    }
    if (status) {
        emit audioStatusChanged();
    }
    // Fires after every apply, even when no property changed, once all four models are up to date.
    emit applied();
}

QString SessionSurface::phase() const {
    return QString::fromUtf8(sessionPhaseName(snapshot_.phase));
}

bool SessionSurface::preparing() const {
    // Both the preparing and scheduled phases count as preparing for the screens.
    return snapshot_.phase == SessionPhase::preparing || snapshot_.phase == SessionPhase::scheduled;
}

QVariantMap SessionSurface::memberMap(const DeviceMember& m) {
    return {{QStringLiteral("id"), m.id()},
            {QStringLiteral("name"), m.name()},
            {QStringLiteral("platform"), m.platform()},
            {QStringLiteral("address"), m.address()},
            {QStringLiteral("port"), m.port()},
            {QStringLiteral("volume"), m.volume()},
            {QStringLiteral("channel"), QString::fromUtf8(audioChannelName(m.channel()))},
            {QStringLiteral("muted"), m.muted()}};
}

QVariantMap SessionSurface::device() const {
    return memberMap(snapshot_.device);
}

QVariantMap SessionSurface::track() const {
    return snapshot_.track ? trackMap(*snapshot_.track) : QVariantMap();
}

QString SessionSurface::playbackMode() const {
    return QString::fromUtf8(playbackModeName(snapshot_.playbackMode));
}

QString SessionSurface::activePlaybackMode() const {
    return QString::fromUtf8(playbackModeName(snapshot_.activePlaybackMode));
}

QStringList SessionSurface::readyIds() const {
    return QStringList(snapshot_.readyIds.begin(), snapshot_.readyIds.end());
}

QVariantMap SessionSurface::audioStatus() const {
    const PlaybackAudioStatus& s = snapshot_.audioStatus;
    // A missing task id or error becomes an empty string rather than an absent key.
    return {{QStringLiteral("state"), QString::fromUtf8(audioStateName(s.state))},
            {QStringLiteral("playedFrames"), static_cast<qlonglong>(s.playedFrames)},
            {QStringLiteral("bufferedFrames"), static_cast<qlonglong>(s.bufferedFrames)},
            {QStringLiteral("totalFrames"), static_cast<qlonglong>(s.totalFrames)},
            {QStringLiteral("clockOffsetMicros"), static_cast<qlonglong>(s.clockOffsetMicros)},
            {QStringLiteral("clockRttMicros"), static_cast<qlonglong>(s.clockRttMicros)},
            {QStringLiteral("taskId"), s.taskId ? QString::fromStdString(*s.taskId) : QString()},
            {QStringLiteral("error"), s.error ? QString::fromStdString(*s.error) : QString()}};
}

std::optional<DeviceMember> SessionSurface::member(const QString& id) const {
    // With a controller attached, looks the member up in its live list rather than in the last
    // snapshot; otherwise it uses the snapshot's members. No match gives nullopt.
    if (session_) {
        for (const DeviceMember& m : session_->members()) {
            if (m.id() == id) {
                return m;
            }
        }
        return std::nullopt;
    }
    for (const DeviceMember& m : snapshot_.members) {
        if (m.id() == id) {
            return m;
        }
    }
    return std::nullopt;
}

} // namespace quorel::session
