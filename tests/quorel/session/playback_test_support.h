#pragma once

// For the queue and task suites: tracks, a master written by hand that a real member joins, and
// readers of the messages a hand-written member receives.

#include "session_test_support.h"

#include <string>
#include <vector>

namespace quorel::test {

inline PlayableTrack track(const std::string& id, bool playable = true,
                           const QString& title = QString()) {
    const QString name = title.isEmpty() ? QString::fromStdString("title " + id) : title;
    return PlayableTrack(QString::fromStdString(id), name,
                         playable ? QString::fromStdString("/music/" + id + ".flac") : QString(),
                         1000, playable);
}

inline std::vector<PlayableTrack> tracks(std::initializer_list<std::string> ids) {
    std::vector<PlayableTrack> out;
    for (const std::string& id : ids) {
        // An id starting with "x" is flagged unplayable by the library.
        out.push_back(track(id, id.empty() || id[0] != 'x'));
    }
    return out;
}

inline std::string currentId(SessionController& s) {
    return s.track() ? s.track()->id().toStdString() : std::string();
}

inline std::vector<std::string> queueIds(SessionController& s) {
    std::vector<std::string> out;
    for (const PlayableTrack& t : s.queue()) {
        out.push_back(t.id().toStdString());
    }
    return out;
}

// Types of the messages a hand-written peer received, without the heartbeat.
inline std::vector<std::string> playbackTypes(const RawPeer& peer) {
    std::vector<std::string> out;
    for (const std::string& t : peer.types()) {
        if (t != "pong" && t != "members" && t != "pending" && t != "welcome") {
            out.push_back(t);
        }
    }
    return out;
}

inline std::vector<std::string> keysOf(const Json& message) {
    std::vector<std::string> out;
    for (const auto& [key, value] : message.items()) {
        out.push_back(key);
    }
    return out;
}

// A hand-written member approved into `master`'s group.
inline std::unique_ptr<RawPeer> joinRawMember(Device& master, const std::string& id,
                                              const std::string& name) {
    auto peer = std::make_unique<RawPeer>(master->serverPort());
    if (!peer->open()) {
        return nullptr;
    }
    peer->join(id, name);
    const QString qid = QString::fromStdString(id);
    if (!waitUntil([&] { return master->pendingJoins().size() == 1; })) {
        return nullptr;
    }
    master->approveJoin(qid);
    if (!waitUntil([&] { return peer->has("welcome"); })) {
        return nullptr;
    }
    return peer;
}

// A master written by hand: a real member joins it and it sends whatever the test says.
class HandMaster {
public:
    static constexpr const char* sessionId = "0123456789abcdef0123456789abcdef";
    static constexpr const char* masterId = "hand-master";

    RecordingServer server;

    quint16 port() const { return server.port(); }

    // Joins `member` and welcomes it; true when the member stands by in the group.
    bool admit(Device& member) {
        runTask(member->join(QStringLiteral("127.0.0.1"), port()));
        if (!waitUntil([&] { return !server.connections.empty() && seen("join"); })) {
            return false;
        }
        Json members = Json::array();
        members.push_back(deviceJson(masterId, "主控"));
        members.push_back(member->device().toJson());
        Json fields = Json::object();
        fields["sessionId"] = sessionId;
        fields["masterId"] = masterId;
        fields["masterSelectionRequired"] = false;
        fields["members"] = members;
        fields["playbackMode"] = "sequential";
        link().send("welcome", fields);
        return waitUntil([&] { return member->phase() == SessionPhase::standby; });
    }
    ControlConnection& link() { return *server.connections.back(); }
    // Sends a message of the group; "sessionId" goes first.
    void send(const std::string& type, const Json& fields = Json::object()) {
        Json all = Json::object();
        all["sessionId"] = sessionId;
        for (const auto& [k, v] : fields.items()) {
            all[k] = v;
        }
        link().send(type, all);
    }
    bool seen(const std::string& type) const {
        for (const Json& m : server.messages) {
            if (m["type"] == type) {
                return true;
            }
        }
        return false;
    }
    size_t count(const std::string& type) const {
        size_t n = 0;
        for (const Json& m : server.messages) {
            n += m["type"] == type ? 1 : 0;
        }
        return n;
    }
    bool closed() const { return server.done > 0; }
};

inline Json wireQueue(std::initializer_list<std::string> ids) {
    Json list = Json::array();
    for (const std::string& id : ids) {
        list.push_back(track(id).toWire());
    }
    return list;
}

// The fields of a "reset_task" (or, without "track", a "queue_state") as a master writes them.
inline Json queueFields(const std::string& taskId, int64_t revision, const Json& queue,
                        int64_t index, bool withTrack = true) {
    Json f = Json::object();
    f["taskId"] = taskId.empty() ? Json(nullptr) : Json(taskId);
    if (withTrack) {
        // A bad index still needs some track: the snapshot is refused for the index alone.
        const bool inQueue = index >= 0 && static_cast<size_t>(index) < queue.size();
        f["track"] = inQueue ? queue[static_cast<size_t>(index)] : track("none").toWire();
    }
    f["queueRevision"] = revision;
    f["queue"] = queue;
    f["queueIndex"] = index;
    f["playbackMode"] = "sequential";
    f["activePlaybackMode"] = "sequential";
    f["skippedCount"] = 0;
    return f;
}

} // namespace quorel::test
