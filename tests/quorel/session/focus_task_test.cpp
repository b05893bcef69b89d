// Audio focus while tasks run: restoring an attenuated output, preparations that ask for focus
// at the same time, and an interruption on the master during a task.

#include "playback_test_support.h"

#include <gtest/gtest.h>

namespace quorel::test {
namespace {

using quorel::audio::PlaybackAudioState;

size_t callsOf(const FocusRecorder& focus, const std::string& call) {
    return static_cast<size_t>(std::count(focus.calls.begin(), focus.calls.end(), call));
}

const char* const unrecoverable = "暂时无法恢复本机声音，请在其他音频结束后重试";

// A master and one member playing the first of `ids`.
bool playing(Device& master, Device& member, std::initializer_list<std::string> ids) {
    if (!formGroup(master, {&member})) {
        return false;
    }
    runTask(master->startPlaylist(tracks(ids)));
    if (!waitUntil([&] { return member->phase() == SessionPhase::scheduled; })) {
        return false;
    }
    const std::string task = master->taskId()->toStdString();
    master.port.report(PlaybackAudioState::playing, task);
    member.port.report(PlaybackAudioState::playing, task);
    return waitUntil([&] {
        return master->phase() == SessionPhase::playing && member->phase() == SessionPhase::playing;
    });
}

struct RestoreCase {
    const char* name;
    bool resumeAnswer;
    int resumeDelayMs;
    enum class Then { nothing, newerAttenuation, endOfPlay } then;
    double attenuation; // afterwards
    const char* notice; // afterwards; null: the notice is left as it was
};

class FocusRestore : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(FocusRestore, DuringATask) {
    const RestoreCase& c = GetParam();
    MulticastBus bus;
    Device master(bus, QStringLiteral("m"), u8("主控"));
    Device member(bus, QStringLiteral("d1"), u8("客厅"));
    ASSERT_TRUE(playing(master, member, {"a", "b"}));
    member.focus.resumeAnswer = c.resumeAnswer;
    member.focus.resumeDelayMs = c.resumeDelayMs;

    // Other audio on the computer ducks this device's output to a fifth.
    member->setFocusAttenuation(0.2);
    ASSERT_EQ(member->focusAttenuation(), 0.2);
    EXPECT_DOUBLE_EQ(member.port.outputs.back().volume, 0.2);

    const QString noticeBefore = member.notice();
    auto restoring = member->restoreLocalAudioFocus();
    // A second call while the first is on its way shares it.
    auto again = member->restoreLocalAudioFocus();
    switch (c.then) {
    case RestoreCase::Then::nothing:
        break;
    case RestoreCase::Then::newerAttenuation:
        // The answer is still on its way: nothing ran since the calls.
        member->setFocusAttenuation(0.0);
        break;
    case RestoreCase::Then::endOfPlay:
        runTask(master->endPlayback());
        ASSERT_TRUE(waitUntil([&] { return member->phase() == SessionPhase::standby; }));
        break;
    }
    runTask(std::move(restoring));
    runTask(std::move(again));
    EXPECT_EQ(callsOf(member.focus, "resume"), 1u);
    EXPECT_EQ(member->focusAttenuation(), c.attenuation);
    if (c.then != RestoreCase::Then::endOfPlay) {
        EXPECT_DOUBLE_EQ(member.port.outputs.back().volume, c.attenuation);
    }
    EXPECT_EQ(member.notice(), c.notice ? u8(c.notice) : noticeBefore);

    if (c.then == RestoreCase::Then::nothing && !c.resumeAnswer) {
        // The notice lasts until the attenuation is lifted.
        member->setFocusAttenuation(1.0);
        EXPECT_EQ(member.notice(), QString());
        EXPECT_DOUBLE_EQ(member.port.outputs.back().volume, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FocusRestore,
    ::testing::Values(
        RestoreCase{"Granted", true, 50, RestoreCase::Then::nothing, 1.0, nullptr},
        RestoreCase{"Refused", false, 50, RestoreCase::Then::nothing, 0.2, unrecoverable},
        RestoreCase{"OvertakenByANewerAttenuation", true, 200, RestoreCase::Then::newerAttenuation,
                    0.0, nullptr},
        // A refusal arriving after the task ended would otherwise leave its notice behind.
        RestoreCase{"OvertakenByTheEndOfPlay", false, 1500, RestoreCase::Then::endOfPlay, 1.0,
                    "播放已结束，允许新设备加入"}),
    [](const ::testing::TestParamInfo<RestoreCase>& info) { return info.param.name; });

TEST(FocusTask, NothingToRestoreOutsideATask) {
    MulticastBus bus;
    Device master(bus, QStringLiteral("m"), u8("主控"));
    Device member(bus, QStringLiteral("d1"), u8("客厅"));
    ASSERT_TRUE(playing(master, member, {"a"}));
    runTask(member->restoreLocalAudioFocus());
    runTask(master->endPlayback());
    ASSERT_TRUE(waitUntil([&] { return member->phase() == SessionPhase::standby; }));
    member->setFocusAttenuation(0.2);
    runTask(member->restoreLocalAudioFocus());
    EXPECT_EQ(callsOf(member.focus, "resume"), 0u);
    EXPECT_EQ(member->focusAttenuation(), 1.0);
}

// A move through the queue while the first preparation still waits for focus: both ask, the
// platform is asked once, and only the newer task prepares the engine.
TEST(FocusTask, TwoPreparationsGainFocusTogether) {
    MulticastBus bus;
    Device master(bus, QStringLiteral("m"), u8("主控"));
    Device member(bus, QStringLiteral("d1"), u8("客厅"));
    ASSERT_TRUE(formGroup(master, {&member}));
    master.focus.activeTrueDelayMs = 300;
    auto first = master->startPlaylist(tracks({"a", "b"}));
    ASSERT_TRUE(waitUntil([&] { return master->phase() == SessionPhase::preparing; }));
    runFor(std::chrono::milliseconds(50));
    ASSERT_EQ(callsOf(master.focus, "active:true"), 0u) << "the first request is still on its way";
    auto second = master->selectQueueTrack(1);
    runTask(std::move(first));
    runTask(std::move(second));
    ASSERT_TRUE(waitUntil([&] { return member->phase() == SessionPhase::scheduled; }));
    EXPECT_EQ(master->phase(), SessionPhase::scheduled);
    EXPECT_EQ(currentId(*master), "b");
    EXPECT_EQ(callsOf(master.focus, "active:true"), 1u);
    EXPECT_EQ(callsOf(master.focus, "acquire"), 1u);
    EXPECT_EQ(master.port.count("prepareMaster a"), 0u);
    EXPECT_EQ(master.port.count("prepareMaster b"), 1u);
    EXPECT_EQ(member.port.count("prepareFollower 127.0.0.1:40000"), 1u);
}

// The platform reports the master's output gone while the group plays.
TEST(FocusTask, InterruptionOnTheMasterStopsTheGroupUntilAMasterIsChosen) {
    MulticastBus bus;
    Device master(bus, QStringLiteral("m"), u8("主控"));
    Device member(bus, QStringLiteral("d1"), u8("客厅"));
    ASSERT_TRUE(playing(master, member, {"a", "b"}));

    runTask(master->handleInterruption(u8("输出设备已更改")));
    const QString text = u8("主控中断：输出设备已更改；全组已停止，请在设备页重新选择主控");
    EXPECT_EQ(master.notice(), text);
    EXPECT_EQ(master->phase(), SessionPhase::standby);
    EXPECT_TRUE(master->masterSelectionRequired());
    EXPECT_FALSE(master->canSelectResources());
    EXPECT_FALSE(master->taskId().has_value());
    EXPECT_EQ(master.port.calls.back(), "stop");
    EXPECT_EQ(master.focus.calls.back(), "active:false");
    ASSERT_TRUE(waitUntil([&] { return member->phase() == SessionPhase::standby; }));
    EXPECT_EQ(member.notice(), text);
    EXPECT_TRUE(member->masterSelectionRequired());
    EXPECT_EQ(member->sessionId(), master->sessionId()) << "the member stays in the group";
    ASSERT_TRUE(waitUntil([&] { return member.focus.calls.back() == "active:false"; }));

    // Nothing plays again until a master is chosen.
    const size_t prepares = master.port.count("prepareMaster a");
    runTask(master->startPlaylist(tracks({"a"})));
    EXPECT_EQ(master.error(), u8("主控已中断，请先在设备页重新选择主控"));
    runTask(master->play(track("a")));
    master->setPlaybackMode(PlaybackMode::random);
    EXPECT_EQ(master->playbackMode(), PlaybackMode::sequential);
    EXPECT_FALSE(master->canNextTrack());
    EXPECT_FALSE(master->canPreviousTrack());
    runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(master.port.count("prepareMaster a"), prepares);
    EXPECT_EQ(member->phase(), SessionPhase::standby);
    EXPECT_FALSE(member->taskId().has_value());

    // Once the master is chosen again, the group plays again.
    master->confirmMasterSelection();
    ASSERT_FALSE(master->masterSelectionRequired());
    ASSERT_TRUE(waitUntil([&] { return !member->masterSelectionRequired(); }));
    runTask(master->startPlaylist(tracks({"a"})));
    EXPECT_TRUE(master.error().isEmpty()) << master.error().toStdString();
    EXPECT_EQ(master.port.count("prepareMaster a"), prepares + 1);
    EXPECT_TRUE(waitUntil([&] { return member->phase() == SessionPhase::scheduled; }));
}

} // namespace
} // namespace quorel::test
