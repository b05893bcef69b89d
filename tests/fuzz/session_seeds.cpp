// Seeds of the session target, recorded from real controllers on loopback: what a master sends
// a member (welcome, members, reset_task, prepare, start, queue_state, stop, removed,
// room_closed) and what a member sends its master (join, ready, output, rename, leave, pong).
// Session and task ids become "$S" and "$T", which the target fills in with its own.

#include "session_seeds.h"

#include "playback_test_support.h"

#include <QLoggingCategory>
#include <cstdio>

namespace quorel::fuzzseeds {

namespace {

using namespace quorel::test;

// Replaces every occurrence of each session id with "$S", then each task id with "$T". An empty id
// is skipped, since find would match it at the same position forever.
std::string placeholders(std::string text, const std::vector<std::string>& sessions,
                         const std::vector<std::string>& tasks) {
    const auto replace = [&text](const std::string& from, const char* to) {
        if (from.empty()) {
            return;
        }
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
            text.replace(at, from.size(), to);
        }
    };
    for (const std::string& s : sessions) {
        replace(s, "$S");
    }
    for (const std::string& t : tasks) {
        replace(t, "$T");
    }
    return text;
}

// Each message alone from every starting state, and the whole exchange from the first.
void writeSide(const SeedWriter& write, bool master, const std::vector<std::string>& frames) {
    // The first byte holds the side in bit 0 and a depth from 0 to 3 in bits 1 and 2, so the
    // master side at depth 2 gives 0x05. Each frame gets four seeds named like "master-2-3". The
    // exchange seed joins all frames with newlines after a side byte of depth 0.
    const uint8_t side = master ? 1 : 0;
    std::string all(1, static_cast<char>(side));
    for (size_t i = 0; i < frames.size(); ++i) {
        for (uint8_t depth = 0; depth < 4; ++depth) {
            const std::string seed =
                std::string(1, static_cast<char>(side | (depth << 1))) + frames[i];
            write(std::string(master ? "master-" : "member-") + std::to_string(depth) + "-" +
                      std::to_string(i),
                  seed);
        }
        all += (i == 0 ? "" : "\n") + frames[i];
    }
    write(master ? "master-exchange" : "member-exchange", all);
}

// A real master with two raw members runs a playlist through prepare, start, mode and output
// changes, stop, a removal and its own leave. Each wait makes sure the matching message was
// received before the next step. The recorded frames are the first member's messages except pings,
// plus only "removed" from the other member.
std::vector<std::string> masterMessages() {
    MulticastBus bus;
    Device master(bus, QStringLiteral("fz-seed-master"), QStringLiteral("主控"));
    runTask(master->createRoom());
    auto peer = joinRawMember(master, "fz-member", "Member");
    if (!peer) {
        std::fprintf(stderr, "session seeds: the member was not admitted\n");
        return {};
    }
    auto other = joinRawMember(master, "other", "Other");
    runTask(master->startPlaylist(tracks({"t1", "t2"})));
    waitUntil([&] { return peer->has("prepare"); });
    // Without a task id, no ready is sent and the start is not awaited.
    std::vector<std::string> tasks;
    if (master->taskId()) {
        tasks.push_back(master->taskId()->toStdString());
        const std::string session = master->sessionId()->toStdString();
        for (RawPeer* p : {peer.get(), other.get()}) {
            if (p) {
                p->send("ready", Json{{"sessionId", session}, {"taskId", tasks.back()}});
            }
        }
        waitUntil([&] { return peer->has("start"); });
    }
    master->setPlaybackMode(PlaybackMode::random);
    master->setOutput(AudioChannel::left, true, 0.5, QStringLiteral("fz-member"));
    runTask(master->endPlayback());
    waitUntil([&] { return peer->has("stop"); });
    master->removeMember(QStringLiteral("other"));
    runTask(master->leave());
    waitUntil([&] { return peer->has("room_closed"); });
    if (other) {
        waitUntil([&] { return other->has("removed"); });
    }

    const std::vector<std::string> sessions = {
        master->sessionId().value_or(QString()).toStdString()};
    std::vector<std::string> frames;
    std::vector<RawPeer*> from = {peer.get()};
    if (other) {
        from.push_back(other.get());
    }
    // The most recent session id carried by a message is kept, so later messages without one still
    // have that id replaced. Before the first one arrives it is empty, and placeholders leaves the
    // text alone.
    std::string lastSession;
    for (RawPeer* p : from) {
        for (const Json& m : p->messages()) {
            if (m["type"] == "ping" || (p != peer.get() && m["type"] != "removed")) {
                continue;
            }
            if (m.contains("sessionId") && m["sessionId"].is_string()) {
                lastSession = m["sessionId"].get<std::string>();
            }
            frames.push_back(placeholders(m.dump(), {lastSession}, tasks));
        }
    }
    return frames;
}

// A hand-written master admits a real member and drives it through reset_task and prepare for
// "task-seed", a ping, an output change, a rename and a leave. What the member sent, minus pings,
// becomes the frames, so its pong is kept.
std::vector<std::string> memberMessages() {
    MulticastBus bus;
    HandMaster hand;
    Device member(bus, QStringLiteral("fz-seed-member"), QStringLiteral("Member"));
    if (!hand.admit(member)) {
        std::fprintf(stderr, "session seeds: the hand-written master did not admit the member\n");
        return {};
    }
    hand.send("reset_task", queueFields("task-seed", 1, wireQueue({"t1", "t2"}), 0));
    Json prepare = Json::object();
    prepare["taskId"] = "task-seed";
    prepare["track"] = track("t1").toWire();
    prepare["audioPort"] = 40000;
    prepare["totalFrames"] = 48000;
    hand.send("prepare", prepare);
    waitUntil([&] { return hand.seen("ready"); });
    hand.link().send("ping");
    member->setOutput(AudioChannel::right, false, 0.7);
    member->rename(QStringLiteral("改名"));
    waitUntil([&] { return hand.seen("rename"); });
    runTask(member->leave());
    waitUntil([&] { return hand.seen("leave"); });

    std::vector<std::string> frames;
    for (const Json& m : hand.server.messages) {
        if (m["type"] == "ping") {
            continue;
        }
        frames.push_back(placeholders(m.dump(), {HandMaster::sessionId}, {"task-seed"}));
    }
    return frames;
}

} // namespace

// qtApp is called before any controller is created, and the filter silences debug and warning
// output while recording. Messages a master sent are written with side 0 and member names, and
// those a member sent with side 1 and master names.
void writeSessionSeeds(const SeedWriter& write) {
    qtApp();
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.warning=false"));
    writeSide(write, false, masterMessages());
    writeSide(write, true, memberMessages());
}

} // namespace quorel::fuzzseeds
