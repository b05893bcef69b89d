/*
 * Checks the playback presenter's derived text, numbers and control lists directly, with no QML.
 * PlaybackWorld attaches a presenter to a scripted session and a message host and counts
 * openLibrary calls. Tests set session.state, call show and read the presenter back. Actions the
 * presenter takes are read from session.actions.calls, and failures are injected through
 * session.actions.failing.
 */
#include <gtest/gtest.h>

#include "app/components/transient_messages.h"
#include "features/playback/playback_presenter.h"
#include "qt_test_support.h"
#include "scripted_session.h"

namespace quorel::features::playback {
namespace {

using namespace quorel::features::test;
using quorel::test::runTask;

// One presenter attached to a fresh session; every case builds its own, so no state carries over
// between cases.
struct PlaybackWorld {
    Scripted session;
    app::TransientMessages messages{nullptr};
    PlaybackPresenter presenter;
    int libraryOpened = 0;

    PlaybackWorld() {
        SessionPageInputs inputs;
        inputs.surface = &session.surface;
        // Only counts, so tests can see whether the presenter let the action through.
        inputs.openLibrary = [this] { ++libraryOpened; };
        presenter.attach(inputs, &messages);
    }
    // Two-track queue with the first current; durationMs is the length progress is measured
    // against.
    void play(int64_t durationMs, SessionPhase phase = SessionPhase::playing) {
        session.state.track =
            PlayableTrack(QStringLiteral("t1"), u8("第一首"), QString(), durationMs, true);
        session.state.queue = {
            *session.state.track,
            PlayableTrack(QStringLiteral("t2"), u8("第二首"), QString(), 61000, true)};
        session.state.queueIndex = 0;
        session.state.phase = phase;
        session.show();
    }
    // Played frames, buffered frames and clockRttMicros, published together with show.
    void status(int64_t played, int64_t buffered = 0, int64_t rtt = 0) {
        session.state.audioStatus.playedFrames = played;
        session.state.audioStatus.bufferedFrames = buffered;
        session.state.audioStatus.clockRttMicros = rtt;
        session.show();
    }
};

TEST(PlaybackPresenter, EmptyStates) {
    struct EmptyCase {
        const char* name;
        std::function<void(Scripted&)> arrange;
        const char* title;
        const char* text;
        bool master;
        bool actionEnabled;
    };
    const std::vector<EmptyCase> cases{
        {"alone", [](Scripted& s) { s.alone(); }, "等待播放", "主控开始后自动同步播放。", false,
         false},
        {"master", [](Scripted& s) { s.master(); }, "等待播放", "选一首音乐，一起聆听。", true,
         true},
        {"member", [](Scripted& s) { s.memberOf(member("a", u8("客厅"))); }, "等待播放",
         "主控开始后自动同步播放。", false, false},
        {"master awaiting selection",
         [](Scripted& s) {
             s.state.masterSelectionRequired = true;
             s.master();
         },
         "等待确认主控", "请到设备页重新选择主控。", true, false},
    };
    for (const EmptyCase& c : cases) {
        SCOPED_TRACE(c.name);
        PlaybackWorld w;
        c.arrange(w.session);
        EXPECT_FALSE(w.presenter.hasTrack());
        EXPECT_EQ(w.presenter.emptyTitle(), u8(c.title));
        EXPECT_EQ(w.presenter.emptyText(), u8(c.text));
        EXPECT_EQ(w.presenter.isMaster(), c.master);
        EXPECT_EQ(w.presenter.controlsEnabled(), c.actionEnabled);
        // Called in every case; only an enabled action reaches the counter.
        w.presenter.openLibrary();
        EXPECT_EQ(w.libraryOpened, c.actionEnabled ? 1 : 0);
    }
    PlaybackWorld w;
    EXPECT_EQ(w.presenter.emptyKey(), QStringLiteral("desktop-player-empty"));
    w.presenter.setMobile(true);
    EXPECT_EQ(w.presenter.emptyKey(), QStringLiteral("mobile-player-empty"));
}

TEST(PlaybackPresenter, ProgressFollowsFramesAgainstDuration) {
    struct ProgressCase {
        int64_t durationMs;
        int64_t frames;
        SessionPhase phase;
        double progress;
        bool indeterminate;
        const char* position;
        const char* duration;
        const char* statusLine;
    };
    // 48000 frames are one second: against 2000 ms that is 0.5 and 00:01, and one frame less gives
    // 0.4995 with a position still at 00:00. A zero duration gives progress 0, ten seconds against
    // a 1000 ms track stops at 1 while the position reads 00:10, and preparing and scheduled show
    // an indeterminate bar.
    const std::vector<ProgressCase> cases{
        {2000, 48000, SessionPhase::playing, 0.5, false, "00:01", "00:02", "1 台设备 · 同步播放"},
        {2000, 47999, SessionPhase::playing, 0.4995, false, "00:00", "00:02",
         "1 台设备 · 同步播放"},
        {0, 48000, SessionPhase::playing, 0, false, "00:01", "00:00", "1 台设备 · 同步播放"},
        {1000, 480000, SessionPhase::playing, 1, false, "00:10", "00:01", "1 台设备 · 同步播放"},
        {2000, 0, SessionPhase::preparing, 0, true, "00:00", "00:02", "正在准备音频"},
        {2000, 0, SessionPhase::scheduled, 0, true, "00:00", "00:02", "即将同步播放"},
    };
    for (const ProgressCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.durationMs << " ms, " << c.frames << " frames");
        PlaybackWorld w;
        w.session.master();
        w.play(c.durationMs, c.phase);
        w.status(c.frames);
        EXPECT_NEAR(w.presenter.progress(), c.progress, 1e-9);
        EXPECT_EQ(w.presenter.progressIndeterminate(), c.indeterminate);
        EXPECT_EQ(w.presenter.positionText(), QString::fromUtf8(c.position));
        EXPECT_EQ(w.presenter.durationText(), QString::fromUtf8(c.duration));
        EXPECT_EQ(w.presenter.statusLine(), u8(c.statusLine));
    }
}

TEST(PlaybackPresenter, ReadinessWhilePreparing) {
    PlaybackWorld w;
    w.session.master({member("a", u8("客厅")), member("b", u8("厨房"))});
    w.play(2000, SessionPhase::preparing);
    w.session.state.readyIds = {QStringLiteral("me")};
    w.session.show();
    // Three devices, "me" plus a and b, with only "me" in readyIds: one of three ready.
    EXPECT_EQ(w.presenter.devicesSummary(), u8("1/3 台已就绪"));
    EXPECT_EQ(
        w.presenter.memberBadge(QStringLiteral("me")).value(QStringLiteral("label")).toString(),
        u8("已就绪"));
    const QVariantMap waiting = w.presenter.memberBadge(QStringLiteral("a"));
    EXPECT_EQ(waiting.value(QStringLiteral("label")).toString(), u8("准备中"));
    EXPECT_TRUE(waiting.value(QStringLiteral("attention")).toBool());
    // Once playing, the summary counts connected devices instead of readiness and the badge takes
    // its playing label.
    w.session.state.phase = SessionPhase::playing;
    w.session.show();
    EXPECT_EQ(w.presenter.devicesSummary(), u8("3 台设备已连接"));
    EXPECT_EQ(
        w.presenter.memberBadge(QStringLiteral("a")).value(QStringLiteral("label")).toString(),
        u8("播放中"));
}

TEST(PlaybackPresenter, ControlsForMasterSelectionAndMember) {
    struct ControlCase {
        const char* name;
        bool master;
        bool selectionRequired;
        bool canPrevious, canNext;
        std::vector<bool> enabled; // previous, next, stop, library; empty: no row
    };
    // In the master case next is disabled because canNext is false. A master awaiting selection
    // keeps only stop enabled, and a member gets no control row at all.
    const std::vector<ControlCase> cases{
        {"master", true, false, true, false, {true, false, true, true}},
        {"master awaiting selection", true, true, true, true, {false, false, true, false}},
        {"member", false, false, true, true, {}},
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        PlaybackWorld w;
        w.session.state.masterSelectionRequired = c.selectionRequired;
        w.session.state.canPreviousTrack = c.canPrevious;
        w.session.state.canNextTrack = c.canNext;
        if (c.master) {
            w.session.master();
        } else {
            w.session.memberOf(member("a", u8("客厅")));
        }
        w.play(2000);
        const QVariantList controls = w.presenter.controls();
        ASSERT_EQ(controls.size(), static_cast<qsizetype>(c.enabled.size()));
        std::vector<bool> enabled;
        QStringList labels;
        for (const QVariant& v : controls) {
            enabled.push_back(v.toMap().value(QStringLiteral("enabled")).toBool());
            labels.push_back(v.toMap().value(QStringLiteral("label")).toString());
        }
        EXPECT_EQ(enabled, c.enabled);
        if (c.master) {
            EXPECT_EQ(labels,
                      (QStringList{u8("上一首"), u8("下一首"), u8("结束播放"), u8("切换资源")}));
            EXPECT_EQ(controls[0].toMap().value(QStringLiteral("key")).toString(),
                      QStringLiteral("desktop-previous"));
            EXPECT_TRUE(controls[2].toMap().value(QStringLiteral("emphasised")).toBool());
        }
        // The mode control reacts only with master controls; queue rows likewise.
        w.presenter.chooseMode(QStringLiteral("random"));
        runTask(w.presenter.selectQueueRowTask(1));
        runTask(w.presenter.selectQueueRowTask(0)); // the current row: never
        // Adds nothing in either master case: disabled by canNext in the first, by the pending
        // selection in the second.
        runTask(w.presenter.runControlTask(QStringLiteral("desktop-next")));
        runTask(w.presenter.runControlTask(QStringLiteral("desktop-stop")));
        std::vector<std::string> expected;
        // An unrestricted master records the mode, the queue choice and the stop; one awaiting
        // selection records only the stop, and a member records nothing.
        if (c.master && !c.selectionRequired) {
            expected = {"setPlaybackMode random", "selectQueueTrack 1", "endPlayback"};
        } else if (c.master) {
            expected = {"endPlayback"};
        }
        EXPECT_EQ(w.session.actions.calls, expected);
    }
}

TEST(PlaybackPresenter, ControlRowColumnsAtItsBreakpoint) {
    struct WidthCase {
        double width;
        bool mobile;
        int columns;
        double controlWidth;
    };
    // Columns switch at 216: four at 216 and above or for NaN, two below. Mobile controls split
    // the width: (400 - 3 x 8) / 4 = 94 and (215 - 8) / 2 = 103.5. Desktop controls come out at 80
    // or 48: 80 at 400, at 215 and for NaN, and 48 at 216 and at 100.
    const std::vector<WidthCase> cases{
        {216, false, 4, 48},   {215, false, 2, 80}, {400, false, 4, 80},
        {215, true, 2, 103.5}, {400, true, 4, 94},  {std::nan(""), false, 4, 80},
        {100, false, 2, 48},
    };
    for (const WidthCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << (c.mobile ? " mobile" : " desktop"));
        EXPECT_EQ(PlaybackPresenter::controlColumns(c.width), c.columns);
        EXPECT_DOUBLE_EQ(PlaybackPresenter::controlWidth(c.width, c.mobile), c.controlWidth);
    }
}

TEST(PlaybackPresenter, ModeLinesFocusLinesAndDiagnostics) {
    PlaybackWorld w;
    w.session.memberOf(member("a", u8("客厅")));
    EXPECT_EQ(w.presenter.modeText(), u8("顺序播放 · 由主控切歌"));
    w.session.state.playbackMode = PlaybackMode::random;
    w.session.show();
    EXPECT_EQ(w.presenter.modeText(), u8("随机播放 · 由主控切歌"));
    EXPECT_TRUE(w.presenter.pendingModeLine().isEmpty()); // no track yet
    w.play(2000);
    // The chosen mode differs from the active one, so a pending line appears; setting
    // activePlaybackMode to the same mode clears it.
    EXPECT_EQ(w.presenter.pendingModeLine(), u8("下一首生效 · 随机播放"));
    w.session.state.activePlaybackMode = PlaybackMode::random;
    w.session.show();
    EXPECT_TRUE(w.presenter.pendingModeLine().isEmpty());
    EXPECT_EQ(w.presenter.queueCount(), u8("2 首"));
    w.session.state.skippedCount = 3;
    w.session.show();
    EXPECT_EQ(w.presenter.skippedLine(), u8("已跳过 3 项不可播放资源"));

    // Full volume shows no line; any attenuation below 1 shows one, with a different line at 0.
    const std::vector<std::pair<double, const char*>> focus{
        {1, ""}, {0.2, "本机已降低音量，播放保持同步"}, {0, "本机暂时静音，播放保持同步"}};
    for (const auto& [attenuation, line] : focus) {
        w.session.state.focusAttenuation = attenuation;
        w.session.show();
        EXPECT_EQ(w.presenter.showFocusLine(), attenuation < 1);
        EXPECT_EQ(w.presenter.focusLine(), u8(line));
    }
    w.presenter.restoreSound();
    w.presenter.leave();
    EXPECT_EQ(w.session.actions.calls,
              (std::vector<std::string>{"restoreLocalAudioFocus", "leave"}));

    // 14400 buffered frames at 48000 per second are 0.30 s; 1500 clockRttMicros show as 1.50 ms.
    w.status(0, 14400, 1500);
    EXPECT_EQ(w.presenter.bufferText(), u8("0.30 秒"));
    EXPECT_EQ(w.presenter.rttText(), QStringLiteral("1.50 ms"));
    w.status(0, 0, 0);
    EXPECT_EQ(w.presenter.rttText(), QStringLiteral("0.00 ms"));
}

TEST(PlaybackPresenter, FailingActionsAreReported) {
    PlaybackWorld w;
    w.session.state.canNextTrack = true;
    w.session.master();
    w.play(2000);
    // Makes the session's nextTrack fail; the presenter reports it as a transient message naming
    // the action.
    w.session.actions.failing.insert("nextTrack");
    runTask(w.presenter.runControlTask(QStringLiteral("desktop-next")));
    EXPECT_EQ(w.messages.text(), u8("操作失败：nextTrack"));
}

} // namespace
} // namespace quorel::features::playback
