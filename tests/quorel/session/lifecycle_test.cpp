// Start and shutdown of the session controller: once each, also when called concurrently,
// every step of shutdown even when one fails, and nothing new after it.

#include "session_test_support.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace quorel;
using namespace quorel::test;

namespace {

// Records how a tracked task ended, so a test can poll for completion without awaiting the task
// itself.
struct Running {
    bool done = false;
    std::exception_ptr failure;
};

// Wraps a task so that any exception lands in state->failure instead of escaping, then marks it
// done; state is a raw pointer, so the Running object and the returned task must outlive the
// wrapped task.
QCoro::Task<> track(QCoro::Task<> task, Running* state) {
    try {
        co_await std::move(task);
    } catch (...) {
        state->failure = std::current_exception();
    }
    // Set after the catch so that done also turns true for a task that threw; a wait on done alone
    // would otherwise never end for a failing task.
    state->done = true;
}

} // namespace

TEST(SessionLifecycle, InitializeRunsOnceAlsoWhenConcurrent) {
    MulticastBus bus;
    Device a(bus, "a", "A");
    Running first, second;
    // Both calls are started before either is awaited, so the second starts while the first is
    // still running; keeping one and two in scope keeps both wrappers alive until they finish.
    auto one = track(a->initialize(), &first);
    auto two = track(a->initialize(), &second);
    ASSERT_TRUE(waitUntil([&] { return first.done && second.done; }));
    EXPECT_FALSE(first.failure);
    EXPECT_FALSE(second.failure);
    const quint16 port = a->serverPort();
    EXPECT_GT(port, 0);
    // A third call after both have finished must change nothing: the same port, and the discovery
    // and status-listener counts below still at one.
    runTask(a->initialize());
    EXPECT_EQ(a->serverPort(), port);
    // One discovery and one status listener show that the concurrent calls shared a single start
    // rather than each doing its own.
    EXPECT_EQ(bus.discoveries, 1);
    EXPECT_EQ(a.port.statusListeners(), 1);
    EXPECT_EQ(a->device().port(), port);
    EXPECT_EQ(a->device().address(), "127.0.0.1");
    EXPECT_EQ(a->device().platform(), "Linux");
}

TEST(SessionLifecycle, TakenPortFallsBackToOneTheSystemChooses) {
    QTcpServer squatter;
    // Holding the default port with a local server forces the controller off it; listen fails if
    // another process already has the port.
    const bool held = squatter.listen(QHostAddress::AnyIPv4, ControlServer::defaultPort);
    QTcpSocket probe;
    if (!held) {
        // Something else holds the port already: the case under test all the same.
        probe.connectToHost(QHostAddress::LocalHost, ControlServer::defaultPort);
        // If the port can be neither taken nor reached, the test cannot tell whether it is really
        // occupied, so it skips.
        if (!probe.waitForConnected(1000)) {
            GTEST_SKIP() << "port 19786 can be neither taken nor reached";
        }
    }
    MulticastBus bus;
    // The last argument asks for the default port, which is now busy.
    Device a(bus, "a", "A", patientTimings(), ControlServer::defaultPort);
    runTask(a->initialize());
    // Any nonzero port other than the requested one proves the fallback, and the device record
    // must advertise that same port.
    EXPECT_NE(a->serverPort(), ControlServer::defaultPort);
    EXPECT_GT(a->serverPort(), 0);
    EXPECT_EQ(a->device().port(), a->serverPort());
}

TEST(SessionLifecycle, MasterShutdownSaysGoodbyeToItsMembers) {
    MulticastBus bus;
    Device master(bus, "m", "Master"), b(bus, "b", "B"), c(bus, "c", "C");
    ASSERT_TRUE(formGroup(master, {&b, &c}));
    // Starts at a phase other than disconnected, so the check below passes only if changed fired
    // again after the final state was set.
    SessionPhase seen = SessionPhase::playing;
    QObject::connect(master.session.get(), &session::SessionController::changed,
                     [&] { seen = master->phase(); });
    runTask(master->shutdown());
    // Listeners heard the final state.
    EXPECT_EQ(seen, SessionPhase::disconnected);
    EXPECT_EQ(master->connectionCount(), 0u);
    EXPECT_EQ(master->serverPort(), 0);
    EXPECT_EQ(master.port.count("dispose"), 1u);
    // Gone at once, sockets and all: the goodbye had already left.
    master.session.reset();
    for (Device* member : {&b, &c}) {
        // Waits for both conditions, the lost session id and a non-empty error, so the error text
        // is read only once it has been set.
        ASSERT_TRUE(waitUntil([&] { return !(*member)->sessionId() && member->error() != ""; }));
        EXPECT_EQ(member->error(), u8("主控已解散播放组"));
        EXPECT_EQ((*member)->phase(), SessionPhase::disconnected);
    }
}

TEST(SessionLifecycle, MemberShutdownLeavesTheGroup) {
    MulticastBus bus;
    Device master(bus, "m", "Master"), b(bus, "b", "Bee");
    ASSERT_TRUE(formGroup(master, {&b}));
    runTask(b->shutdown());
    // The master's list shrinks from two entries to one once b's leave arrives, and the notice
    // names b by its display name.
    ASSERT_TRUE(waitUntil([&] { return master->members().size() == 1; }));
    EXPECT_EQ(master.notice(), u8("Bee 已退出，请检查声道分配"));
}

TEST(SessionLifecycle, ConcurrentShutdownsRunOnce) {
    MulticastBus bus;
    Device master(bus, "m", "Master"), b(bus, "b", "B");
    ASSERT_TRUE(formGroup(master, {&b}));
    // Baseline taken after the group is formed, because forming may already have counted stop
    // calls.
    const size_t stops = master.port.count("stop");
    Running first, second;
    auto one = track(master->shutdown(), &first);
    auto two = track(master->shutdown(), &second);
    ASSERT_TRUE(waitUntil([&] { return first.done && second.done; }));
    EXPECT_FALSE(first.failure);
    EXPECT_FALSE(second.failure);
    EXPECT_EQ(master.port.count("dispose"), 1u);
    // Exactly one more stop and one dispose across two concurrent shutdowns shows that they shared
    // one run.
    EXPECT_EQ(master.port.count("stop"), stops + 1);
    // A later sequential shutdown adds no second dispose either.
    runTask(master->shutdown());
    EXPECT_EQ(master.port.count("dispose"), 1u);
}

// Each failing step is reported, and every later step still runs.
TEST(SessionLifecycle, ShutdownRunsEveryStepWhenOneFails) {
    // Each case makes one step fail and gives the text shutdown must rethrow; only the release
    // failure carries a type prefix.
    struct Case {
        const char* name;
        bool failRelease;
        bool failStop;
        bool failDispose;
        const char* reported;
    };
    const Case cases[] = {
        {"release", true, false, false, "StateError: release failed"},
        {"stop", false, true, false, "stop failed"},
        {"dispose", false, false, true, "dispose failed"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MulticastBus bus;
        Device master(bus, "m", "Master"), b(bus, "b", "B");
        ASSERT_TRUE(formGroup(master, {&b}));
        master.focus.failRelease = k.failRelease;
        master.port.failStop = k.failStop;
        master.port.failDispose = k.failDispose;
        std::string reported;
        // If shutdown returns without throwing, reported stays empty and the comparison fails.
        try {
            runTask(master->shutdown());
        } catch (const std::exception& e) {
            reported = e.what();
        }
        EXPECT_EQ(reported, k.reported);
        // The member still gets the disband message, so the goodbye is sent whichever step fails.
        ASSERT_TRUE(waitUntil([&] { return b.error() == u8("主控已解散播放组"); }));
        EXPECT_EQ(master.port.count("dispose"), 1u);
        EXPECT_EQ(master->connectionCount(), 0u);
        EXPECT_EQ(master->serverPort(), 0);
        EXPECT_TRUE(master->isShutDown());
        // The keep-awake request is given back even though the release failed.
        EXPECT_EQ(master.focus.calls.back(), "active:false");
    }
}

TEST(SessionLifecycle, NothingStartsAfterShutdown) {
    MulticastBus bus;
    Device a(bus, "a", "A"), b(bus, "b", "B");
    runTask(a->initialize());
    runTask(b->createRoom());
    const quint16 oldPort = a->serverPort();
    runTask(a->shutdown());
    // Snapshot of the change count; none of the calls below may move it.
    const int changes = a.changes;
    // Every call from here on comes after shutdown and must start nothing: no room, no join, no
    // output or name change, no discovery restart, no new start.
    runTask(a->createRoom());
    runTask(a->join(QStringLiteral("127.0.0.1"), b->serverPort()));
    a->setOutput(AudioChannel::left, true, 0.5);
    a->rename(QStringLiteral("Later"));
    runTask(a->restartDiscovery());
    runTask(a->initialize());
    EXPECT_FALSE(a->sessionId());
    EXPECT_FALSE(a->awaitingAcceptance());
    EXPECT_EQ(a->device().channel(), AudioChannel::stereo);
    EXPECT_EQ(a.changes, changes);
    EXPECT_EQ(a->serverPort(), 0);
    // a's join attempt must not have reached b as a pending request.
    EXPECT_TRUE(b->pendingJoins().empty());
    // The old port takes no connection any more.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, oldPort);
    // Waits up to two seconds for a connect that must not succeed.
    EXPECT_FALSE(client.waitForConnected(2000));
}

TEST(SessionLifecycle, ShutdownAbortsAConnectInFlight) {
    // Accepts TCP but never answers the upgrade: a connect here waits for its time-out.
    QTcpServer silent;
    // Port 0 lets the system pick a free port.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    MulticastBus bus;
    Device a(bus, "a", "A");
    runTask(a->initialize());
    Running joining;
    auto attempt = track(a->join(QStringLiteral("127.0.0.1"), silent.serverPort()), &joining);
    // Shuts down only once the join is really waiting on the silent server, so that the abort hits
    // a connect in progress.
    ASSERT_TRUE(waitUntil([&] { return a->awaitingAcceptance(); }));
    runTask(a->shutdown());
    // Given up by the abort, not by the 5-second limit: a few turns of the loop suffice.
    for (int i = 0; i < 50 && !joining.done; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(joining.done);
    // The aborted join ends without an exception and sets no error.
    EXPECT_FALSE(joining.failure);
    EXPECT_FALSE(a->awaitingAcceptance());
    EXPECT_FALSE(a->error());
}

TEST(SessionLifecycle, ClearNoticeClearsBothAndNotifiesOnce) {
    MulticastBus bus;
    Device a(bus, "a", "A");
    runTask(a->createRoom());
    a->rename(QString());
    // The checks below rely on createRoom followed by an empty rename leaving both an error and a
    // notice set.
    ASSERT_TRUE(a->error());
    ASSERT_TRUE(a->notice());
    const int changes = a.changes;
    a->clearNotice();
    EXPECT_FALSE(a->notice());
    EXPECT_FALSE(a->error());
    // Clearing both fields emits exactly one change, not one per field.
    EXPECT_EQ(a.changes, changes + 1);
}

TEST(SessionLifecycle, SessionIdsAre32LowerCaseHexDigitsAndFresh) {
    MulticastBus bus;
    Device a(bus, "a", "A");
    // The anchors require exactly 32 characters, all of them lower-case hex digits.
    const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    runTask(a->createRoom());
    const QString first = a->sessionId().value_or(QString());
    EXPECT_TRUE(hex.match(first).hasMatch()) << first.toStdString();
    EXPECT_TRUE(a->isMaster());
    // Leaving resets master status and masterId; the next createRoom must then produce a different
    // id.
    runTask(a->leave());
    EXPECT_FALSE(a->isMaster());
    EXPECT_EQ(a->masterId(), std::nullopt);
    runTask(a->createRoom());
    const QString second = a->sessionId().value_or(QString());
    EXPECT_TRUE(hex.match(second).hasMatch());
    EXPECT_NE(first, second);
}

// A listener that throws does not stop the change from being signalled to the others.
TEST(SessionLifecycle, ChangedSurvivesAThrowingListener) {
    MulticastBus bus;
    Device a(bus, "a", "A");
    // This listener throws on every emission, yet createRoom must not throw and the fixture's own
    // change count must still rise.
    QObject::connect(a.session.get(), &session::SessionController::changed,
                     [] { throw std::runtime_error("listener"); });
    const int changes = a.changes;
    EXPECT_NO_THROW(runTask(a->createRoom()));
    EXPECT_GT(a.changes, changes);
    EXPECT_TRUE(a->sessionId());
}
