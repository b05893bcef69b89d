/*
 * Drives SessionSurface from real controllers on a shared MulticastBus, or from hand-built
 * snapshots, and checks that its list models change row by row. A ModelRecorder is attached to a
 * model at the point from which its counts should run, so each tally covers only the step under
 * test. column() reads one role from every row so a whole list can be compared at once. The tests
 * cover group membership, status-only engine updates, repeated discovery of one room and a surface
 * with no controller. Updates that arrive through the event loop are awaited with waitUntil before
 * they are asserted.
 */
#include "model_recorder.h"
#include "playback_test_support.h"
#include "session/surface/session_surface.h"

#include <gtest/gtest.h>

namespace quorel::session {
namespace {

using namespace quorel::test;
using quorel::audio::PlaybackAudioState;

// Reads one role from every row in order and turns each value into a string; a row without the
// role yields an empty string, so a missing role fails the whole-list comparison.
std::vector<QString> column(const KeyedListModel& model, const char* role) {
    std::vector<QString> out;
    for (int i = 0; i < model.count(); ++i) {
        out.push_back(model.get(i).value(QString::fromUtf8(role)).toString());
    }
    return out;
}

// Two surfaces watch the same group, one from the master and one from the member; the recorder
// starts before the group forms, so the reset checks cover both forming the group and the leave.
TEST(SessionSurface, FollowsTheControllersGroupRowByRow) {
    MulticastBus bus;
    Device master(bus, QStringLiteral("m"), u8("主控"));
    Device member(bus, QStringLiteral("n"), u8("成员"));
    runTask(master->initialize());
    runTask(member->initialize());
    SessionSurface surface(*master);
    SessionSurface memberSurface(*member);
    ModelRecorder members(*surface.members());
    EXPECT_FALSE(surface.inGroup());
    EXPECT_EQ(surface.phase(), QStringLiteral("disconnected"));
    EXPECT_EQ(surface.serverPort(), master->serverPort());
    EXPECT_EQ(surface.device().value(QStringLiteral("id")).toString(), QStringLiteral("m"));

    ASSERT_TRUE(formGroup(master, {&member}));
    EXPECT_TRUE(surface.isMaster());
    EXPECT_TRUE(surface.canSelectResources());
    EXPECT_EQ(surface.phase(), QStringLiteral("standby"));
    EXPECT_EQ(column(*surface.members(), "memberId"),
              (std::vector<QString>{QStringLiteral("m"), QStringLiteral("n")}));
    // isSelf depends on the surface: the master's view marks row 0 and the member's view marks row
    // 1.
    EXPECT_TRUE(surface.members()->get(0).value(QStringLiteral("isSelf")).toBool());
    EXPECT_TRUE(surface.members()->get(0).value(QStringLiteral("isMaster")).toBool());
    EXPECT_FALSE(memberSurface.isMaster());
    EXPECT_TRUE(memberSurface.members()->get(1).value(QStringLiteral("isSelf")).toBool());
    EXPECT_EQ(members.resets, 0);
    EXPECT_EQ(surface.pendingJoins()->count(), 0); // the approved join left the list

    // The member is seen again under the same key when it leaves: one row removed.
    runTask(member->leave());
    // The removal arrives through the event loop, so the test waits for the row count before it
    // checks the tallies.
    ASSERT_TRUE(waitUntil([&] { return surface.members()->count() == 1; }));
    EXPECT_EQ(members.resets, 0);
    EXPECT_EQ(members.removed, 1);
    EXPECT_FALSE(surface.member(QStringLiteral("n")).has_value());
    EXPECT_TRUE(surface.member(QStringLiteral("m")).has_value());
    EXPECT_FALSE(memberSurface.inGroup());
}

// Thirty engine status reports must touch only audioStatus; the recorders and counters are
// attached after the queue is set up, so changes made earlier are not counted.
TEST(SessionSurface, EngineStatusesTouchOnlyTheStatusAndNeverResetAModel) {
    MulticastBus bus;
    Device master(bus, QStringLiteral("m"), u8("主控"));
    runTask(master->initialize());
    SessionSurface surface(*master);
    runTask(master->createRoom());
    runTask(master->startPlaylist(tracks({"a", "b", "a"})));
    ASSERT_TRUE(waitUntil([&] { return master->phase() == SessionPhase::scheduled; }));
    const std::string task = master->taskId()->toStdString();
    master.port.report(PlaybackAudioState::playing, task);
    ASSERT_EQ(surface.phase(), QStringLiteral("playing"));
    // A repeated entry keeps its own key.
    EXPECT_EQ(
        column(*surface.queue(), "key"),
        (std::vector<QString>{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a#1")}));
    EXPECT_TRUE(surface.queue()->get(0).value(QStringLiteral("current")).toBool());

    ModelRecorder queue(*surface.queue());
    ModelRecorder members(*surface.members());
    int states = 0;
    int statuses = 0;
    QObject::connect(&surface, &SessionSurface::stateChanged, [&] { ++states; });
    QObject::connect(&surface, &SessionSurface::audioStatusChanged, [&] { ++statuses; });
    for (int i = 1; i <= 30; ++i) {
        quorel::audio::PlaybackAudioStatus s;
        s.state = PlaybackAudioState::playing;
        s.taskId = task;
        // Played frames rise by 4800 per report, so the 30th report carries 30 × 4800 = 144000,
        // the value read back below.
        s.playedFrames = i * 4800;
        s.bufferedFrames = 14400;
        emit master.port.statusRead(s);
    }
    EXPECT_EQ(statuses, 30);
    EXPECT_EQ(states, 0);
    // A status-only update may raise no model signal of any kind, so the sum of all tallies must
    // stay zero.
    EXPECT_EQ(queue.resets + queue.inserted + queue.removed + queue.moved + queue.changed, 0);
    EXPECT_EQ(members.resets + members.inserted + members.removed + members.changed, 0);
    EXPECT_EQ(surface.audioStatus().value(QStringLiteral("playedFrames")).toLongLong(), 144000);

    // Moving on changes the current flag of two rows in place.
    runTask(master->nextTrack());
    ASSERT_TRUE(waitUntil([&] { return master->queueIndex() == 1; }));
    EXPECT_EQ(queue.resets, 0);
    // GE rather than EQ tolerates further dataChanged signals; rows 0 and 1 are then checked
    // directly.
    EXPECT_GE(queue.changed, 2);
    EXPECT_FALSE(surface.queue()->get(0).value(QStringLiteral("current")).toBool());
    EXPECT_TRUE(surface.queue()->get(1).value(QStringLiteral("current")).toBool());
    EXPECT_EQ(surface.queueIndex(), 1);
}

// The surface is built on the other device, which learns about the master's room only through
// discovery.
TEST(SessionSurface, DiscoveredGroupsKeepTheirKey) {
    MulticastBus bus;
    Device master(bus, QStringLiteral("m"), u8("客厅"));
    Device other(bus, QStringLiteral("o"), u8("书房"));
    runTask(master->initialize());
    runTask(other->initialize());
    SessionSurface surface(*other);
    // The recorder starts before the room exists, so the first sighting counts as one insert.
    ModelRecorder groups(*surface.discoveredGroups());
    runTask(master->createRoom());
    ASSERT_TRUE(waitUntil([&] { return surface.discoveredGroups()->count() == 1; }));
    const QVariantMap room = surface.discoveredGroups()->get(0);
    EXPECT_FALSE(room.value(QStringLiteral("key")).toString().isEmpty());
    EXPECT_EQ(room.value(QStringLiteral("name")).toString(), u8("客厅"));
    EXPECT_EQ(room.value(QStringLiteral("port")).toInt(), master->serverPort());
    EXPECT_FALSE(room.value(QStringLiteral("locked")).toBool());
    // The row's key must equal the controller's own keyed list, so the surface shows that key
    // rather than making its own.
    EXPECT_EQ(room.value(QStringLiteral("key")).toString(),
              other->keyedDiscoveredRooms().at(0).first);
    const QString key = room.value(QStringLiteral("key")).toString();
    // A refresh hears the same group again: same row, same key, nothing removed or reset. The
    // master answers a query at most every 250 ms; past that it answers the refresh's own.
    runFor(std::chrono::milliseconds(300));
    // The send count is taken before the refresh, so the refresh's own query is among the sends
    // counted below.
    const int sentBefore = bus.sent;
    runTask(other->restartDiscovery());
    // Read after restartDiscovery returns, so the wait below is met only by a later change: the
    // answer being taken in.
    const int changesAfterRestart = other.changes;
    // The refresh's query and the master's answer went out, and the answer was taken in.
    ASSERT_TRUE(waitUntil(
        [&] { return bus.sent >= sentBefore + 2 && other.changes > changesAfterRestart; }));
    ASSERT_EQ(surface.discoveredGroups()->count(), 1);
    EXPECT_EQ(surface.discoveredGroups()->get(0).value(QStringLiteral("key")).toString(), key);
    EXPECT_EQ(other->keyedDiscoveredRooms().at(0).first, key);
    EXPECT_EQ(groups.resets, 0);
    EXPECT_EQ(groups.removed, 0);
    // The single insert is the first sighting; the refresh added no row.
    EXPECT_EQ(groups.inserted, 1);
}

// With no controller and no actions object, the surface shows only what apply() hands it.
TEST(SessionSurface, ScriptedSnapshotsShowWithoutAController) {
    quorel::test::qtApp();
    SessionSurface surface;
    EXPECT_EQ(surface.controller(), nullptr);
    EXPECT_EQ(surface.actions(), nullptr);
    SessionSnapshot s;
    s.device = DeviceMember(QStringLiteral("me"), u8("本机"), QStringLiteral("Linux"), QString(),
                            19786, 0.5, AudioChannel::left, true);
    s.sessionId = QStringLiteral("s1");
    s.masterId = QStringLiteral("me");
    s.members = {s.device};
    s.phase = SessionPhase::preparing;
    s.track = PlayableTrack(QStringLiteral("t"), QStringLiteral("<b>x</b>"), QString(), 2000, true);
    int states = 0;
    QObject::connect(&surface, &SessionSurface::stateChanged, [&] { ++states; });
    // The second apply carries an identical snapshot and must not emit stateChanged again: one
    // signal for two calls.
    surface.apply(s);
    surface.apply(s);
    EXPECT_EQ(states, 1);
    EXPECT_TRUE(surface.isMaster());
    EXPECT_TRUE(surface.busy());
    EXPECT_TRUE(surface.preparing());
    // The title keeps its markup verbatim; nothing escapes or strips it.
    EXPECT_EQ(surface.track().value(QStringLiteral("title")).toString(),
              QStringLiteral("<b>x</b>"));
    // AudioChannel::left from the snapshot appears as the string "left".
    EXPECT_EQ(surface.device().value(QStringLiteral("channel")).toString(), QStringLiteral("left"));
    EXPECT_TRUE(surface.member(QStringLiteral("me")).has_value());
    EXPECT_FALSE(surface.member(QStringLiteral("gone")).has_value());
}

} // namespace
} // namespace quorel::session
