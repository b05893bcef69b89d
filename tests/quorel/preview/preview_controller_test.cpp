// The preview controller over a scripted port: every failure text, the clean-up log texts, the
// preparation's one-shot rules, focus and volume bookkeeping, and close.

#include "preview/preview_controller.h"
#include "preview/preview_source_failure.h"
#include "preview/scan_preview_controller.h"
#include "preview_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace quorel::preview::test {
namespace {

using quorel::audio::PreviewAudioException;

// Expected text when no path of a library item could be opened. Several cases share it, whatever
// text the port's open failure carried ("x" or a longer message), so the port's own text never
// reaches the user here.
constexpr const char* itemText =
    "无法试听此文件。可直接试听 WAV、MP3、FLAC，其他格式请转换后重试。";
// Expected when a prepared source fails to open or to play. The port's own message is replaced,
// whether it was "x" or a longer one.
constexpr const char* defaultText = "暂时无法预览此音频，可尝试用其他播放器打开。";
// Expected when the status stream errors, or when a pause or resume through togglePause or
// focusGained fails.
constexpr const char* interruptedText = "试听播放中断，请重试。";

// A positive durationMs attaches metadata with that length. Zero or less leaves metadata unset, so
// the only length comes from the player.
quorel::data::LibraryItem item(const std::string& id, const std::string& original,
                               std::optional<std::string> copy, int64_t durationMs = 0) {
    quorel::data::LibraryItem result;
    result.id = id;
    result.originalPath = original;
    result.playablePath = std::move(copy);
    if (durationMs > 0) {
        quorel::data::AudioMetadata metadata;
        metadata.durationMs = durationMs;
        result.metadata = metadata;
    }
    return result;
}

// Each test gets a fresh controller over a ScriptedPort, and every changed notification is
// recorded. The table tests call TearDown and SetUp themselves, so each case also starts from a
// new port, reset focus counters and empty logs.
class PreviewControllerTest : public ::testing::Test {
public: // the case tables reach the fixture through a reference
    void SetUp() override {
        auto owned = std::make_unique<ScriptedPort>();
        // The raw pointer stays usable after ownership moves into the controller. SetUp replaces
        // the two together, so the pointer never outlives its controller here.
        port = owned.get();
        // The focus record is a member that outlives each SetUp, so its counters, grant and
        // failure are reset by hand. Its events go into the port's call log, which is why acquire
        // and release appear in order with the player calls at 205.
        focus.acquired = 0;
        focus.released = 0;
        focus.grant = true;
        focus.releaseFailure.reset();
        focus.events = &port->calls;
        canPreview = true;
        notified = 0;
        seen.clear();
        // The permission callback reads canPreview on each call, so a test can flip the field
        // later and the controller sees the new answer.
        controller = std::make_unique<PreviewController>(
            focus.acquire(), std::move(owned), [this] { return canPreview; }, focus.release());
        // seen keeps every state in order, repeats included; states() folds the repeats, while
        // some tests compare the raw list.
        QObject::connect(controller.get(), &PreviewController::changed, [this] {
            ++notified;
            seen.push_back(controller->state());
        });
    }
    void TearDown() override {
        // Close failures are swallowed, such as the dispose failure injected at 637, so the reset
        // between table cases and the end of a test still go on.
        try {
            settle(controller->close());
        } catch (...) {
        }
    }
    // A source preview that plays the scripted file.
    void startPlaying(const std::string& key = "k") {
        settle(controller->playSource(0, key, preparing(PreparedPreviewSource("/a.wav"))));
        // ASSERT_EQ inside a helper only returns from the helper. A caller keeps running after
        // this fails unless it checks for fatal failures; the streamed errorText shows why the
        // state was not playing.
        ASSERT_EQ(controller->state(), PreviewState::playing)
            << controller->errorText().toStdString();
    }

    RecordingFocus focus;
    bool canPreview = true;
    ScriptedPort* port = nullptr;
    std::unique_ptr<PreviewController> controller;
    // Whether the port's log ends with these calls.
    bool callsEndWith(const std::vector<std::string>& tail) const {
        // The size check comes first, so a log shorter than the tail returns false instead of
        // reverse-iterating past its start.
        return port->calls.size() >= tail.size() &&
               std::equal(tail.rbegin(), tail.rend(), port->calls.rbegin());
    }
    // The states listeners saw, repeats folded.
    std::vector<PreviewState> states() const {
        // A state is kept only when it differs from the last kept one. For example, loading,
        // loading, playing becomes loading, playing, while a state that returns after another is
        // kept again.
        std::vector<PreviewState> result;
        for (PreviewState state : seen) {
            if (result.empty() || result.back() != state) {
                result.push_back(state);
            }
        }
        return result;
    }

    int notified = 0;
    std::vector<PreviewState> seen;
};

TEST_F(PreviewControllerTest, PlaysASourceWithFocusAndTheEffectiveVolume) {
    controller->setVolume(0.5);
    // The 1234 passed here is overwritten by the length the scripted player reports, 4000.
    settle(controller->playSource(1234, "k", preparing(PreparedPreviewSource("/a.wav"))));
    EXPECT_EQ(controller->key(), "k");
    EXPECT_EQ(controller->state(), PreviewState::playing);
    EXPECT_EQ(controller->durationMs(), 4000) << "the player's length replaces the given one";
    EXPECT_EQ(focus.acquired, 1);
    // The first "volume" comes from setVolume at 199, before any preview. playSource then stops
    // and releases, acquires the focus before the open, and sets the effective volume again just
    // before play.
    EXPECT_EQ(port->calls, (std::vector<std::string>{"volume", "stop", "release", "acquire",
                                                     "open /a.wav", "volume", "play"}));
    EXPECT_DOUBLE_EQ(port->volumes.back(), 0.5);
    // Because repeats are folded, this only shows that loading came first and playing next, with
    // no other state between them.
    EXPECT_EQ(states(), (std::vector<PreviewState>{PreviewState::loading, PreviewState::playing}));
}

// Every failure the user can see: the state is failed with the text, the key stays, the
// player is stopped and the focus released.
TEST_F(PreviewControllerTest, EveryFailureShowsItsText) {
    // run builds the situation on the fixture. The loop then checks the outcome every case shares
    // against key and text.
    struct Case {
        std::string name;
        std::function<void(PreviewControllerTest&)> run;
        std::string key;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"focus refused at start",
         [](PreviewControllerTest& t) {
             // With the focus refused, the preview fails before anything is opened.
             t.focus.grant = false;
             settle(t.controller->playSource(0, "k", preparing(PreparedPreviewSource("/a.wav"))));
         },
         "k", "暂时无法获得音频输出，请稍后重试。"},
        {"item original cannot be opened and has no copy",
         [](PreviewControllerTest& t) {
             // The port's open text is ignored: both item cases end on itemText.
             t.port->failures["open"] = "无法预览此音频，请检查文件或先生成播放副本";
             settle(t.controller->play(item("item-1", "/o/a.ogg", std::nullopt)));
             // With no copy there is nothing to fall back on, so only the original is tried.
             EXPECT_EQ(t.port->opens(), (std::vector<std::string>{"/o/a.ogg"}));
         },
         "item-1", itemText},
        {"item original and copy both fail",
         [](PreviewControllerTest& t) {
             t.port->failures["open"] = "无法预览此音频，请检查文件或先生成播放副本";
             settle(t.controller->play(item("item-2", "/o/a.ogg", "/p/a.flac")));
             // The original is tried first, then the playable copy, and only then does the preview
             // fail.
             EXPECT_EQ(t.port->opens(), (std::vector<std::string>{"/o/a.ogg", "/p/a.flac"}));
         },
         "item-2", itemText},
        {"a fallback equal to the path is not opened twice",
         [](PreviewControllerTest& t) {
             t.port->failures["open"] = "x";
             // A copy equal to the original is skipped as a fallback, so one open is made, not
             // two.
             settle(t.controller->play(item("item-3", "/o/a.flac", "/o/a.flac")));
             EXPECT_EQ(t.port->opens(), (std::vector<std::string>{"/o/a.flac"}));
         },
         "item-3", itemText},
        {"source cannot be opened",
         [](PreviewControllerTest& t) {
             t.port->failures["open"] = "x";
             settle(t.controller->playSource(0, "k", preparing(PreparedPreviewSource("/a.wav"))));
         },
         "k", defaultText},
        {"source cannot be played",
         [](PreviewControllerTest& t) {
             t.port->failures["play"] = "无法开始本机音频播放";
             settle(t.controller->playSource(0, "k", preparing(PreparedPreviewSource("/a.wav"))));
         },
         "k", defaultText},
        {"source failure carries its own text",
         [](PreviewControllerTest& t) {
             // A PreviewSourceFailure from the preparation is shown with its own message
             // unchanged.
             settle(t.controller->playSource(
                 0, "k", failingPreparation(PreviewSourceFailure("文件已变化"))));
         },
         "k", "文件已变化"},
        {"other preparation failure shows the preview's message",
         [](PreviewControllerTest& t) {
             PreviewSourceOptions options;
             options.failureMessage = "这个来源不行";
             // Any other exception from the preparation shows options.failureMessage, not the
             // exception's own text.
             settle(t.controller->playSource(0, "k", failingPreparation(std::runtime_error("disk")),
                                             options));
         },
         "k", "这个来源不行"},
        {"failed status without text",
         [](PreviewControllerTest& t) {
             t.startPlaying();
             // A failed status with no text, published after playback began, gets a fixed decoding
             // text.
             t.port->publish(PreviewStatus{PreviewState::failed, 10, 4000, std::nullopt});
         },
         "k", "音频解码失败，请检查文件或重试。"},
        {"failed status with the player's text",
         [](PreviewControllerTest& t) {
             t.startPlaying();
             t.port->publish(
                 PreviewStatus{PreviewState::failed, 10, 4000, "音频解码失败，请检查文件是否损坏"});
         },
         "k", "音频解码失败，请检查文件是否损坏"},
        {"status stream error",
         [](PreviewControllerTest& t) {
             t.startPlaying();
             // A stream error shows interruptedText, not the stream's own message.
             t.port->failStream("gone");
         },
         "k", interruptedText},
        {"seek",
         [](PreviewControllerTest& t) {
             t.startPlaying();
             t.port->failures["seek"] = "此音频无法跳转到所选位置";
             // Unlike open and play, the seek failure keeps the port's own text, and the expected
             // text appends a retry sentence to it.
             settle(t.controller->seek(100));
         },
         "k", "此音频无法跳转到所选位置，请重试。"},
        {"pause on focus loss",
         [](PreviewControllerTest& t) {
             t.startPlaying();
             t.port->failures["pause"] = "x";
             settle(t.controller->focusLost());
         },
         "k", "无法暂停试听，请重试。"},
        {"volume",
         [](PreviewControllerTest& t) {
             t.startPlaying();
             t.port->failures["volume"] = "x";
             // setVolume returns nothing to wait on, so the failed state is reached through the
             // loop's spinUntil.
             t.controller->setVolume(0.3);
         },
         "k", "无法调整试听音量，请重试。"},
        {"resume",
         [](PreviewControllerTest& t) {
             t.startPlaying();
             // The first toggle pauses. Only the second one, a resume, meets the injected play
             // failure.
             settle(t.controller->togglePause());
             ASSERT_EQ(t.controller->state(), PreviewState::paused);
             t.port->failures["play"] = "x";
             settle(t.controller->togglePause());
         },
         "k", interruptedText},
        {"pause through toggle",
         [](PreviewControllerTest& t) {
             t.startPlaying();
             t.port->failures["pause"] = "x";
             // A pause through togglePause ends on interruptedText, unlike the focus-loss pause at
             // 304, which has its own text.
             settle(t.controller->togglePause());
         },
         "k", interruptedText},
        {"focus regain",
         [](PreviewControllerTest& t) {
             t.startPlaying();
             settle(t.controller->focusLost());
             ASSERT_EQ(t.controller->state(), PreviewState::paused);
             t.port->failures["play"] = "x";
             settle(t.controller->focusGained());
         },
         "k", interruptedText},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // TearDown then SetUp gives each case a new controller and port. On the first pass this
        // throws away the one the fixture built.
        TearDown();
        SetUp();
        testCase.run(*this);
        // Waiting lets asynchronous failures such as the stream error arrive. ASSERT stops the
        // whole table at the first case that never fails.
        ASSERT_TRUE(spinUntil([&] { return controller->state() == PreviewState::failed; }));
        EXPECT_EQ(controller->errorText().toStdString(), testCase.text);
        EXPECT_EQ(controller->key(), testCase.key);
        // Stop and release may run after the failed state is already set, so the log tail is
        // waited for rather than checked once.
        EXPECT_TRUE(spinUntil([&] {
            return callsEndWith({"stop", "release"});
        })) << "the failure stops the player and releases the focus";
        EXPECT_EQ(seen.back(), PreviewState::failed);
        // A failed preview stays failed: later statuses are not applied.
        port->publish(PreviewStatus{PreviewState::playing, 5, 4000, std::nullopt});
        EXPECT_EQ(controller->state(), PreviewState::failed);
    }
}

TEST_F(PreviewControllerTest, CleanUpFailuresAreOnlyLogged) {
    struct Case {
        std::string name;
        std::function<void(PreviewControllerTest&)> run;
        // The exact log line the case must produce; the preview itself must not fail.
        std::string line;
    };
    const std::vector<Case> cases = {
        {"stop fails",
         [](PreviewControllerTest& t) {
             t.startPlaying();
             t.port->failures["stop"] = "停止失败";
             settle(t.controller->stop());
         },
         "Unable to stop preview output: PreviewAudioException: 停止失败"},
        {"stop throws at once",
         [](PreviewControllerTest& t) {
             t.startPlaying();
             // Here stop throws from the call itself instead of from its task. It must be caught
             // and logged the same way as the failure at 368.
             t.port->stopThrowsAtOnce = "停止失败";
             settle(t.controller->stop());
         },
         "Unable to stop preview output: PreviewAudioException: 停止失败"},
        {"source release fails",
         [](PreviewControllerTest& t) {
             // The co_return makes the lambda a coroutine, so the throw is caught in the returned
             // task instead of escaping the call.
             auto release = []() -> QCoro::Task<void> {
                 throw std::runtime_error("释放失败");
                 co_return;
             };
             settle(t.controller->playSource(
                 0, "k", preparing(PreparedPreviewSource("/a.wav", std::nullopt, release))));
             settle(t.controller->stop());
         },
         "Unable to release preview source: Exception: 释放失败"},
        {"focus release fails",
         [](PreviewControllerTest& t) {
             t.startPlaying();
             t.focus.releaseFailure = "焦点失败";
             settle(t.controller->stop());
         },
         "Unable to release preview audio focus: Exception: 焦点失败"},
        {"cancel action fails",
         [](PreviewControllerTest& t) {
             // The gate holds the preparation after it has started (prepared becomes 1), so stop
             // arrives mid-preparation and runs cancelPrepare.
             Gate gate;
             int prepared = 0;
             PreviewSourceOptions options;
             options.cancelPrepare = []() -> QCoro::Task<void> {
                 throw std::runtime_error("取消失败");
                 co_return;
             };
             auto playing = t.controller->playSource(
                 0, "k", preparing(PreparedPreviewSource("/a.wav"), gate, &prepared), options);
             ASSERT_TRUE(spinUntil([&] { return prepared == 1; }));
             settle(t.controller->stop());
             // The play future finishes before the gate opens, so a stop does not wait for the
             // preparation to end.
             settle(playing);
             gate.open();
         },
         "Unable to cancel preview preparation: Exception: 取消失败"},
        {"a source that arrives after the cancellation cannot be released",
         [](PreviewControllerTest& t) {
             Gate gate;
             int prepared = 0;
             // This source arrives only after the stop, so it is released as a cancelled source,
             // and that release fails.
             auto release = []() -> QCoro::Task<void> {
                 throw std::runtime_error("晚到的释放失败");
                 co_return;
             };
             auto playing = t.controller->playSource(
                 0, "k",
                 preparing(PreparedPreviewSource("/a.wav", std::nullopt, release), gate,
                           &prepared));
             ASSERT_TRUE(spinUntil([&] { return prepared == 1; }));
             settle(t.controller->stop());
             settle(playing);
             gate.open();
             // Gives the late release time to start; the loop still waits for the log line.
             spin(20);
         },
         "Unable to release cancelled preview source: Exception: 晚到的释放失败"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TearDown();
        SetUp();
        LogCapture log;
        // Read after SetUp, so the comparison at 444 counts only the releases made by this case.
        const int released = focus.released;
        testCase.run(*this);
        EXPECT_TRUE(spinUntil([&] { return log.contains(testCase.line); }));
        EXPECT_EQ(controller->state(), PreviewState::idle) << "clean-up never fails the preview";
        EXPECT_FALSE(controller->error());
        EXPECT_GT(focus.released, released) << "every later clean-up step still ran";
        // The controller goes on: the next preview plays.
        port->failures.clear();
        port->stopThrowsAtOnce.reset();
        focus.releaseFailure.reset();
        startPlaying("next");
    }
}

TEST_F(PreviewControllerTest, StopDuringThePreparationCancelsItOnceAndNeverOpensItsSource) {
    Gate gate;
    int prepared = 0;
    int cancelled = 0;
    int released = 0;
    PreviewSourceOptions options;
    // The counters are captured by reference. The test waits for the release at 481 before its
    // locals go away.
    options.cancelPrepare = [&cancelled]() -> QCoro::Task<void> {
        ++cancelled;
        co_return;
    };
    auto release = [&released]() -> QCoro::Task<void> {
        ++released;
        co_return;
    };
    auto playing = controller->playSource(
        0, "k",
        preparing(PreparedPreviewSource("/late.wav", std::nullopt, release), gate, &prepared),
        options);
    ASSERT_TRUE(spinUntil([&] { return prepared == 1; }));
    // Two stops in a row, taken before either is awaited, must still cancel the preparation once.
    auto stopping = controller->stop();
    auto stoppingAgain = controller->stop();
    settle(playing);
    settle(stopping);
    settle(stoppingAgain);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(controller->state(), PreviewState::idle);
    EXPECT_FALSE(controller->key());
    // The gate opens only once the preview is idle, so the source it yields belongs to no current
    // preview.
    gate.open();
    EXPECT_TRUE(spinUntil([&] { return released == 1; }));
    // After the first release, this spin checks that no second release follows.
    spin(20);
    EXPECT_EQ(released, 1);
    EXPECT_TRUE(port->opens().empty());
    // The focus is acquired only after a preparation succeeds, so a cancelled one never takes it.
    EXPECT_EQ(focus.acquired, 0);
}

TEST_F(PreviewControllerTest, TwoQuickPlaysPrepareAndOpenOnlyTheSecond) {
    int preparedFirst = 0;
    int preparedSecond = 0;
    // Without a gate, the first preparation never runs (its counter stays 0): the second play
    // supersedes it before its preparation begins.
    auto first = controller->playSource(
        0, "first", preparing(PreparedPreviewSource("/first.wav"), std::nullopt, &preparedFirst));
    auto second = controller->playSource(
        0, "second",
        preparing(PreparedPreviewSource("/second.wav"), std::nullopt, &preparedSecond));
    settle(first);
    settle(second);
    EXPECT_EQ(preparedFirst, 0);
    EXPECT_EQ(preparedSecond, 1);
    EXPECT_EQ(port->opens(), (std::vector<std::string>{"/second.wav"}));
    EXPECT_EQ(controller->key(), "second");
    EXPECT_EQ(controller->state(), PreviewState::playing);
    // Compared unfolded: one loading for each play, then one playing.
    EXPECT_EQ(seen, (std::vector<PreviewState>{PreviewState::loading, PreviewState::loading,
                                               PreviewState::playing}));
}

TEST_F(PreviewControllerTest, NothingStartsWhileTheDeviceMayNotPreview) {
    canPreview = false;
    EXPECT_FALSE(controller->allowed());
    settle(controller->play(item("item-1", "/o/a.wav", std::nullopt)));
    // No changed signal at all. The empty port log at 514 also rules out the stop and release a
    // start would make.
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(controller->state(), PreviewState::idle);
    EXPECT_FALSE(controller->key());
    EXPECT_TRUE(port->calls.empty());
}

TEST_F(PreviewControllerTest, APreviewThatMayNoLongerRunEndsWithoutOpening) {
    Gate gate;
    int prepared = 0;
    auto playing =
        controller->playSource(0, "k", preparing(PreparedPreviewSource("/a.wav"), gate, &prepared));
    ASSERT_TRUE(spinUntil([&] { return prepared == 1; }));
    // The permission changes between the preparation and the open, so the controller must check it
    // again after preparing.
    canPreview = false; // joined a group meanwhile
    const int released = focus.released;
    gate.open();
    settle(playing);
    EXPECT_TRUE(port->opens().empty());
    EXPECT_EQ(focus.acquired, 0);
    EXPECT_GT(focus.released, released) << "the source was released with a stop";
}

TEST_F(PreviewControllerTest, VolumeIsClampedAndANotANumberCountsAsSilence) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each pair is the given value, then the stored one. Values are clamped to 0..1, infinity goes
    // to 1 and NaN to 0, and the port gets the stored value even with no preview playing.
    const std::vector<std::pair<double, double>> cases = {
        {0.4, 0.4},
        {1.5, 1.0},
        {-0.2, 0.0},
        {nan, 0.0},
        {std::numeric_limits<double>::infinity(), 1.0}};
    for (const auto& [given, stored] : cases) {
        SCOPED_TRACE(given);
        controller->setVolume(given);
        EXPECT_DOUBLE_EQ(controller->volume(), stored);
        EXPECT_DOUBLE_EQ(port->volumes.back(), stored);
    }
    // A NaN stored before playing must reach the port as 0 when the preview starts, not as NaN.
    controller->setVolume(nan);
    startPlaying();
    EXPECT_FALSE(std::isnan(port->volumes.back()));
    EXPECT_EQ(port->volumes.back(), 0.0);
}

TEST_F(PreviewControllerTest, FocusLossSilencesAtOnceAndAGainWithoutLossOnlyRestoresTheVolume) {
    startPlaying();
    controller->setVolume(0.8);
    // The future is held unsettled to show the port was silenced before focusLost's pause
    // completed.
    auto losing = controller->focusLost();
    EXPECT_DOUBLE_EQ(port->volumes.back(), 0.0) << "silent before the pause has run";
    settle(losing);
    EXPECT_EQ(controller->state(), PreviewState::paused);
    settle(controller->focusGained());
    EXPECT_EQ(controller->state(), PreviewState::playing);
    EXPECT_DOUBLE_EQ(port->volumes.back(), 0.8);

    const int plays = port->count("play");
    settle(controller->focusGained());
    // A gain with no loss before it only restores the volume, so the play count stays the same.
    EXPECT_EQ(port->count("play"), plays) << "no loss before: nothing to resume";
    EXPECT_EQ(controller->state(), PreviewState::playing);

    // A gain right after a loss voids the pending pause: the preview never stops playing.
    const int pauses = port->count("pause");
    // Both calls start before either is awaited, so the gain arrives while the pause is still
    // pending.
    auto lost = controller->focusLost();
    auto gained = controller->focusGained();
    settle(lost);
    settle(gained);
    EXPECT_EQ(port->count("pause"), pauses);
    EXPECT_EQ(controller->state(), PreviewState::playing);
    EXPECT_DOUBLE_EQ(port->volumes.back(), 0.8);

    controller->setFocusAttenuation(0.2);
    // The attenuation multiplies the user volume: 0.8 × 0.2 = 0.16.
    EXPECT_DOUBLE_EQ(port->volumes.back(), 0.8 * 0.2);
}

TEST_F(PreviewControllerTest, ARefusedFocusOnResumeIsNotAFailure) {
    startPlaying();
    settle(controller->togglePause());
    ASSERT_EQ(controller->state(), PreviewState::paused);
    focus.grant = false;
    const int plays = port->count("play");
    settle(controller->togglePause());
    // A refused focus on resume is not a failure: the preview stays paused, with no error and no
    // play call.
    EXPECT_EQ(controller->state(), PreviewState::paused);
    EXPECT_FALSE(controller->error());
    EXPECT_EQ(port->count("play"), plays);
}

TEST_F(PreviewControllerTest, SeeksAreClampedToTheKnownLength) {
    startPlaying();
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {1500, "seek 1500"}, {-5, "seek 0"}, {99999, "seek 4000"}};
    for (const auto& [given, call] : cases) {
        settle(controller->seek(given));
        EXPECT_EQ(port->calls.back(), call);
    }
    EXPECT_EQ(controller->state(), PreviewState::completed) << "a seek to the end completes";

    // While the length is still unknown every seek goes to 0.
    port->fileDurationMs = 0;
    startPlaying("unknown");
    settle(controller->seek(2500));
    EXPECT_EQ(port->calls.back(), "seek 0");
}

TEST_F(PreviewControllerTest, CompletionReleasesTheFocusOnceAndResumeTakesItAgain) {
    startPlaying();
    const int released = focus.released;
    port->publish(PreviewStatus{PreviewState::completed, 4000, 4000, std::nullopt});
    port->publish(PreviewStatus{PreviewState::completed, 4000, 4000, std::nullopt});
    // Completion does not release the focus at once; the release waits for a timer.
    EXPECT_EQ(focus.released, released);
    ASSERT_TRUE(spinUntil([&] { return focus.released == released + 1; }));
    port->publish(PreviewStatus{PreviewState::completed, 4000, 4000, std::nullopt});
    // 350 ms is longer than the 250 ms delay the engine test measures. A further completed status
    // while already completed starts no second release.
    spin(350);
    EXPECT_EQ(focus.released, released + 1) << "once per completion";
    const int acquired = focus.acquired;
    settle(controller->togglePause());
    // Resuming from completed takes the focus again.
    EXPECT_EQ(focus.acquired, acquired + 1);
    EXPECT_EQ(controller->state(), PreviewState::playing);

    // A completion left before its timer fires releases nothing.
    port->publish(PreviewStatus{PreviewState::completed, 4000, 4000, std::nullopt});
    // A playing status before the timer fires cancels the pending release.
    port->publish(PreviewStatus{PreviewState::playing, 10, 4000, std::nullopt});
    spin(350);
    EXPECT_EQ(focus.released, released + 1);
}

TEST_F(PreviewControllerTest, CloseRunsEveryStepOnceAndThenSignalsNothing) {
    startPlaying();
    LogCapture log;
    // The stop failure is only logged. The dispose failure is passed on by the close future once
    // the later steps have run.
    port->failures["stop"] = "停止失败";
    port->failures["dispose"] = "销毁失败";
    QFuture<void> closing = controller->close();
    // A second close does not repeat the steps: dispose runs once, and this future is already
    // finished.
    QFuture<void> again = controller->close();
    EXPECT_EQ(outcomeOf(closing), "PreviewAudioException: 销毁失败")
        << "a failure is passed on after the later steps ran";
    EXPECT_TRUE(again.isFinished());
    EXPECT_EQ(port->count("dispose"), 1);
    EXPECT_EQ(port->count("stop"), 2) << "one for the preview, one for close";
    EXPECT_TRUE(log.contains("Unable to stop preview output: PreviewAudioException: 停止失败"));
    EXPECT_EQ(outcomeOf(controller->stop()), "PreviewAudioException: 销毁失败")
        << "stop answers the close future";
    EXPECT_FALSE(controller->allowed());

    const int before = notified;
    // A copy of the log, so the end can show that none of the calls below reached the player.
    const auto calls = port->calls;
    port->publish(PreviewStatus{PreviewState::playing, 10, 4000, std::nullopt});
    controller->setVolume(0.1);
    settle(controller->playSource(0, "k2", preparing(PreparedPreviewSource("/b.wav"))));
    settle(controller->togglePause());
    settle(controller->seek(10));
    settle(controller->focusLost());
    settle(controller->focusGained());
    EXPECT_EQ(notified, before);
    EXPECT_EQ(port->calls, calls) << "the player is not touched after close";
}

// Screens bind to `allowed`, so its changes are signalled: once per change of the rule's answer,
// by the controller and by the scan page's view of it, and false once closing begins.
TEST_F(PreviewControllerTest, AllowedIsSignalledWhenItsAnswerChanges) {
    // scan re-signals the controller's allowed changes, so its list must match the controller's.
    ScanPreviewController scan(*controller);
    std::vector<bool> signalled;
    std::vector<bool> scanSignalled;
    QObject::connect(controller.get(), &PreviewController::allowedChanged,
                     [&](bool allowed) { signalled.push_back(allowed); });
    QObject::connect(&scan, &ScanPreviewController::allowedChanged,
                     [&](bool allowed) { scanSignalled.push_back(allowed); });
    // canPreview is still true, so the answer has not changed and no signal is sent.
    controller->refreshAllowed();
    EXPECT_TRUE(signalled.empty()) << "no change, no signal";
    canPreview = false;
    controller->refreshAllowed();
    // Two refreshes with the same false answer signal only once.
    controller->refreshAllowed();
    canPreview = true;
    controller->refreshAllowed();
    EXPECT_EQ(signalled, (std::vector<bool>{false, true}));
    EXPECT_EQ(scanSignalled, signalled);
    EXPECT_TRUE(scan.allowed());
    // close signals false even though canPreview is still true.
    settle(controller->close());
    EXPECT_EQ(signalled, (std::vector<bool>{false, true, false}));
    EXPECT_FALSE(controller->allowed());
}

} // namespace
} // namespace quorel::preview::test
