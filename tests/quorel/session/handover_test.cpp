// Handing a group to another master between controllers on loopback: takeover requests, the
// move of every device to the new session, the rejoin and its window, bad handovers and tokens,
// and the master confirming itself again.

#include "playback_test_support.h"

#include <gtest/gtest.h>

namespace quorel::test {
namespace {

using quorel::audio::PlaybackAudioState;

// The notice every device shows once a handover has moved it. The new master's notice is compared
// directly; the others' are checked through NoticeLog, because later notices replace it.
const QString switched = QString::fromUtf8("主控已切换，旧播放已清除，等待新主控选择资源");
// The one reason a rejected rejoin carries, whether the token, the session or the device is wrong,
// or the handover window has already used up the token.
const QString spentToken = QString::fromUtf8("主控移交凭证已失效，请重新申请加入");

// Every notice a device showed, in order.
struct NoticeLog {
    // Notices in the order they appeared. A repeat of the latest one is not stored again, but a
    // notice that comes back after a different one is.
    std::vector<QString> notices;
    // Hooks every changed signal of the device's session, so a notice shown only briefly between
    // two waits is still recorded. The connection has no context object and the lambda keeps
    // references to this log and to d, so each log is declared after the device it watches.
    explicit NoticeLog(Device& d) {
        QObject::connect(d.session.get(), &SessionController::changed, [this, &d] {
            const QString n = d.notice();
            if (!n.isEmpty() && (notices.empty() || notices.back() != n)) {
                notices.push_back(n);
            }
        });
    }
    // True if the text appeared at any point, not only as the latest notice.
    bool saw(const QString& text) const {
        return std::find(notices.begin(), notices.end(), text) != notices.end();
    }
};

// Searches the member list as the given device sees it, so the result is that device's view of the
// group.
bool isMember(Device& d, const QString& id) {
    for (const DeviceMember& m : d->members()) {
        if (m.id() == id) {
            return true;
        }
    }
    return false;
}

// `requester` asks, `master` sees the request.
bool request(Device& master, Device& requester) {
    // Success is judged on the master's side: the request counts only once the master holds this
    // requester's id.
    requester->requestTakeover();
    return waitUntil([&] { return master->takeoverRequesterId() == requester->device().id(); });
}

// True once `d` stands by in `master`'s session with its one link to it.
bool rejoined(Device& d, Device& master) {
    // All five conditions must hold at one poll: the same session, the same master id, standby,
    // exactly one connection (so no link to the old master is left), and the master listing d. The
    // 10 s limit leaves room for a full rejoin.
    return waitUntil(
        [&] {
            return d->sessionId() == master->sessionId() &&
                   d->masterId() == master->device().id() && d->phase() == SessionPhase::standby &&
                   d->connectionCount() == 1 && isMember(master, d->device().id());
        },
        std::chrono::milliseconds(10000));
}

// A task that runs on while the test goes on; `done` once it has ended.
struct Running {
    // Set by watch after the wrapped task ends, whether it returned or threw, so a test can poll
    // it while the event loop runs.
    bool done = false;
    // Holds whatever the task threw. Tests check that it is empty instead of rethrowing it.
    std::exception_ptr failure;
    QCoro::Task<> task;
    // The task is wrapped as it is stored. The test never awaits it; done and failure report how
    // it ended.
    explicit Running(QCoro::Task<> t) : task(watch(std::move(t))) {}
    QCoro::Task<> watch(QCoro::Task<> t) {
        try {
            // Catching everything here keeps an exception from escaping a coroutine that nobody
            // awaits.
            co_await std::move(t);
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    }
};

TEST(Handover, ApprovedTakeoverMovesEveryDeviceToTheRequester) {
    MulticastBus bus;
    Device m(bus, "m", u8("主控")), a(bus, "a", u8("客厅")), b(bus, "b", u8("书房")),
        c(bus, "c", u8("厨房"));
    ASSERT_TRUE(formGroup(m, {&a, &b, &c}));
    // Kept to show that the new master opens a fresh session instead of reusing this id.
    const auto oldSession = m->sessionId();
    // Logs for the three devices that move to a; a's own notice is checked directly.
    NoticeLog logM(m), logB(b), logC(c);

    ASSERT_TRUE(request(m, a));
    EXPECT_EQ(a.notice(), u8("已申请接管，等待主控确认"));
    // A second requester is told to wait and does not replace the first; the first asking
    // again changes nothing.
    b->requestTakeover();
    // Only b is told to wait. m keeps a as its requester, which is checked below.
    ASSERT_TRUE(waitUntil([&] { return b.notice() == u8("已有接管申请正在处理"); }));
    a->requestTakeover();
    // There is no state change to wait for, so the loop runs for a fixed 100 ms to let any reply
    // arrive before checking that nothing changed.
    runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(m->takeoverRequesterId(), "a");
    EXPECT_EQ(a.notice(), u8("已申请接管，等待主控确认"));

    runTask(m->approveTakeover());
    for (Device* d : {&m, &b, &c}) {
        // Each of the other three must end up with a single link to a and be listed by a.
        ASSERT_TRUE(rejoined(*d, a)) << d->session->device().id().toStdString();
    }
    EXPECT_NE(a->sessionId(), oldSession);
    // The new id has 32 characters, the same length as the hex ids used in handoverFields below.
    EXPECT_EQ(a->sessionId()->size(), 32);
    EXPECT_TRUE(a->isMaster());
    EXPECT_EQ(a.notice(), switched);
    for (Device* d : {&m, &a, &b, &c}) {
        SCOPED_TRACE(d->session->device().id().toStdString());
        EXPECT_EQ((*d)->phase(), SessionPhase::standby);
        EXPECT_EQ((*d)->masterId(), "a");
        EXPECT_FALSE((*d)->masterSelectionRequired());
        EXPECT_FALSE((*d)->takeoverRequesterId());
        // All four devices, a included, count four members.
        EXPECT_EQ((*d)->members().size(), 4u);
    }
    for (const NoticeLog* log : {&logM, &logB, &logC}) {
        EXPECT_TRUE(log->saw(switched));
    }
    // The old links are gone: the new master holds one link per member, each member one.
    EXPECT_TRUE(waitUntil([&] { return a->connectionCount() == 3; }));
    EXPECT_FALSE(m->isMaster());

    // The new group works: the new master removes a member.
    a->removeMember("c");
    EXPECT_TRUE(waitUntil([&] { return c->phase() == SessionPhase::disconnected; }));
    EXPECT_TRUE(waitUntil([&] { return m->members().size() == 3 && b->members().size() == 3; }));
}

TEST(Handover, RejectedAndWithdrawnRequests) {
    MulticastBus bus;
    Device m(bus, "m", u8("主控")), a(bus, "a", u8("客厅")), b(bus, "b", u8("书房"));
    ASSERT_TRUE(formGroup(m, {&a, &b}));
    const auto session = m->sessionId();

    ASSERT_TRUE(request(m, a));
    // The requester is cleared on m at once, while the notice reaches a over the link afterwards.
    m->rejectTakeover();
    EXPECT_FALSE(m->takeoverRequesterId());
    EXPECT_TRUE(waitUntil([&] { return a.notice() == u8("主控暂未接受接管申请"); }));
    // Declined, it may ask again, and so may another.
    ASSERT_TRUE(request(m, b));

    // A requester that left is no requester: approving sends nothing.
    runTask(b->leave());
    ASSERT_TRUE(waitUntil([&] { return m->members().size() == 2; }));
    EXPECT_FALSE(m->takeoverRequesterId());
    runTask(m->approveTakeover());
    // 200 ms for any handover to show up; none should.
    runFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(m->isMaster());
    EXPECT_EQ(m->sessionId(), session);
    EXPECT_EQ(a->sessionId(), session);
    // a still holds its single link to m.
    EXPECT_EQ(a->connectionCount(), 1u);

    // Nothing on a member or outside a group.
    a->rejectTakeover();
    runTask(a->approveTakeover());
    m->requestTakeover();
    EXPECT_EQ(a->sessionId(), session);
    EXPECT_TRUE(m->isMaster());
}

// One malformed handover: a name for the test instance and a builder that is given the receiving
// device's own JSON.
struct BadHandover {
    const char* name;
    std::function<Json(const Json& own)> fields;
};

// A handover with a fixed 32-character session id and token and the given member list. The new
// master id defaults to "nm", which each case either lists or leaves out.
Json handoverFields(Json members, const std::string& masterId = "nm") {
    Json f = Json::object();
    f["newSessionId"] = "fedcba9876543210fedcba9876543210";
    f["masterId"] = masterId;
    f["token"] = "00112233445566778899aabbccddeeff";
    f["members"] = std::move(members);
    return f;
}

class BadHandovers : public ::testing::TestWithParam<BadHandover> {};

TEST_P(BadHandovers, ChangeNothingAndKeepTheLink) {
    MulticastBus bus;
    Device d(bus, "d", u8("客厅"));
    // HandMaster acts as the master by hand, so the test chooses every message d receives.
    HandMaster master;
    ASSERT_TRUE(master.admit(d));
    const auto before = d->sessionId();

    // The builder gets d's own JSON so that each case can include d, omit it or repeat it.
    master.send("handover", GetParam().fields(d->device().toJson()));
    // A later message still arrives on the same link: the bad one was dropped in order.
    Json probe = Json::object();
    probe["reason"] = "probe";
    master.send("notice", probe);
    ASSERT_TRUE(waitUntil([&] { return d.notice() == u8("probe"); }));
    EXPECT_EQ(d->sessionId(), before);
    EXPECT_EQ(d->masterId(), HandMaster::masterId);
    EXPECT_EQ(d->phase(), SessionPhase::standby);
    EXPECT_EQ(d->connectionCount(), 1u);
    // d neither closed the link nor went off to rejoin somewhere else.
    EXPECT_FALSE(master.closed());
    EXPECT_EQ(master.count("rejoin"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Handover, BadHandovers,
    ::testing::Values(
        BadHandover{"SevenDevices",
                    [](const Json& own) {
                        // nm and d plus five others: seven entries in the list.
                        Json list = Json::array({deviceJson("nm", "新主控"), own});
                        for (int i = 0; i < 5; ++i) {
                            list.push_back(deviceJson("x" + std::to_string(i), "其他"));
                        }
                        return handoverFields(list);
                    }},
        BadHandover{"LacksThisDevice",
                    [](const Json&) {
                        // Only nm and x are listed; the receiving device d is missing.
                        return handoverFields(
                            Json::array({deviceJson("nm", "新主控"), deviceJson("x", "其他")}));
                    }},
        BadHandover{"LacksTheNewMaster",
                    [](const Json& own) {
                        // d is listed, but nm, which handoverFields names as master, is not.
                        return handoverFields(Json::array({deviceJson("x", "其他"), own}));
                    }},
        BadHandover{"DuplicateIds",
                    [](const Json& own) {
                        // d appears twice.
                        return handoverFields(Json::array({deviceJson("nm", "新主控"), own, own}));
                    }},
        BadHandover{"MembersNotAnArray",
                    [](const Json&) {
                        // An object where an array of devices belongs.
                        return handoverFields(Json::object({{"nm", 1}}));
                    }},
        BadHandover{"UnreadableMember",
                    [](const Json& own) {
                        // A plain number among the device entries.
                        return handoverFields(Json::array({deviceJson("nm", "新主控"), own, 5}));
                    }},
        BadHandover{"TokenNotAString",
                    [](const Json& own) {
                        Json f = handoverFields(Json::array({deviceJson("nm", "新主控"), own}));
                        // Every other field is valid; only the token's type is wrong.
                        f["token"] = 7;
                        return f;
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// Rejoins a new master written by hand, with whatever session, token and device it says.
bool rawRejoin(quint16 port, const std::string& sessionId, const std::string& token,
               const std::string& id, Json* answer) {
    // A fresh raw connection to the port, the kind a device opens when it rejoins after a
    // handover.
    RawPeer peer(port);
    if (!peer.open()) {
        return false;
    }
    Json f = Json::object();
    f["sessionId"] = sessionId;
    f["token"] = token;
    f["device"] = deviceJson(id, "手写");
    peer.send("rejoin", f);
    // Gives false on timeout. Otherwise answer holds the reply, and welcome wins if both kinds
    // have arrived.
    if (!waitUntil([&] { return peer.has("welcome") || peer.has("rejected"); })) {
        return false;
    }
    *answer = peer.has("welcome") ? *peer.last("welcome") : *peer.last("rejected");
    return true;
}

TEST(Handover, RejoinsNeedTheSessionTheTokenAndAnAwaitedDevice) {
    MulticastBus bus;
    Device m(bus, "m", u8("主控")), a(bus, "a", u8("客厅"));
    ASSERT_TRUE(formGroup(m, {&a}));
    // raw stays a hand-driven member, so the handover it receives can be read field by field.
    auto raw = joinRawMember(m, "raw", "手写");
    ASSERT_TRUE(raw);
    const auto oldSession = m->sessionId();
    ASSERT_TRUE(request(m, a));
    runTask(m->approveTakeover());
    ASSERT_TRUE(waitUntil([&] { return raw->has("handover"); }));
    const Json handover = *raw->last("handover");
    const std::string session = handover["newSessionId"];
    const std::string token = handover["token"];
    EXPECT_EQ(handover["masterId"], "a");
    // The handover names the session being left as sessionId, next to newSessionId.
    EXPECT_EQ(handover["sessionId"], oldSession->toStdString());
    // m rejoins a by itself, so raw is the only device still awaited when the cases run.
    ASSERT_TRUE(rejoined(m, a));

    struct Case {
        const char* name;
        std::string sessionId, token, id;
    };
    // Each case changes one thing from a valid rejoin: the token, the session, a device not in the
    // list, or a device that is already back (m). All four get the same reason text.
    for (const Case& k : {Case{"wrong token", session, "0123456789abcdef0123456789abcdef", "raw"},
                          Case{"wrong session", "0123456789abcdef0123456789abcdef", token, "raw"},
                          Case{"not awaited", session, token, "stranger"},
                          Case{"already rejoined", session, token, "m"}}) {
        SCOPED_TRACE(k.name);
        Json answer;
        ASSERT_TRUE(rawRejoin(a->serverPort(), k.sessionId, k.token, k.id, &answer));
        EXPECT_EQ(answer["type"], "rejected");
        EXPECT_EQ(answer["reason"], spentToken.toStdString());
    }
    // The awaited device with the right token is welcomed into the new session.
    Json answer;
    // Done inline instead of through rawRejoin so that the welcome itself can be checked.
    RawPeer peer(a->serverPort());
    ASSERT_TRUE(peer.open());
    Json f = Json::object();
    f["sessionId"] = session;
    f["token"] = token;
    f["device"] = deviceJson("raw", "手写");
    peer.send("rejoin", f);
    ASSERT_TRUE(waitUntil([&] { return peer.has("welcome"); }));
    EXPECT_EQ((*peer.last("welcome"))["sessionId"], session);
    // a's list now holds a, m and raw.
    EXPECT_TRUE(waitUntil([&] { return m->members().size() == 3; }));
    // The token is spent once every member is back.
    ASSERT_TRUE(rawRejoin(a->serverPort(), session, token, "raw", &answer));
    EXPECT_EQ(answer["type"], "rejected");
}

TEST(Handover, MemberThatNeverRejoinsIsRemovedAndAWaitingStartFollows) {
    MulticastBus bus;
    session::SessionTimings timings = patientTimings();
    // A 2.5 s window, so raw, which never rejoins, is dropped well inside the 15 s waits below.
    timings.handoverWindow = std::chrono::milliseconds(2500);
    Device m(bus, "m", u8("主控")), a(bus, "a", u8("客厅"), timings);
    ASSERT_TRUE(formGroup(m, {&a}));
    auto raw = joinRawMember(m, "raw", "手写");
    ASSERT_TRUE(raw);
    ASSERT_TRUE(request(m, a));
    runTask(m->approveTakeover());
    ASSERT_TRUE(waitUntil([&] { return raw->has("handover"); }));
    const Json handover = *raw->last("handover");
    ASSERT_TRUE(rejoined(m, a));

    // While `raw` is awaited a start waits; it goes on only once the window removed `raw`.
    NoticeLog logA(a);
    // Records whether raw had left a's members before a ever asked its port to prepare track "a".
    // The order of the two is checked, not only the end state.
    bool removedBeforePrepare = false;
    QObject::connect(a.session.get(), &SessionController::changed, [&] {
        if (!isMember(a, "raw") && a.port.count("prepareMaster a") == 0) {
            removedBeforePrepare = true;
        }
    });
    // Running keeps startPlaylist in flight while the test watches it. The start must stay blocked
    // while raw is awaited.
    Running start(a->startPlaylist(tracks({"a"})));
    EXPECT_FALSE(start.done);
    EXPECT_EQ(a.notice(), u8("正在等待组内设备连接新主控…"));
    ASSERT_TRUE(waitUntil([&] { return !isMember(a, "raw"); }, std::chrono::milliseconds(15000)));
    EXPECT_TRUE(removedBeforePrepare);
    EXPECT_TRUE(logA.saw(u8("部分设备未能连接新主控，已退出")));
    ASSERT_TRUE(waitUntil([&] { return start.done; }, std::chrono::milliseconds(15000)));
    EXPECT_FALSE(start.failure);
    // After the wait, the start prepared exactly once.
    EXPECT_EQ(a.port.count("prepareMaster a"), 1u);
    // m, now a member of the old group's successor, follows the start into scheduled.
    EXPECT_TRUE(waitUntil([&] { return m->phase() == SessionPhase::scheduled; }));

    // The window spent the token.
    Json answer;
    ASSERT_TRUE(
        rawRejoin(a->serverPort(), handover["newSessionId"], handover["token"], "raw", &answer));
    EXPECT_EQ(answer["type"], "rejected");
    EXPECT_EQ(answer["reason"], spentToken.toStdString());
}

// New masters that never take the member back: nobody listens, the device is no master, or it
// never answers.
enum class Unreachable { closedPort, notMaster, silent };

class UnreachableMaster : public ::testing::TestWithParam<Unreachable> {};

TEST_P(UnreachableMaster, MemberLeavesWithNoConnectionLeft) {
    MulticastBus bus;
    session::SessionTimings timings = patientTimings();
    // A 2 s rejoin limit with a 300 ms welcome limit lets the silent case make several attempts
    // before d gives up.
    timings.rejoinLimit = std::chrono::microseconds(2'000'000);
    timings.welcomeLimit = std::chrono::milliseconds(300);
    Device d(bus, "d", u8("客厅"), timings);
    Device lone(bus, "nm", u8("另一台"));
    // This server never answers pings and records what it receives, so rejoin attempts can be
    // counted.
    RecordingServer silent;
    silent.answerPing = false;
    quint16 port = 0;
    switch (GetParam()) {
    case Unreachable::closedPort: {
        // probe listens only inside this block; once it is destroyed nothing listens on that port,
        // so d's connection is refused.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
        break;
    }
    case Unreachable::notMaster:
        // lone listens like a device but leads no session, so it cannot take a rejoin.
        runTask(lone->initialize());
        port = lone->serverPort();
        break;
    case Unreachable::silent:
        port = silent.port();
        break;
    }
    HandMaster master;
    ASSERT_TRUE(master.admit(d));
    // The new master's entry carries the chosen port and the loopback address, so d dials exactly
    // the unreachable target.
    Json newMaster = deviceJson("nm", "新主控", port);
    newMaster["address"] = "127.0.0.1";
    master.send("handover", handoverFields(Json::array({newMaster, d->device().toJson()})));

    // The highest connection count seen while polling. Staying at one or less means d never held
    // the old link and a new one at the same time.
    size_t most = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            most = std::max(most, d->connectionCount());
            return d->phase() == SessionPhase::disconnected;
        },
        std::chrono::milliseconds(20000)));
    EXPECT_EQ(d.error(), u8("无法连接新主控，请重新加入"));
    EXPECT_EQ(d->connectionCount(), 0u);
    EXPECT_LE(most, 1u);
    // The hand master sees its link closed as well.
    EXPECT_TRUE(waitUntil([&] { return master.closed(); }));
    if (GetParam() == Unreachable::silent) {
        // It tried again after each unanswered attempt.
        size_t rejoins = 0;
        for (const Json& message : silent.messages) {
            rejoins += message["type"] == "rejoin" ? 1 : 0;
        }
        // At least two rejoin messages reach the silent server within the 2 s limit.
        EXPECT_GE(rejoins, 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Handover, UnreachableMaster,
                         ::testing::Values(Unreachable::closedPort, Unreachable::notMaster,
                                           Unreachable::silent),
                         [](const auto& info) {
                             switch (info.param) {
                             case Unreachable::closedPort:
                                 return std::string("ClosedPort");
                             case Unreachable::notMaster:
                                 return std::string("NotMaster");
                             case Unreachable::silent:
                                 return std::string("Silent");
                             }
                             // The switch covers all three values; this return only completes the
                             // non-void lambda.
                             return std::string();
                         });

TEST(Handover, WhilePlayingEveryoneStopsAndAFailedStopStillRejoins) {
    MulticastBus bus;
    Device m(bus, "m", u8("主控")), a(bus, "a", u8("客厅")), b(bus, "b", u8("书房"));
    ASSERT_TRUE(formGroup(m, {&a, &b}));
    runTask(m->startPlaylist(tracks({"t1", "t2"})));
    ASSERT_TRUE(waitUntil([&] {
        return a->phase() == SessionPhase::scheduled && b->phase() == SessionPhase::scheduled &&
               m->phase() == SessionPhase::scheduled;
    }));
    const std::string task = m->taskId()->toStdString();
    for (Device* d : {&m, &a, &b}) {
        // Each fake audio port reports playing for the task, which moves its session from
        // scheduled to playing.
        d->port.report(PlaybackAudioState::playing, task);
    }
    ASSERT_TRUE(waitUntil([&] {
        return m->phase() == SessionPhase::playing && a->phase() == SessionPhase::playing &&
               b->phase() == SessionPhase::playing;
    }));
    // From here on b's port fails its stop calls, so the handover meets a failed stop on a member.
    b.port.failStop = true;
    const size_t stopsBefore = b.port.count("stop");

    ASSERT_TRUE(request(m, a));
    runTask(m->approveTakeover());
    for (Device* d : {&m, &b}) {
        ASSERT_TRUE(rejoined(*d, a)) << d->session->device().id().toStdString();
    }
    // b still attempted a stop during the handover.
    EXPECT_GT(b.port.count("stop"), stopsBefore);
    for (Device* d : {&m, &a, &b}) {
        SCOPED_TRACE(d->session->device().id().toStdString());
        EXPECT_EQ((*d)->phase(), SessionPhase::standby);
        // On every device no task, track or queue survives the handover.
        EXPECT_FALSE((*d)->taskId());
        EXPECT_FALSE((*d)->track());
        EXPECT_TRUE((*d)->queue().empty());
        EXPECT_GE(d->port.count("stop"), 1u);
    }
    // The new master plays the group.
    b.port.failStop = false;
    runTask(a->startPlaylist(tracks({"t3"})));
    EXPECT_TRUE(waitUntil([&] {
        return m->phase() == SessionPhase::scheduled && b->phase() == SessionPhase::scheduled;
    }));
    // a prepares as master for the new track exactly once.
    EXPECT_EQ(a.port.count("prepareMaster t3"), 1u);
}

TEST(Handover, SecondHandoverWhileRejoinsAreAwaitedReleasesTheWaitingStart) {
    MulticastBus bus;
    Device m(bus, "m", u8("主控")), a(bus, "a", u8("客厅")), b(bus, "b", u8("书房"));
    ASSERT_TRUE(formGroup(m, {&a, &b}));
    auto raw = joinRawMember(m, "raw", "手写");
    ASSERT_TRUE(raw);
    ASSERT_TRUE(request(m, a));
    runTask(m->approveTakeover());
    ASSERT_TRUE(rejoined(m, a));
    ASSERT_TRUE(rejoined(b, a));

    // `raw` is still awaited: a start on the new master waits.
    Running start(a->startPlaylist(tracks({"a"})));
    runFor(std::chrono::milliseconds(100));
    ASSERT_FALSE(start.done);

    // A second handover, to b, begins before raw is back.
    ASSERT_TRUE(request(a, b));
    runTask(a->approveTakeover());
    // The second handover releases the held start without an error and without a preparing it.
    EXPECT_TRUE(waitUntil([&] { return start.done; }));
    EXPECT_FALSE(start.failure);
    EXPECT_EQ(a.port.count("prepareMaster a"), 0u);
    for (Device* d : {&m, &a}) {
        EXPECT_TRUE(rejoined(*d, b)) << d->session->device().id().toStdString();
    }
    EXPECT_EQ(b.notice(), switched);
    // raw is still listed under b: a device that was awaited but never returned is carried into
    // the second handover's member list.
    EXPECT_TRUE(isMember(b, "raw"));
}

TEST(Handover, ConfirmingTheMasterAgain) {
    MulticastBus bus;
    Device m(bus, "m", u8("主控")), a(bus, "a", u8("客厅"));
    ASSERT_TRUE(formGroup(m, {&a}));
    // This call leaves both m and a requiring a master selection, as the next two checks show.
    runTask(m->endPlayback(u8("主控中断"), true));
    ASSERT_TRUE(waitUntil([&] { return a->masterSelectionRequired(); }));
    ASSERT_TRUE(m->masterSelectionRequired());

    // Nothing while busy, nor on a member.
    SessionControllerProbe::setPhase(*m, SessionPhase::preparing);
    m->confirmMasterSelection();
    // a is a member, so its confirm does nothing.
    a->confirmMasterSelection();
    EXPECT_TRUE(m->masterSelectionRequired());
    SessionControllerProbe::setPhase(*m, SessionPhase::standby);

    // In standby the confirm clears m's flag and error at once, and the selection then reaches a
    // over the link.
    m->confirmMasterSelection();
    EXPECT_FALSE(m->masterSelectionRequired());
    EXPECT_FALSE(m->error());
    EXPECT_EQ(m.notice(), u8("已重新选择本机为主控，等待选择资源"));
    ASSERT_TRUE(waitUntil([&] { return !a->masterSelectionRequired(); }));
    EXPECT_EQ(a.notice(), u8("已重新选择主控，等待选择资源"));

    // A handover clears the flag as well.
    runTask(m->endPlayback(u8("主控中断"), true));
    ASSERT_TRUE(waitUntil([&] { return a->masterSelectionRequired(); }));
    ASSERT_TRUE(request(m, a));
    // The approval clears the flag on both devices without any confirm.
    runTask(m->approveTakeover());
    ASSERT_TRUE(rejoined(m, a));
    EXPECT_FALSE(m->masterSelectionRequired());
    EXPECT_FALSE(a->masterSelectionRequired());
}

TEST(Handover, MemberIgnoresAMasterSelectedOfAnotherMaster) {
    MulticastBus bus;
    Device d(bus, "d", u8("客厅"));
    HandMaster master;
    ASSERT_TRUE(master.admit(d));
    // A stop with no task whose masterSelectionRequired field raises d's flag.
    Json stop = Json::object();
    stop["taskId"] = nullptr;
    stop["reason"] = "停";
    stop["masterSelectionRequired"] = true;
    master.send("stop", stop);
    ASSERT_TRUE(waitUntil([&] { return d->masterSelectionRequired(); }));
    // A master_selected message naming another master id must be ignored.
    Json other = Json::object();
    other["masterId"] = "someone-else";
    master.send("master_selected", other);
    Json own = Json::object();
    own["masterId"] = HandMaster::masterId;
    // Gives the ignored message time to be handled before the check.
    runFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(d->masterSelectionRequired());
    // The message naming d's own master clears the flag.
    master.send("master_selected", own);
    EXPECT_TRUE(waitUntil([&] { return !d->masterSelectionRequired(); }));
    EXPECT_EQ(d.notice(), u8("已重新选择主控，等待选择资源"));
}

} // namespace
} // namespace quorel::test
