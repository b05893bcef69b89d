// Preparing one queue entry on every device and starting it together: a master, real members
// on loopback with scripted engines, hand-written peers where exact messages matter.

#include "playback_test_support.h"

#include <gtest/gtest.h>
#include <map>

namespace quorel::test {
namespace {

using quorel::audio::PlaybackAudioState;
using Mode = ScriptedAudioPort::Mode;

// The engine clock every device reads is fixed at 1,000,000 µs.
constexpr int64_t expectedStart = 1'000'000 + 1'500'000;

// Appends the device's phase on each changed signal only when it differs from the last entry, so
// repeats collapse: standby, standby, preparing records [standby, preparing]. The device and the
// vector are captured by reference and must outlive the connection.
void recordPhases(Device& d, std::vector<SessionPhase>& phases) {
    QObject::connect(d.session.get(), &SessionController::changed, [&d, &phases] {
        if (phases.empty() || phases.back() != d->phase()) {
            phases.push_back(d->phase());
        }
    });
}

// Returns false if the wait times out; otherwise it sends ready for the prepare's task. Matching
// the master's current task matters when a second playlist runs, because the last prepare seen may
// still belong to the previous task.
bool answerReady(RawPeer& raw, const Device& master) {
    // The prepare of the master's current task.
    if (!waitUntil([&] {
            const auto p = raw.last("prepare");
            return p && master.session->taskId() &&
                   (*p)["taskId"] == master.session->taskId()->toStdString();
        })) {
        return false;
    }
    Json f = Json::object();
    f["sessionId"] = master.session->sessionId()->toStdString();
    // The task id is copied from the prepare itself, so ready answers exactly the task that was
    // prepared.
    f["taskId"] = (*raw.last("prepare"))["taskId"];
    raw.send("ready", f);
    return true;
}

// Builds the full notice around a reason, placing it between a fixed prefix and suffix, so a
// device's notice can be compared with one call.
QString interrupted(const char* reason) {
    return u8("主控中断：") + u8(reason) + u8("；全组已停止，请在设备页重新选择主控");
}

// A master, a real member and a raw peer run one task from reset to completion, checking each wire
// message and the port calls along the way.
TEST(Task, OneTaskEndToEnd) {
    // Before the devices: their shutdown still notifies.
    std::vector<SessionPhase> masterPhases, memberPhases;
    MulticastBus bus;
    Device master(bus, QStringLiteral("m"), u8("主控"));
    Device member(bus, QStringLiteral("d1"), u8("客厅"));
    ASSERT_TRUE(formGroup(master, {&member}));
    // A hand-written member joins beside the real one so the exact messages the master sends can
    // be inspected.
    auto raw = joinRawMember(master, "raw", "手写");
    ASSERT_TRUE(raw);
    recordPhases(master, masterPhases);
    recordPhases(member, memberPhases);

    // Two entries, so that completing the first has a next entry to move to at the end of the
    // test.
    runTask(master->startPlaylist(tracks({"a", "b"})));
    ASSERT_TRUE(answerReady(*raw, master));
    ASSERT_TRUE(waitUntil([&] { return raw->has("start"); }));
    ASSERT_TRUE(waitUntil([&] { return member->phase() == SessionPhase::scheduled; }));
    EXPECT_EQ(master->phase(), SessionPhase::scheduled);
    const std::string task = master->taskId()->toStdString();
    EXPECT_EQ(member->taskId(), master->taskId());
    // The raw peer saw exactly these three playback messages, in this order.
    EXPECT_EQ(playbackTypes(*raw), (std::vector<std::string>{"reset_task", "prepare", "start"}));

    const Json reset = *raw->last("reset_task");
    // keysOf yields the message's keys, so the whole field list is pinned; an added or missing
    // field fails here.
    EXPECT_EQ(keysOf(reset),
              (std::vector<std::string>{"v", "type", "sessionId", "taskId", "track",
                                        "queueRevision", "queue", "queueIndex", "playbackMode",
                                        "activePlaybackMode", "skippedCount"}));
    EXPECT_EQ(reset["taskId"], task);
    EXPECT_EQ(reset["track"], track("a").toWire());
    EXPECT_EQ(reset["queue"], wireQueue({"a", "b"}));
    EXPECT_EQ(reset["queueIndex"], 0);
    const Json prepare = *raw->last("prepare");
    EXPECT_EQ(keysOf(prepare), (std::vector<std::string>{"v", "type", "sessionId", "taskId",
                                                         "track", "audioPort", "totalFrames"}));
    EXPECT_EQ(prepare["audioPort"], 40000);
    EXPECT_EQ(prepare["totalFrames"], 48000);
    const Json start = *raw->last("start");
    EXPECT_EQ(keysOf(start),
              (std::vector<std::string>{"v", "type", "sessionId", "taskId", "startTimeUs"}));
    EXPECT_EQ(start["taskId"], task);
    // The start time is the fixed clock reading plus 1,500,000 µs: 1,000,000 + 1,500,000 =
    // 2,500,000.
    EXPECT_EQ(start["startTimeUs"], expectedStart);

    // Both devices schedule that exact time once, logged as "schedule 2500000" by their ports.
    const std::string schedule = "schedule " + std::to_string(expectedStart);
    EXPECT_EQ(master.port.count("prepareMaster a"), 1u);
    EXPECT_EQ(master.port.count(schedule), 1u);
    EXPECT_EQ(member.port.count("prepareFollower 127.0.0.1:40000"), 1u);
    EXPECT_EQ(member.port.count(schedule), 1u);
    // The member's whole focus call history up to this point must match this sequence exactly.
    EXPECT_EQ(std::vector<std::string>(member.focus.calls.begin(), member.focus.calls.end()),
              (std::vector<std::string>{"release", "active:false", "active:true", "acquire"}));

    // The engines report playing: every device plays.
    master.port.report(PlaybackAudioState::playing, task);
    member.port.report(PlaybackAudioState::playing, task);
    ASSERT_TRUE(waitUntil([&] { return member->phase() == SessionPhase::playing; }));
    EXPECT_EQ(master->phase(), SessionPhase::playing);
    const std::vector<SessionPhase> road{SessionPhase::standby, SessionPhase::preparing,
                                         SessionPhase::scheduled, SessionPhase::playing};
    // Only the last three recorded phases are compared, so whatever was recorded before preparing
    // does not matter.
    EXPECT_EQ(std::vector<SessionPhase>(masterPhases.end() - 3, masterPhases.end()),
              std::vector<SessionPhase>(road.begin() + 1, road.end()));
    EXPECT_EQ(std::vector<SessionPhase>(memberPhases.end() - 3, memberPhases.end()),
              std::vector<SessionPhase>(road.begin() + 1, road.end()));

    // A member's completion changes only its engine status.
    member.port.report(PlaybackAudioState::completed, task);
    // A short pause lets the member's completed report be handled; its phase must stay playing.
    runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(member->phase(), SessionPhase::playing);
    EXPECT_EQ(member->audioStatus().state, PlaybackAudioState::completed);

    // A status of another task changes nothing; the master's completion moves on to "b".
    master.port.report(PlaybackAudioState::failed, std::string("another task"), "坏了");
    EXPECT_EQ(master->phase(), SessionPhase::playing);
    EXPECT_EQ(master->audioStatus().state, PlaybackAudioState::playing);
    // Completing the real task advances the queue, and the member's new task id shows it has left
    // task a.
    master.port.report(PlaybackAudioState::completed, task);
    ASSERT_TRUE(waitUntil([&] { return currentId(*member) == "b"; }));
    EXPECT_NE(member->taskId(), QString::fromStdString(task));
}

// The slow member's preparation blocks, so the master waits in preparing until that member is
// removed.
TEST(Task, MemberRemovedWhileTheMasterWaits) {
    MulticastBus bus;
    Device master(bus, QStringLiteral("m"), u8("主控"));
    Device slow(bus, QStringLiteral("d1"), u8("客厅"));
    Device quick(bus, QStringLiteral("d2"), u8("书房"));
    ASSERT_TRUE(formGroup(master, {&slow, &quick}));
    slow.port.prepareMode = Mode::blocking;
    runTask(master->startPlaylist(tracks({"a"})));
    // quick reports two ready ids while d1 still blocks, so the master is left waiting on d1
    // alone.
    ASSERT_TRUE(waitUntil([&] { return quick->readyIds().size() == 2; }));
    EXPECT_EQ(master->phase(), SessionPhase::preparing);
    // Removing the blocking member lets the master schedule without it.
    master->removeMember(QStringLiteral("d1"));
    ASSERT_TRUE(waitUntil([&] { return quick->phase() == SessionPhase::scheduled; }));
    EXPECT_EQ(master->phase(), SessionPhase::scheduled);
    *slow.port.release = true;
}

// One table row: unready indexes the members array below, so {1} blocks d2 and {0, 2} blocks d1
// and d3; reason is the exact notice that names them.
struct TimeoutCase {
    const char* name;
    std::vector<int> unready; // indices of the members that never become ready
    const char* reason;
};

class TaskTimeout : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(TaskTimeout, MasterNamesTheUnreadyAndEveryoneStandsBy) {
    MulticastBus bus;
    session::SessionTimings timings = quickTimings();
    // The master's preparation limit is 400 ms; the members get 1400 ms below.
    timings.prepareLimit = std::chrono::milliseconds(400);
    // All devices share one event loop: the members' own limit is well past the master's, so a
    // stalled loop cannot let them leave before the master's verdict reaches them.
    session::SessionTimings memberTimings = timings;
    memberTimings.prepareLimit = std::chrono::milliseconds(1400);
    // The point past which members would give up on their own: their 1400 ms limit plus one
    // heartbeat interval.
    const auto memberLimit = memberTimings.prepareLimit + memberTimings.heartbeatInterval;
    Device master(bus, QStringLiteral("m"), u8("主控"), timings);
    Device d1(bus, QStringLiteral("d1"), u8("客厅"), memberTimings);
    Device d2(bus, QStringLiteral("d2"), u8("书房"), memberTimings);
    Device d3(bus, QStringLiteral("d3"), u8("厨房"), memberTimings);
    Device* members[] = {&d1, &d2, &d3};
    ASSERT_TRUE(formGroup(master, {&d1, &d2, &d3}));
    // Only the listed members block; the rest keep their port's default mode.
    for (int i : GetParam().unready) {
        members[i]->port.prepareMode = Mode::blocking;
    }
    // Time is measured from before the playlist starts, so the later wait covers the members'
    // whole limit.
    const auto started = std::chrono::steady_clock::now();
    runTask(master->startPlaylist(tracks({"a"})));
    const QString reason = u8(GetParam().reason);
    ASSERT_TRUE(waitUntil([&] { return master.notice() == reason; }));
    EXPECT_EQ(master->phase(), SessionPhase::standby);
    for (Device* d : members) {
        ASSERT_TRUE(waitUntil([&] { return (*d)->phase() == SessionPhase::standby; }))
            << (*d)->device().name().toStdString();
        EXPECT_EQ(d->notice(), reason);
        EXPECT_EQ((*d)->sessionId(), master->sessionId());
    }
    // Past the members' own limit too: they stay.
    runFor(std::chrono::duration_cast<std::chrono::milliseconds>(
        started + memberLimit + std::chrono::milliseconds(300) - std::chrono::steady_clock::now()));
    for (Device* d : members) {
        EXPECT_EQ((*d)->sessionId(), master->sessionId());
        *d->port.release = true;
    }
    // The master plus three members: none left and none was dropped.
    EXPECT_EQ(master->members().size(), 4u);
}

// Each case's name field becomes the test's parameter name.
INSTANTIATE_TEST_SUITE_P(
    Table, TaskTimeout,
    ::testing::Values(TimeoutCase{"OneUnready", {1}, "准备超时：书房。请重试或移出未就绪设备"},
                      TimeoutCase{
                          "TwoUnready", {0, 2}, "准备超时：客厅、厨房。请重试或移出未就绪设备"}),
    [](const ::testing::TestParamInfo<TimeoutCase>& info) { return info.param.name; });

TEST(Task, EntriesFailingValidationAreSkippedUntilTheEnd) {
    MulticastBus bus;
    Device master(bus, QStringLiteral("m"), u8("主控"));
    runTask(master->createRoom());
    auto raw = joinRawMember(master, "raw", "手写");
    ASSERT_TRUE(raw);
    // Valid when the queue starts; b and c fail when their turn comes.
    std::map<std::string, int> asked;
    // The first ask for any id passes, so the playlist starts; later asks fail only for b and c.
    // For b: the ask at start makes the count 1 and passes, the ask at its turn makes it 2 and
    // fails.
    master.validate = [&asked](const PlayableTrack& t) {
        const std::string id = t.id().toStdString();
        return ++asked[id] == 1 || (id != "b" && id != "c");
    };
    runTask(master->startPlaylist(tracks({"a", "b", "c", "d"})));
    ASSERT_TRUE(answerReady(*raw, master));
    ASSERT_TRUE(waitUntil([&] { return master->phase() == SessionPhase::scheduled; }));
    // Completing a takes the queue past b and c, which now fail validation, and on to d.
    master.port.report(PlaybackAudioState::completed, master->taskId()->toStdString());
    ASSERT_TRUE(waitUntil([&] { return currentId(*master) == "d"; }));
    EXPECT_EQ(master->skippedCount(), 2);
    // Waits until all seven messages have reached the raw peer before comparing the list.
    ASSERT_TRUE(waitUntil([&] { return playbackTypes(*raw).size() >= 7; }));
    // After a's start come three reset_task messages and a single prepare, and the master prepared
    // neither b nor c.
    EXPECT_EQ(playbackTypes(*raw),
              (std::vector<std::string>{"reset_task", "prepare", "start", "reset_task",
                                        "reset_task", "reset_task", "prepare"}));
    EXPECT_EQ(master.port.count("prepareMaster b") + master.port.count("prepareMaster c"), 0u);

    // A queue whose last entry completes ends with "stop".
    runTask(master->startPlaylist(tracks({"d", "b"})));
    ASSERT_TRUE(answerReady(*raw, master));
    ASSERT_TRUE(waitUntil([&] { return master->phase() == SessionPhase::scheduled; }));
    master.port.report(PlaybackAudioState::completed, master->taskId()->toStdString());
    ASSERT_TRUE(waitUntil([&] { return raw->has("stop"); }));
    EXPECT_EQ((*raw->last("stop"))["reason"], "播放列表已完成");
    // A finished queue does not require choosing a new master.
    EXPECT_EQ((*raw->last("stop"))["masterSelectionRequired"], false);
    EXPECT_EQ(master->phase(), SessionPhase::standby);
    EXPECT_EQ(master.notice(), u8("播放列表已完成"));
}

// One master failure: the engine state and optional error text it reports or, with failSchedule, a
// refused schedule before any report; reason is the text placed inside interrupted().
struct FailureCase {
    const char* name;
    PlaybackAudioState state;
    std::optional<std::string> error;
    bool failSchedule;
    const char* reason;
};

class MasterFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(MasterFailure, EndsGroupPlayAndRequiresMasterSelection) {
    const FailureCase& c = GetParam();
    MulticastBus bus;
    Device master(bus, QStringLiteral("m"), u8("主控"));
    Device member(bus, QStringLiteral("d1"), u8("客厅"));
    ASSERT_TRUE(formGroup(master, {&member}));
    master.port.failSchedule = c.failSchedule;
    runTask(master->startPlaylist(tracks({"a", "b"})));
    // A refused schedule fails before the scheduled phase is reached, so no status report is sent
    // in that case.
    if (!c.failSchedule) {
        ASSERT_TRUE(waitUntil([&] { return master->phase() == SessionPhase::scheduled; }));
        master.port.report(c.state, master->taskId()->toStdString(), c.error);
    }
    const QString text = interrupted(c.reason);
    // The member's notice is awaited; the master's is then checked directly.
    ASSERT_TRUE(waitUntil([&] { return member.notice() == text; }));
    EXPECT_EQ(master.notice(), text);
    EXPECT_EQ(master->phase(), SessionPhase::standby);
    EXPECT_TRUE(master->masterSelectionRequired());
    EXPECT_TRUE(member->masterSelectionRequired());
    EXPECT_EQ(member->phase(), SessionPhase::standby);
    // canSelectResources is false once master selection is required.
    EXPECT_FALSE(master->canSelectResources());
    // A new playlist is refused with an error and creates no task.
    runTask(master->startPlaylist(tracks({"a"})));
    EXPECT_EQ(master.error(), u8("主控已中断，请先在设备页重新选择主控"));
    EXPECT_FALSE(master->taskId().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Table, MasterFailure,
    ::testing::Values(FailureCase{"FailedWithText", PlaybackAudioState::failed, "输出设备已移除",
                                  false, "输出设备已移除"},
                      FailureCase{"FailedWithoutText", PlaybackAudioState::failed, std::nullopt,
                                  false, "音频输出中断或缓冲耗尽"},
                      FailureCase{"ScheduleRefused", PlaybackAudioState::idle, std::nullopt, true,
                                  "无法安排共同开始时间：设备未就绪或预约开始时间已经过期"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Two ways the master's own preparation can fail, a failing engine prepare and a refused focus
// request, each on a fresh bus and device so no state carries over between cases.
TEST(Task, MasterPreparationFailureAndRefusedFocus) {
    const struct {
        Mode mode;
        FocusRecorder::Answer focus;
        const char* reason;
    } cases[] = {
        {Mode::failing, FocusRecorder::Answer::granted, "无法准备音频：preparation failed"},
        {Mode::immediate, FocusRecorder::Answer::refused,
         "无法准备音频：StateError: 无法获得音频输出焦点"},
    };
    for (const auto& c : cases) {
        MulticastBus bus;
        Device master(bus, QStringLiteral("m"), u8("主控"));
        master.port.prepareMode = c.mode;
        master.focus.acquireAnswer = c.focus;
        runTask(master->createRoom());
        runTask(master->startPlaylist(tracks({"a"})));
        // The notice carries the failure text inside the interrupted wording.
        EXPECT_EQ(master.notice(), interrupted(c.reason));
        EXPECT_TRUE(master->masterSelectionRequired());
        EXPECT_EQ(master->phase(), SessionPhase::standby);
    }
}

// The member's side against a master written by hand.
struct MemberCase {
    const char* name;
    // What the hand master sends after "reset_task" for task "t1".
    std::vector<std::pair<std::string, Json>> then;
    // How the member's scripted port answers prepare.
    Mode prepareMode;
    // Makes the member's port refuse the schedule request.
    bool failSchedule;
    // Empty: the member stays preparing, schedules nothing and stays in the group.
    std::vector<QString> leaveNotices;
};

// Fields of a prepare for task t1. The port is a Json so a case can pass a string or an
// out-of-range number, for example "40000" or 70000.
Json prepareFields(const Json& port = 40000) {
    Json f = Json::object();
    f["taskId"] = "t1";
    f["track"] = track("a").toWire();
    f["audioPort"] = port;
    f["totalFrames"] = 48000;
    return f;
}

// A start for t1 at expectedStart by default; a string such as "soon" exercises the type check.
Json startFields(const Json& at = expectedStart) {
    Json f = Json::object();
    f["taskId"] = "t1";
    f["startTimeUs"] = at;
    return f;
}

class MemberTask : public ::testing::TestWithParam<MemberCase> {};

// The hand master admits the member and sends reset_task for t1; the scripted messages follow 30
// ms apart, and the case then either stays or leaves.
TEST_P(MemberTask, FollowsOrLeavesWithTheRightText) {
    const MemberCase& c = GetParam();
    MulticastBus bus;
    HandMaster hand;
    Device member(bus, QStringLiteral("d1"), u8("客厅"), patientTimings());
    member.port.prepareMode = c.prepareMode;
    member.port.failSchedule = c.failSchedule;
    ASSERT_TRUE(hand.admit(member));
    // reset_task alone moves the member into preparing before any prepare arrives.
    hand.send("reset_task", queueFields("t1", 1, wireQueue({"a"}), 0));
    ASSERT_TRUE(waitUntil([&] { return member->phase() == SessionPhase::preparing; }));
    for (const auto& [type, fields] : c.then) {
        hand.send(type, fields);
        runFor(std::chrono::milliseconds(30));
    }
    // Staying cases: 100 ms more must change nothing, with no schedule and the link still open.
    if (c.leaveNotices.empty()) {
        runFor(std::chrono::milliseconds(100));
        EXPECT_EQ(member->phase(), SessionPhase::preparing);
        EXPECT_EQ(member.port.count("schedule " + std::to_string(expectedStart)), 0u);
        EXPECT_FALSE(hand.closed());
        return;
    }
    // Leaving cases: the session id clears, the notice is one of the allowed texts and a leave
    // message reaches the hand master.
    ASSERT_TRUE(waitUntil([&] { return !member->sessionId().has_value(); }));
    EXPECT_NE(std::find(c.leaveNotices.begin(), c.leaveNotices.end(), member.notice()),
              c.leaveNotices.end())
        << member.notice().toStdString();
    EXPECT_EQ(member->phase(), SessionPhase::disconnected);
    EXPECT_TRUE(waitUntil([&] { return hand.seen("leave"); }))
        << "a failure path, not a 1008 close";
}

// Prefix that every leave notice in the table starts with.
const QString left = u8("本机已停止并退出：");

// Rows with empty leaveNotices expect the member to stay preparing: StartWhileNotReady sends start
// with no prepare, and the prepare of t0 does not match the reset task t1.
INSTANTIATE_TEST_SUITE_P(
    Table, MemberTask,
    ::testing::Values(
        MemberCase{"StartWhileNotReady", {{"start", startFields()}}, Mode::blocking, false, {}},
        MemberCase{"PrepareOfAnotherTask",
                   {{"prepare",
                     [] {
                         Json f = prepareFields();
                         // Only the task id differs from a valid prepare, so the mismatch alone
                         // must be ignored.
                         f["taskId"] = "t0";
                         return f;
                     }()}},
                   Mode::immediate,
                   false,
                   {}},
        MemberCase{"MalformedPrepare",
                   {{"prepare", prepareFields("40000")}},
                   Mode::immediate,
                   false,
                   {left + u8("音频准备失败：TypeError: \"audioPort\" is not a number")}},
        MemberCase{"PrepareWithAPortOutOfRange",
                   {{"prepare", prepareFields(70000)}},
                   Mode::immediate,
                   false,
                   {left + u8("音频准备失败：RangeError: Invalid audio port")}},
        MemberCase{"PreparationFails",
                   {{"prepare", prepareFields()}},
                   Mode::failing,
                   false,
                   {left + u8("音频准备失败：preparation failed")}},
        MemberCase{"MalformedStart",
                   {{"prepare", prepareFields()}, {"start", startFields("soon")}},
                   Mode::immediate,
                   false,
                   {left + u8("无法预约音频开始：TypeError: \"startTimeUs\" is not a number")}},
        MemberCase{"ScheduleRefused",
                   {{"prepare", prepareFields()}, {"start", startFields()}},
                   Mode::immediate,
                   true,
                   {left + u8("无法预约音频开始：设备未就绪或预约开始时间已经过期")}}),
    [](const ::testing::TestParamInfo<MemberCase>& info) { return info.param.name; });

// The member runs against a hand master: it answers prepare with ready, schedules the start it is
// sent and stops only on its own task's stop.
TEST(Task, MemberSchedulesTheSentStartAndStopsOnTheMastersStop) {
    MulticastBus bus;
    HandMaster hand;
    Device member(bus, QStringLiteral("d1"), u8("客厅"), patientTimings());
    ASSERT_TRUE(hand.admit(member));
    hand.send("reset_task", queueFields("t1", 1, wireQueue({"a"}), 0));
    hand.send("prepare", prepareFields());
    ASSERT_TRUE(waitUntil([&] { return hand.seen("ready"); }));
    // Picks the first ready message the hand master received, or an empty Json if none arrived.
    const Json ready = [&] {
        for (const Json& m : hand.server.messages) {
            if (m["type"] == "ready") {
                return m;
            }
        }
        return Json();
    }();
    // ready carries only its session and task id.
    EXPECT_EQ(keysOf(ready), (std::vector<std::string>{"v", "type", "sessionId", "taskId"}));
    EXPECT_EQ(ready["taskId"], "t1");
    // An arbitrary time: the member must schedule the value it was sent, not one of its own.
    hand.send("start", startFields(987'654'321));
    ASSERT_TRUE(waitUntil([&] { return member->phase() == SessionPhase::scheduled; }));
    EXPECT_EQ(member.port.count("schedule 987654321"), 1u);

    // "stop" of another task is ignored; the current one ends in standby with its reason.
    Json other = Json::object();
    other["taskId"] = "t0";
    other["reason"] = "x";
    other["masterSelectionRequired"] = false;
    hand.send("stop", other);
    Json stop = Json::object();
    stop["taskId"] = "t1";
    stop["reason"] = "播放列表已完成";
    stop["masterSelectionRequired"] = false;
    hand.send("stop", stop);
    ASSERT_TRUE(waitUntil([&] { return member->phase() == SessionPhase::standby; }));
    EXPECT_EQ(member.notice(), u8("播放列表已完成"));
    EXPECT_FALSE(member->taskId().has_value());
    // The last focus call recorded after standby is active:false.
    ASSERT_TRUE(waitUntil([&] { return member.focus.calls.back() == "active:false"; }));
}

// The member leaves on its own limit when no prepare ever comes.
TEST(Task, MemberWithoutPrepareLeavesAfterItsOwnLongerLimit) {
    MulticastBus bus;
    HandMaster hand;
    session::SessionTimings timings = patientTimings();
    // prepareLimit is 300 ms and the heartbeat interval is 1000 ms; the member's own wait runs
    // longer than prepareLimit alone.
    timings.prepareLimit = std::chrono::milliseconds(300);
    timings.heartbeatInterval = std::chrono::milliseconds(1000);
    Device member(bus, QStringLiteral("d1"), u8("客厅"), timings);
    ASSERT_TRUE(hand.admit(member));
    hand.send("reset_task", queueFields("t1", 1, wireQueue({"a"}), 0));
    ASSERT_TRUE(waitUntil([&] { return member->phase() == SessionPhase::preparing; }));
    // The master's own limit has passed: its verdict would still reach this member.
    runFor(std::chrono::milliseconds(500));
    // At 500 ms, past the 300 ms prepareLimit, the member is still preparing.
    EXPECT_EQ(member->phase(), SessionPhase::preparing);
    ASSERT_TRUE(waitUntil([&] { return !member->sessionId().has_value(); }));
    EXPECT_EQ(member.notice(), u8("本机已停止并退出：等待主控准备超时"));
}

// The master stops answering while the member prepares: the member's heartbeat drops the link
// long before its own preparation limit would.
TEST(Task, DeadMasterDuringPreparationIsCaughtByTheHeartbeat) {
    MulticastBus bus;
    HandMaster hand;
    Device member(bus, QStringLiteral("d1"), u8("客厅"), quickTimings());
    ASSERT_TRUE(hand.admit(member));
    hand.send("reset_task", queueFields("t1", 1, wireQueue({"a"}), 0));
    ASSERT_TRUE(waitUntil([&] { return member->phase() == SessionPhase::preparing; }));
    // From here the hand server stops answering pings, so only the heartbeat can notice the dead
    // master.
    hand.server.answerPing = false;
    // Two seconds of silence; the wait is generous for loaded machines, and the text tells the
    // heartbeat from the member's own 27 s limit.
    ASSERT_TRUE(waitUntil([&] { return !member->sessionId().has_value(); },
                          std::chrono::milliseconds(20000)));
    // The heartbeat cause shows up in error(), not in notice().
    EXPECT_EQ(member.error(), u8("主控心跳超时，已停止旧播放，请重新建组"));
    EXPECT_EQ(member->phase(), SessionPhase::disconnected);
}

} // namespace
} // namespace quorel::test
