// The play queue on a master with real members on loopback: start positions, the modes, the
// history, the snapshots the members apply and the size of one control message.

#include "playback_test_support.h"

#include <gtest/gtest.h>
#include <set>

namespace quorel::test {
namespace {

using quorel::audio::PlaybackAudioState;

// One row of the start table. An empty expectedStart selects the branch that checks that nothing
// changed. A null notice or error expects an empty text. rangeError expects a Failure of kind
// RangeError from startPlaylist, and skipped is the expected skippedCount.
struct StartCase {
    const char* name;
    std::vector<std::string> ids;
    std::set<std::string> failValidation;
    int startIndex;
    bool outsideGroup;
    std::string expectedStart; // empty: nothing starts
    int skipped;
    const char* notice;
    const char* error;
    bool rangeError;
};

class QueueStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(QueueStart, StartsAtTheFirstKeptEntryOrChangesNothing) {
    const StartCase& c = GetParam();
    MulticastBus bus;
    Device master(bus, QStringLiteral("m"), u8("主控"));
    // The validation hook refuses only the ids listed in failValidation. The 'x' ids are refused
    // separately, through the flag given to track().
    master.validate = [&c](const PlayableTrack& t) {
        return !c.failValidation.contains(t.id().toStdString());
    };
    std::optional<QString> taskBefore;
    if (!c.outsideGroup) {
        runTask(master->createRoom());
        runTask(master->play(track("p")));
        ASSERT_EQ(currentId(*master), "p");
        taskBefore = master->taskId();
    }
    std::vector<PlayableTrack> list;
    for (const std::string& id : c.ids) {
        // Ids beginning with 'x' get false as track()'s second argument. The cases treat these as
        // unplayable entries.
        list.push_back(track(id, id[0] != 'x'));
    }
    bool threwRange = false;
    // Only a Failure of kind RangeError sets threwRange. Any other Failure is swallowed and leaves
    // it false. Any other exception type leaves the test.
    try {
        runTask(master->startPlaylist(list, c.startIndex));
    } catch (const Failure& f) {
        threwRange = f.kind() == FailureKind::RangeError;
    }
    EXPECT_EQ(threwRange, c.rangeError);
    // Worked cases: {x0,a,b} from 0 drops x0 and starts at a with one skipped. {a,b,x2} from 2 has
    // no kept entry at or after index 2, so it falls back to the first kept entry, a. In {a,b,c}
    // from 1, validation refuses b and the start moves on to c.
    if (!c.expectedStart.empty()) {
        EXPECT_TRUE(master->isMaster());
        EXPECT_EQ(currentId(*master), c.expectedStart);
        EXPECT_EQ(master->skippedCount(), c.skipped);
        EXPECT_EQ(master.notice(), c.notice ? u8(c.notice) : QString());
        EXPECT_EQ(master.error(), QString());
        EXPECT_EQ(master->phase(), SessionPhase::scheduled);
        // A successful start always replaces the task, even when the new entry is the one that was
        // playing.
        EXPECT_NE(master->taskId(), taskBefore);
        return;
    }
    // Nothing changed: the task that ran before still runs.
    EXPECT_EQ(master.error(), c.error ? u8(c.error) : QString());
    EXPECT_EQ(currentId(*master), "p");
    EXPECT_EQ(master->taskId(), taskBefore);
    EXPECT_EQ(queueIds(*master), std::vector<std::string>{"p"});
}

// The last argument names each instantiation after its row's name field.
INSTANTIATE_TEST_SUITE_P(
    Table, QueueStart,
    ::testing::Values(
        StartCase{"UnplayableFirst",
                  {"x0", "a", "b"},
                  {},
                  0,
                  false,
                  "a",
                  1,
                  "已跳过 1 个不可播放条目",
                  nullptr,
                  false},
        StartCase{"NoKeptEntryAtOrAfterStart",
                  {"a", "b", "x2"},
                  {},
                  2,
                  false,
                  "a",
                  1,
                  "已跳过 1 个不可播放条目",
                  nullptr,
                  false},
        StartCase{"ValidationRefusesTheStart",
                  {"a", "b", "c"},
                  {"b"},
                  1,
                  false,
                  "c",
                  1,
                  "已跳过 1 个不可播放条目",
                  nullptr,
                  false},
        StartCase{"AllKept", {"a", "b"}, {}, 1, false, "b", 0, nullptr, nullptr, false},
        StartCase{
            "StartIndexOutOfRange", {"a", "b", "c"}, {}, 3, false, "", 0, nullptr, nullptr, true},
        StartCase{"EmptyList",
                  {},
                  {},
                  0,
                  false,
                  "",
                  0,
                  nullptr,
                  "没有可播放资源，请先转换或检查文件；当前播放保持不变",
                  false},
        StartCase{"NothingPlayable",
                  {"x0", "x1"},
                  {},
                  0,
                  false,
                  "",
                  0,
                  nullptr,
                  "没有可播放资源，请先转换或检查文件；当前播放保持不变",
                  false},
        StartCase{"OutsideAGroupCreatesOne", {"a"}, {}, 0, true, "a", 0, nullptr, nullptr, false}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

// Members initialise in declaration order. The bus exists before both devices, and formGroup runs
// only after both are built. formed records its result so each test can ASSERT on it.
struct Group {
    MulticastBus bus;
    Device master{bus, QStringLiteral("m"), u8("主控")};
    Device member{bus, QStringLiteral("d1"), u8("客厅")};
    bool formed = formGroup(master, {&member});
};

TEST(Queue, MembersOutsideTheMastersRoleAreRefused) {
    Group g;
    ASSERT_TRUE(g.formed);
    // A member's startPlaylist returns normally with the refusal in error() and starts no task.
    // The same holds for endPlayback below.
    runTask(g.member->startPlaylist(tracks({"a"})));
    EXPECT_EQ(g.member.error(), u8("只有主控可以选择资源"));
    EXPECT_FALSE(g.member->taskId().has_value());
    runTask(g.member->endPlayback());
    EXPECT_EQ(g.member.error(), u8("只有主控可以结束全组播放；本机可退出播放组"));
}

TEST(Queue, RandomWalkPlaysEachEntryOnceThenWalksTheHistory) {
    MulticastBus bus;
    Device master(bus, QStringLiteral("m"), u8("主控"));
    runTask(master->createRoom());
    master->setPlaybackMode(PlaybackMode::random);
    runTask(master->startPlaylist(tracks({"a", "b", "c"})));
    std::vector<std::string> order{currentId(*master)};
    // The loop ends when canNextTrack turns false. Getting exactly three ids, all distinct, shows
    // the random walk draws each entry once without repeats.
    while (master->canNextTrack()) {
        runTask(master->nextTrack());
        order.push_back(currentId(*master));
    }
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(std::set<std::string>(order.begin(), order.end()),
              (std::set<std::string>{"a", "b", "c"}));
    EXPECT_EQ(order[0], "a"); // the start position holds in random mode too

    // Backwards through the history, then forwards through it again before any draw.
    runTask(master->previousTrack());
    EXPECT_EQ(currentId(*master), order[1]);
    runTask(master->previousTrack());
    EXPECT_EQ(currentId(*master), order[0]);
    EXPECT_FALSE(master->canPreviousTrack());
    runTask(master->nextTrack());
    EXPECT_EQ(currentId(*master), order[1]);
    runTask(master->nextTrack());
    EXPECT_EQ(currentId(*master), order[2]);
    EXPECT_FALSE(master->canNextTrack());

    // The last entry completes: group play ends and nothing further is prepared.
    const size_t prepared = master.port.calls.size();
    // Completion is reported for the current task id, which after the walk is the last entry.
    master.port.report(PlaybackAudioState::completed, master->taskId()->toStdString());
    ASSERT_TRUE(waitUntil([&] { return master->phase() == SessionPhase::standby; }));
    EXPECT_EQ(master.notice(), u8("播放列表已完成"));
    // The extra 150 ms gives any late prepare a chance to appear before the count.
    runFor(std::chrono::milliseconds(150));
    size_t preparedAfter = 0;
    for (size_t i = prepared; i < master.port.calls.size(); ++i) {
        // rfind with position 0 matches only calls that begin with "prepareMaster".
        preparedAfter += master.port.calls[i].rfind("prepareMaster", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(preparedAfter, 0u);
    EXPECT_TRUE(master->queue().empty());
    EXPECT_EQ(master->queueIndex(), -1);
    EXPECT_FALSE(master->taskId().has_value());
}

TEST(Queue, SequentialHistoryAndModeChanges) {
    MulticastBus bus;
    Device master(bus, QStringLiteral("m"), u8("主控"));
    runTask(master->createRoom());
    // Starting at index 2 puts entry 2 first in the history.
    runTask(master->startPlaylist(tracks({"a", "b", "c", "d", "e"}), 2));

    // In sequential mode "previous" is false at index 0 although the history holds entry 2.
    runTask(master->selectQueueTrack(0));
    EXPECT_EQ(currentId(*master), "a");
    EXPECT_FALSE(master->canPreviousTrack());
    EXPECT_TRUE(master->canNextTrack());

    // 0 -> 1 -> 2, back to 1 through the history, then forwards through it to 2.
    runTask(master->nextTrack());
    runTask(master->nextTrack());
    EXPECT_EQ(currentId(*master), "c");
    runTask(master->previousTrack());
    EXPECT_EQ(currentId(*master), "b");
    runTask(master->nextTrack());
    EXPECT_EQ(currentId(*master), "c");

    // Random to sequential while playing index 2: the next move goes to index 3.
    master->setPlaybackMode(PlaybackMode::random);
    runTask(master->selectQueueTrack(4));
    runTask(master->selectQueueTrack(2));
    EXPECT_EQ(master->activePlaybackMode(), PlaybackMode::random);
    // Switching back to sequential takes effect at the next move. That move goes to the index
    // after the current one, 2 -> 3 ("d"), and does not draw.
    master->setPlaybackMode(PlaybackMode::sequential);
    runTask(master->nextTrack());
    EXPECT_EQ(currentId(*master), "d");
    EXPECT_EQ(master->activePlaybackMode(), PlaybackMode::sequential);
    runTask(master->previousTrack());
    EXPECT_EQ(currentId(*master), "c"); // the history recorded index 3 after index 2
}

TEST(Queue, IdleModeChangeIsBroadcastAndApplied) {
    Group g;
    ASSERT_TRUE(g.formed);
    // A hand-driven member receives the master's frames unparsed, so the exact wire form can be
    // checked.
    auto raw = joinRawMember(g.master, "raw", "手写");
    ASSERT_TRUE(raw);
    g.master->setPlaybackMode(PlaybackMode::random);
    ASSERT_TRUE(waitUntil([&] { return raw->has("queue_state"); }));
    const Json m = *raw->last("queue_state");
    // The key order is checked as well as the key set.
    EXPECT_EQ(keysOf(m), (std::vector<std::string>{
                             "v", "type", "sessionId", "taskId", "queueRevision", "queue",
                             "queueIndex", "playbackMode", "activePlaybackMode", "skippedCount"}));
    EXPECT_TRUE(m["taskId"].is_null());
    EXPECT_EQ(m["queue"], Json::array());
    EXPECT_EQ(m["queueIndex"], -1);
    EXPECT_EQ(m["playbackMode"], "random");
    // Only the chosen mode changes while idle. The active mode stays sequential because nothing
    // plays.
    EXPECT_EQ(m["activePlaybackMode"], "sequential");
    EXPECT_EQ(m["skippedCount"], 0);
    ASSERT_TRUE(waitUntil([&] { return g.member->playbackMode() == PlaybackMode::random; }));
    EXPECT_EQ(g.member->activePlaybackMode(), PlaybackMode::sequential);
}

// The receiver counts UTF-16 code units of the frame's text, so the limit does too.
TEST(Queue, SizeLimitCountsWhatTheReceiverCounts) {
    // Converting to QString counts UTF-16 code units, which is the unit the receiver counts.
    const auto receiverLength = [](const Json& j) {
        return QString::fromStdString(j.dump()).size();
    };
    // The longest single entry, plus the whole serialized queue, plus 2048. The test requires
    // exactly 65536 of this to pass and one more to be refused.
    const auto measure = [&](const std::vector<PlayableTrack>& list) {
        Json all = Json::array();
        qsizetype longest = 0;
        for (const PlayableTrack& t : list) {
            longest = std::max(longest, receiverLength(t.toWire()));
            all.push_back(t.toWire());
        }
        return longest + receiverLength(all) + 2048;
    };
    const auto titled = [](const std::string& id, qsizetype chars) {
        // Each of these characters is one UTF-16 unit but more than one UTF-8 byte, which
        // separates the two ways of counting.
        return track(id, true, QString(chars, QChar(0x6B4C))); // 歌
    };
    std::vector<PlayableTrack> list{titled("a", 20000), titled("b", 19000), titled("c", 1000)};
    // Entry c stays shorter than a, so growing its title adds exactly one unit per character to
    // the array term only. The pad brings the total to 65536, and tooLong's one extra character
    // makes 65537.
    const qsizetype pad = 65536 - measure(list);
    list[2] = titled("c", 1000 + pad);
    ASSERT_EQ(measure(list), 65536);
    Json wires = Json::array();
    for (const PlayableTrack& t : list) {
        wires.push_back(t.toWire());
    }
    ASSERT_GT(wires.dump().size(), 65536u) << "in UTF-8 bytes the same queue would not fit";
    std::vector<PlayableTrack> tooLong = list;
    tooLong[2] = titled("c", 1000 + pad + 1);

    Group g;
    ASSERT_TRUE(g.formed);
    runTask(g.master->startPlaylist(tooLong));
    EXPECT_EQ(g.master.error(), u8("播放列表过长，请拆分为较小的分组；当前播放保持不变"));
    EXPECT_FALSE(g.master->taskId().has_value());

    // At exactly the limit the queue is accepted and playback starts at its first entry.
    runTask(g.master->startPlaylist(list));
    EXPECT_EQ(g.master.error(), QString());
    EXPECT_EQ(currentId(*g.master), "a");
    // The member took the whole queue in one message and stays in the group.
    ASSERT_TRUE(waitUntil([&] { return g.member->queue().size() == 3; }));
    EXPECT_EQ(g.member->queue()[2].title().size(), 1000 + pad);
    // Same sessionId: the oversized message did not drop the member from the group.
    EXPECT_EQ(g.member->sessionId(), g.master->sessionId());

    // Refused once more while it plays: the running task is untouched.
    const auto task = g.master->taskId();
    runTask(g.master->startPlaylist(tooLong));
    EXPECT_EQ(g.master->taskId(), task);
    EXPECT_EQ(queueIds(*g.master), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Queue, MemberAppliesSnapshotsOnlyUpwardAndRefusesABadIndexWhole) {
    MulticastBus bus;
    // HandMaster sends hand-built control frames, so the member can be fed stale, repeated and
    // malformed snapshots.
    HandMaster hand;
    Device member(bus, QStringLiteral("d1"), u8("客厅"), patientTimings());
    ASSERT_TRUE(hand.admit(member));

    // Task t1 at revision 5 with index 1 makes "b" current.
    hand.send("reset_task", queueFields("t1", 5, wireQueue({"a", "b"}), 1));
    ASSERT_TRUE(waitUntil([&] { return member->taskId() == QStringLiteral("t1"); }));
    EXPECT_EQ(currentId(*member), "b");
    EXPECT_EQ(queueIds(*member), (std::vector<std::string>{"a", "b"}));

    // Revision 5 again is not above the last one, so its random mode must not be applied.
    Json same = queueFields("t1", 5, wireQueue({"z"}), 0, false);
    same["playbackMode"] = "random";
    hand.send("queue_state", same);
    // A snapshot for another task id is ignored even at a higher revision.
    Json otherTask = queueFields("t9", 9, wireQueue({"z"}), 0, false);
    hand.send("queue_state", otherTask);
    // Revision 6 of t1 is applied. The checks below show that only this snapshot's mode and index
    // took effect.
    Json up = queueFields("t1", 6, wireQueue({"a", "b", "c"}), 2, false);
    up["playbackMode"] = "random";
    hand.send("queue_state", up);
    ASSERT_TRUE(waitUntil([&] { return member->queue().size() == 3; }));
    EXPECT_EQ(member->playbackMode(), PlaybackMode::random);
    EXPECT_EQ(member->queueIndex(), 2);

    // A reset with a revision not above the last one, or the same task id, is ignored.
    hand.send("reset_task", queueFields("t2", 6, wireQueue({"q"}), 0));
    hand.send("reset_task", queueFields("t1", 8, wireQueue({"q"}), 0));
    runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(member->taskId(), QStringLiteral("t1"));
    EXPECT_EQ(member->queue().size(), 3u);

    // A bad index or queue is refused before anything changes ...
    const size_t stops = member.port.count("stop");
    // The four refusals are: an empty queue; index 1 in a one-entry queue; a reset with index 2 in
    // a two-entry queue; and an entry whose id is a number.
    const struct {
        const char* type;
        Json fields;
    } bad[] = {
        {"queue_state", queueFields("t1", 7, Json::array(), 0, false)},
        {"queue_state", queueFields("t1", 7, wireQueue({"a"}), 1, false)},
        {"reset_task", queueFields("t3", 7, wireQueue({"a", "b"}), 2)},
        {"reset_task",
         [] {
             Json f = queueFields("t3", 7, wireQueue({"a"}), 0);
             f["queue"] = Json::array({Json::object({{"id", 5}})});
             return f;
         }()},
    };
    for (const auto& b : bad) {
        // The envelope fields are added here, since the direct probe bypasses the link that would
        // otherwise frame them.
        Json m = b.fields;
        m["v"] = 1;
        m["type"] = b.type;
        m["sessionId"] = HandMaster::sessionId;
        // Calling the member's handler directly must throw, with task, queue, index, phase and
        // engine all as before.
        EXPECT_ANY_THROW(SessionControllerProbe::fromMaster(*member, m)) << m.dump();
        EXPECT_EQ(member->taskId(), QStringLiteral("t1"));
        EXPECT_EQ(queueIds(*member), (std::vector<std::string>{"a", "b", "c"}));
        EXPECT_EQ(member->queueIndex(), 2);
        EXPECT_EQ(member->phase(), SessionPhase::preparing);
        EXPECT_EQ(member.port.count("stop"), stops) << "no engine stop for a refused reset";
    }
    // ... and on the link it closes the connection with 1008.
    hand.send("queue_state", queueFields("t1", 7, Json::array(), 0, false));
    ASSERT_TRUE(waitUntil([&] { return hand.closed(); }));
    ASSERT_TRUE(waitUntil([&] { return !member->sessionId().has_value(); }));
    EXPECT_EQ(member.error(), u8("主控连接已断开，播放已停止，请重新建组"));
}

} // namespace
} // namespace quorel::test
