// Every message type a master sends, well formed and mutated, from a master written by hand to
// a real member over loopback, with a fixed seed. After each message the member must be
// consistent, and its link must have ended only where the code means it to: the master's own
// goodbye, a message it could not read (the link closes as a policy violation and the member
// reports the lost master), or an interruption it reports. A message for another session
// changes nothing at all.

#include "playback_test_support.h"

#include <QWebSocket>
#include <gtest/gtest.h>
#include <map>
#include <random>

using namespace quorel;
using namespace quorel::test;
using namespace std::chrono_literals;

namespace {

const QString lostMasterText = QString::fromUtf8("主控连接已断开，播放已停止，请重新建组");
const QString interruptedPrefix = QString::fromUtf8("本机已停止并退出：");
const QString removedFromListText = QString::fromUtf8("本机已被移出播放组");

// Long limits: only the messages decide here, never a timer on a slow machine.
session::SessionTimings calmTimings() {
    session::SessionTimings t;
    t.heartbeatInterval = 100ms;
    t.silenceLimit = std::chrono::microseconds(120'000'000);
    t.prepareLimit = std::chrono::milliseconds(600'000);
    return t;
}

// Everything a user or the master can observe of the member.
struct Observed {
    SessionPhase phase;
    std::optional<QString> sessionId, masterId, taskId, notice, error;
    std::vector<std::string> members, queue, ready;
    int queueIndex;
    bool masterSelectionRequired;
    PlaybackMode mode;
    bool operator==(const Observed&) const = default;

    static Observed of(SessionController& s) {
        Observed o{s.phase(),
                   s.sessionId(),
                   s.masterId(),
                   s.taskId(),
                   s.notice(),
                   s.error(),
                   {},
                   queueIds(s),
                   {},
                   s.queueIndex(),
                   s.masterSelectionRequired(),
                   s.playbackMode()};
        for (const DeviceMember& m : s.members()) {
            o.members.push_back(m.toJson().dump());
        }
        for (const QString& id : s.readyIds()) {
            o.ready.push_back(id.toStdString());
        }
        return o;
    }
};

// The member's state holds together, whatever it was sent.
void expectConsistent(SessionController& s) {
    EXPECT_LE(s.members().size(), SessionController::maxMembers);
    EXPECT_EQ(s.phase() == SessionPhase::disconnected, !s.sessionId().has_value());
    if (s.sessionId()) {
        bool self = false;
        for (const DeviceMember& m : s.members()) {
            self = self || m.id() == s.device().id();
        }
        EXPECT_TRUE(self) << "a member of a group is missing from its own member list";
        EXPECT_TRUE(s.masterId().has_value());
        EXPECT_FALSE(s.isMaster());
    } else {
        EXPECT_TRUE(s.members().empty());
    }
    if (isBusy(s.phase())) {
        EXPECT_TRUE(s.taskId() && s.track()) << "busy without a task";
    }
    const int length = static_cast<int>(s.queue().size());
    if (length == 0) {
        EXPECT_EQ(s.queueIndex(), -1);
    } else {
        EXPECT_GE(s.queueIndex(), 0);
        EXPECT_LT(s.queueIndex(), length);
    }
}

class Generator {
public:
    explicit Generator(uint32_t seed) : rng_(seed) {}

    int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

    Json anyValue(int depth = 0) {
        switch (pick(depth > 1 ? 7 : 9)) {
        case 0:
            return nullptr;
        case 1:
            return pick(2) == 0;
        case 2:
            return static_cast<int64_t>(rng_()) - (1ll << 31);
        case 3:
            return static_cast<double>(rng_()) / 7.0;
        case 4:
            return std::string(static_cast<size_t>(pick(3) * 40), 'x');
        case 5:
            return "$";
        case 6: {
            static const int64_t extremes[] = {
                -1, 0, 1, 65535, 65536, INT32_MAX, int64_t{1} << 53, INT64_MAX, INT64_MIN};
            return extremes[pick(9)];
        }
        case 7: {
            Json a = Json::array();
            for (int i = pick(4); i > 0; --i) {
                a.push_back(anyValue(depth + 1));
            }
            return a;
        }
        default: {
            Json o = Json::object();
            for (int i = pick(3); i > 0; --i) {
                o["k" + std::to_string(pick(5))] = anyValue(depth + 1);
            }
            return o;
        }
        }
    }

    // A member list that is wrong in one way.
    Json badMembers(const Json& good) {
        Json list = good;
        switch (pick(5)) {
        case 0:
            return Json::array();
        case 1: // seven devices
            while (list.size() < 7) {
                list.push_back(deviceJson("extra" + std::to_string(list.size()), "Extra"));
            }
            return list;
        case 2: // a duplicate
            list.push_back(list[0]);
            return list;
        case 3: // an entry of the wrong shape
            list[static_cast<size_t>(pick(static_cast<int>(list.size())))] = anyValue();
            return list;
        default:
            return anyValue();
        }
    }

    std::mt19937 rng_;
};

struct Script {
    HandMaster hand;
    MulticastBus bus;
    Device member{bus, QStringLiteral("fz-member"), QStringLiteral("Member"), calmTimings()};
    int64_t revision = 1;
    int taskCounter = 0;

    Json membersList(bool withOther) {
        Json list = Json::array();
        list.push_back(deviceJson(HandMaster::masterId, "主控"));
        list.push_back(member->device().toJson());
        if (withOther) {
            list.push_back(deviceJson("other", "Other"));
        }
        return list;
    }

    // Joins the member (again) over a new link and welcomes it.
    bool admit() {
        const size_t links = hand.server.connections.size();
        const size_t joins = hand.count("join");
        runTask(member->join(QStringLiteral("127.0.0.1"), hand.port()));
        if (!waitUntil([&] {
                return hand.server.connections.size() > links && hand.count("join") > joins;
            })) {
            return false;
        }
        Json f = Json::object();
        f["sessionId"] = HandMaster::sessionId;
        f["masterId"] = HandMaster::masterId;
        f["masterSelectionRequired"] = false;
        f["members"] = membersList(true);
        f["playbackMode"] = "sequential";
        hand.link().send("welcome", f);
        return waitUntil([&] { return member->phase() == SessionPhase::standby; });
    }

    // Waits until the member has handled everything sent so far: it answers a ping on the same
    // link, or the link ends. True when the link is still open.
    bool settle() {
        const size_t pongs = hand.count("pong");
        const int ended = hand.server.done;
        hand.link().send("ping");
        EXPECT_TRUE(waitUntil(
            [&] { return hand.count("pong") > pongs || hand.server.done > ended; }, 10000ms));
        // Work the message started (a preparation, a leave) runs to its end.
        EXPECT_TRUE(waitUntil([&] { return SessionControllerProbe::running(*member.session) == 0; },
                              10000ms));
        return hand.server.done == ended;
    }
};

} // namespace

TEST(MemberFuzz, EveryMasterMessageWellFormedAndMutated) {
    Script s;
    ASSERT_TRUE(s.admit());
    Generator gen(20261216);

    enum class Kind { plain, foreignSession, mutated, unreadable };
    static const char* const types[] = {"welcome", "members", "notice", "queue_state", "reset_task",
                                        "prepare", "start", "stop", "ping", "pong", "pending",
                                        "master_selected", "handover", "no_such_type",
                                        // The master's goodbyes: the member leaves the group.
                                        "rejected", "removed", "room_closed"};
    constexpr int typeCount = sizeof(types) / sizeof(types[0]);
    std::map<std::string, int> left;
    int readmitted = 0;

    for (int round = 0; round < 340; ++round) {
        const std::string type = types[round % typeCount];
        const bool goodbye = type == "rejected" || type == "removed" || type == "room_closed";
        SCOPED_TRACE("round " + std::to_string(round) + ", " + type);
        if (s.member->phase() == SessionPhase::disconnected) {
            ASSERT_TRUE(s.admit());
            ++readmitted;
        }

        // The message as a master writes it in the member's present state.
        const std::string task = s.member->taskId().value_or(QString()).toStdString();
        Json f = Json::object();
        f["sessionId"] = HandMaster::sessionId;
        if (type == "welcome") {
            f["masterId"] = HandMaster::masterId;
            f["masterSelectionRequired"] = gen.pick(4) == 0;
            f["members"] = s.membersList(gen.pick(2) == 0);
            f["playbackMode"] = gen.pick(2) == 0 ? "sequential" : "random";
        } else if (type == "members") {
            f["members"] = s.membersList(gen.pick(2) == 0);
            f["readyIds"] = Json::array({HandMaster::masterId});
        } else if (type == "notice" || goodbye) {
            f["reason"] = "说明 " + std::to_string(round);
            if (type == "rejected") {
                f.erase("sessionId");
            }
        } else if (type == "queue_state" || type == "reset_task") {
            const std::string next =
                type == "reset_task" ? "task-" + std::to_string(++s.taskCounter) : task;
            const Json queue = gen.pick(3) == 0 ? wireQueue({"t1"}) : wireQueue({"t1", "t2", "t3"});
            const int64_t index = gen.pick(static_cast<int>(queue.size()));
            Json q = queueFields(next, ++s.revision, queue, index, type == "reset_task");
            for (const auto& [k, v] : q.items()) {
                f[k] = v;
            }
        } else if (type == "prepare") {
            f["taskId"] = task;
            f["track"] = track("t1").toWire();
            f["audioPort"] = 40000;
            f["totalFrames"] = 48000;
        } else if (type == "start") {
            f["taskId"] = task;
            f["startTimeUs"] = 2'500'000;
        } else if (type == "stop") {
            f["taskId"] = task.empty() ? Json(nullptr) : Json(task);
            f["reason"] = "停止";
            f["masterSelectionRequired"] = gen.pick(4) == 0;
        } else if (type == "master_selected") {
            f["masterId"] = HandMaster::masterId;
        } else if (type == "handover") {
            // Only malformed ones: a well-formed handover moves the member to another master.
            f["newSessionId"] = "fedcba9876543210fedcba9876543210";
            f["masterId"] = "other";
            f["token"] = "token";
            f["members"] = gen.badMembers(s.membersList(true));
        } else if (type == "ping" || type == "pong" || type == "pending") {
            f = Json::object();
        }

        Kind kind = Kind::plain;
        const int draw = gen.pick(10);
        if (goodbye || type == "ping" || type == "pong" || type == "pending") {
            kind = draw < 3 ? Kind::unreadable : Kind::plain;
        } else if (draw < 2) {
            kind = Kind::foreignSession;
        } else if (draw < 7) {
            kind = Kind::mutated;
        } else if (draw < 8) {
            kind = Kind::unreadable;
        }
        if (type == "handover" && kind == Kind::plain) {
            kind = Kind::mutated; // it is malformed already
        }

        QByteArray text;
        if (kind == Kind::foreignSession) {
            f["sessionId"] = gen.pick(3) == 0 ? Json(nullptr) : Json("another-session");
        } else if (kind == Kind::mutated) {
            std::vector<std::string> keys;
            for (const auto& [k, v] : f.items()) {
                if (k != "sessionId") {
                    keys.push_back(k);
                }
            }
            for (int n = 1 + gen.pick(2); n > 0 && !keys.empty(); --n) {
                const std::string& key =
                    keys[static_cast<size_t>(gen.pick(static_cast<int>(keys.size())))];
                switch (gen.pick(4)) {
                case 0:
                    f.erase(key);
                    break;
                case 1:
                    f[key] =
                        key == "members" ? gen.badMembers(s.membersList(true)) : gen.anyValue();
                    break;
                case 2:
                    f[key] = gen.anyValue();
                    break;
                default:
                    f["extra" + std::to_string(gen.pick(3))] = gen.anyValue();
                }
            }
        }
        Json message = Json::object();
        message["v"] = 1;
        message["type"] = type;
        for (const auto& [k, v] : f.items()) {
            message[k] = v;
        }
        text = QByteArray::fromStdString(message.dump());
        if (kind == Kind::unreadable) {
            switch (gen.pick(3)) {
            case 0:
                text.truncate(gen.pick(static_cast<int>(text.size())));
                break;
            case 1:
                text = "{\"v\":2,\"type\":\"" + QByteArray::fromStdString(type) + "\"}";
                break;
            default:
                text.prepend("[");
            }
        }

        const Observed before = Observed::of(*s.member);
        s.hand.link().findChild<QWebSocket*>()->sendTextMessage(QString::fromUtf8(text));
        const bool open = s.settle();
        SessionController& m = *s.member;
        expectConsistent(m);

        switch (kind) {
        case Kind::unreadable:
            // The link refuses the frame and closes; the member reports its lost master.
            EXPECT_FALSE(open);
            EXPECT_EQ(m.phase(), SessionPhase::disconnected);
            EXPECT_EQ(m.error().value_or(QString()), lostMasterText);
            break;
        case Kind::foreignSession:
            EXPECT_TRUE(open);
            EXPECT_TRUE(Observed::of(m) == before) << "a message for another session changed state";
            break;
        case Kind::plain:
            if (goodbye) {
                EXPECT_EQ(m.phase(), SessionPhase::disconnected);
                EXPECT_EQ(m.error().value_or(QString()), QString::fromStdString(f["reason"]));
            } else {
                EXPECT_TRUE(open) << "a well-formed message ended the link";
                EXPECT_NE(m.phase(), SessionPhase::disconnected);
            }
            break;
        case Kind::mutated:
            if (type == "handover") {
                // A malformed handover is ignored and the link stays.
                EXPECT_TRUE(open);
                EXPECT_TRUE(Observed::of(m) == before) << "a malformed handover changed state";
            } else if (m.phase() == SessionPhase::disconnected) {
                // Left for a reason it reports: what it could not read, an interruption, or a
                // member list without it.
                const QString said = m.error().value_or(m.notice().value_or(QString()));
                EXPECT_TRUE(said == lostMasterText || said.startsWith(interruptedPrefix) ||
                            m.notice() == removedFromListText)
                    << said.toStdString();
                ++left[type];
            } else {
                EXPECT_TRUE(open) << "the link ended but the member stays in the group";
            }
            break;
        }
        if (HasFailure()) {
            ADD_FAILURE() << "message: " << text.toStdString();
            break;
        }
    }
    for (const auto& [type, count] : left) {
        RecordProperty("left after mutated " + type, count);
    }
    RecordProperty("readmitted", readmitted);
    // Still a member that answers, with a link that works.
    if (s.member->phase() == SessionPhase::disconnected) {
        ASSERT_TRUE(s.admit());
    }
    EXPECT_TRUE(s.settle());
    EXPECT_EQ(s.member->connectionCount(), 1u);
}

namespace {

// How the next master answers the member's rejoin attempts.
enum class Answer {
    welcome,           // at once
    refuseThenWelcome, // "rejected" first, welcome on the next attempt
    silentThenWelcome, // nothing first (the attempt times out), welcome on the next
    closeThenWelcome,  // closes the first link, welcome on the next
    alwaysRefuse,      // the member gives up
    neverAnswer,       // the member gives up
};
constexpr int answerCount = 6;

const QString unreachableText = QString::fromUtf8("无法连接新主控，请重新加入");

// Short rejoin limits so that a member giving up costs little; messages still decide.
session::SessionTimings handoverTimings() {
    session::SessionTimings t = calmTimings();
    t.welcomeLimit = 300ms;
    t.rejoinPause = 50ms;
    t.rejoinLimit = std::chrono::microseconds(1'200'000);
    return t;
}

std::string hexId(Generator& gen) {
    static const char digits[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 32; ++i) {
        id += digits[gen.pick(16)];
    }
    return id;
}

} // namespace

// Well-formed handovers from a master written by hand: random member lists (two to six devices,
// in any order, the old master in them or not), ids, tokens and extra keys, and a next master
// that welcomes, refuses, stays silent or closes. The member either rejoins the next master with
// the token (one link, the old one gone) or gives up with the text it owes, holding no link.
TEST(MemberFuzz, WellFormedHandoversToMastersThatAnswerInEveryWay) {
    MulticastBus bus;
    Device member{bus, QStringLiteral("fz-member"), QStringLiteral("Member"), handoverTimings()};
    Generator gen(20261217);
    auto current = std::make_unique<RecordingServer>();
    std::string currentSession = HandMaster::sessionId, currentMaster = HandMaster::masterId;

    // Joins the member to `current` under `currentSession` and welcomes it.
    const auto admit = [&] {
        const size_t joins = current->messages.size();
        runTask(member->join(QStringLiteral("127.0.0.1"), current->port()));
        if (!waitUntil([&] {
                return !current->connections.empty() && current->messages.size() > joins;
            })) {
            return false;
        }
        Json list = Json::array({deviceJson(currentMaster, "主控"), member->device().toJson()});
        Json f = Json::object();
        f["sessionId"] = currentSession;
        f["masterId"] = currentMaster;
        f["masterSelectionRequired"] = false;
        f["members"] = list;
        f["playbackMode"] = "sequential";
        current->connections.back()->send("welcome", f);
        return waitUntil([&] { return member->phase() == SessionPhase::standby; });
    };
    ASSERT_TRUE(admit());

    for (int round = 0; round < 2 * answerCount; ++round) {
        const Answer answer = static_cast<Answer>(round % answerCount);
        SCOPED_TRACE("round " + std::to_string(round) + ", answer " +
                     std::to_string(round % answerCount));
        auto next = std::make_unique<RecordingServer>();
        const std::string nextId = "next-" + std::to_string(round);
        const std::string newSession = hexId(gen), token = hexId(gen);

        // The list: this device and the next master always, the old master often, others up
        // to six in all, in a random order.
        std::vector<Json> entries{member->device().toJson(),
                                  deviceJson(nextId, "新主控", next->port())};
        entries[1]["address"] = "127.0.0.1";
        if (gen.pick(3) != 0) {
            entries.push_back(deviceJson(currentMaster, "旧主控"));
        }
        for (int extra = gen.pick(7 - static_cast<int>(entries.size())); extra > 0; --extra) {
            entries.push_back(deviceJson("other-" + std::to_string(entries.size()), "其他"));
        }
        std::shuffle(entries.begin(), entries.end(), gen.rng_);
        Json list = Json::array();
        for (const Json& e : entries) {
            list.push_back(e);
        }
        Json f = Json::object();
        f["sessionId"] = currentSession;
        f["newSessionId"] = newSession;
        f["masterId"] = nextId;
        f["token"] = token;
        f["members"] = list;
        if (gen.pick(2) == 0) {
            f["extra" + std::to_string(gen.pick(3))] = gen.anyValue();
        }

        const int oldEnded = current->done;
        ControlConnection& oldLink = *current->connections.back();
        oldLink.send("handover", f);

        // The next master answers each rejoin as drawn; the member never holds two links.
        size_t answered = 0;
        size_t mostLinks = 0;
        const auto rejoins = [&] {
            std::vector<Json> out;
            for (const Json& m : next->messages) {
                if (m["type"] == "rejoin") {
                    out.push_back(m);
                }
            }
            return out;
        };
        const auto settled = [&] {
            mostLinks = std::max(mostLinks, member->connectionCount());
            const std::vector<Json> seen = rejoins();
            while (answered < seen.size()) {
                ControlConnection& link = *next->connections.back();
                const bool first = answered == 0;
                ++answered;
                const bool welcome =
                    answer == Answer::welcome || (!first && (answer == Answer::refuseThenWelcome ||
                                                             answer == Answer::silentThenWelcome ||
                                                             answer == Answer::closeThenWelcome));
                if (welcome) {
                    Json w = Json::object();
                    w["sessionId"] = newSession;
                    w["masterId"] = nextId;
                    w["masterSelectionRequired"] = false;
                    w["members"] = list;
                    w["playbackMode"] = gen.pick(2) == 0 ? "sequential" : "random";
                    link.send("welcome", w);
                } else if (answer == Answer::refuseThenWelcome || answer == Answer::alwaysRefuse) {
                    Json r = Json::object();
                    r["reason"] = "主控移交凭证已失效，请重新申请加入";
                    link.send("rejected", r);
                } else if (answer == Answer::closeThenWelcome) {
                    runTask(link.close());
                }
            }
            // The rejoin loop has ended: welcomed, or given up.
            return !seen.empty() && SessionControllerProbe::running(*member.session) == 0;
        };
        ASSERT_TRUE(waitUntil(settled, 15000ms)) << f.dump();
        expectConsistent(*member);
        EXPECT_LE(mostLinks, 1u) << "two links at once during the rejoin";

        // Every attempt carried the new session, the token and this device.
        const std::vector<Json> seen = rejoins();
        ASSERT_FALSE(seen.empty()) << "the member never tried the next master";
        for (const Json& r : seen) {
            EXPECT_EQ(r.value("sessionId", Json()), newSession);
            EXPECT_EQ(r.value("token", Json()), token);
            EXPECT_EQ(r["device"].value("id", Json()), member->device().id().toStdString());
        }
        // The old master's link is gone either way.
        EXPECT_TRUE(waitUntil([&] { return current->done > oldEnded; }));

        if (answer == Answer::alwaysRefuse || answer == Answer::neverAnswer) {
            EXPECT_EQ(member->phase(), SessionPhase::disconnected);
            EXPECT_EQ(member->error().value_or(QString()), unreachableText);
            EXPECT_EQ(member->connectionCount(), 0u);
            if (answer == Answer::alwaysRefuse) {
                EXPECT_GE(seen.size(), 2u) << "no retry after a refusal";
            }
            // Back into a group under a fresh master for the next round.
            current = std::make_unique<RecordingServer>();
            currentSession = HandMaster::sessionId;
            currentMaster = HandMaster::masterId;
            ASSERT_TRUE(admit());
        } else {
            EXPECT_EQ(member->sessionId().value_or(QString()), QString::fromStdString(newSession));
            EXPECT_EQ(member->masterId().value_or(QString()), QString::fromStdString(nextId));
            EXPECT_EQ(member->members().size(), entries.size());
            EXPECT_EQ(member->notice().value_or(QString()),
                      QString::fromUtf8("已连接，等待主控选择资源"));
            EXPECT_EQ(member->connectionCount(), 1u);
            // The first answer was no welcome: there was another attempt.
            EXPECT_GE(seen.size(), answer == Answer::welcome ? 1u : 2u);
            current = std::move(next);
            currentSession = newSession;
            currentMaster = nextId;
        }
        if (HasFailure()) {
            ADD_FAILURE() << "handover: " << f.dump();
            break;
        }
    }
    // Still a member that answers on its one link.
    const size_t pongs = current->messages.size();
    current->connections.back()->send("ping");
    EXPECT_TRUE(waitUntil([&] { return current->messages.size() > pongs; }));
    EXPECT_EQ(member->connectionCount(), 1u);
}
