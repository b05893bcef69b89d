#include "quorel_audio/native_preview_player.h"
#include "standin_fixture.h"

#include <gtest/gtest.h>

namespace quorel::audio::test {
namespace {

using namespace std::chrono_literals;

class NativePreviewPlayerTest : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        player = std::make_unique<NativePreviewPlayer>(library());
        QObject::connect(player.get(), &NativePreviewPlayer::statusRead,
                         [this](const PreviewAudioStatus& status) { seen.push_back(status); });
    }
    void TearDown() override {
        settle(player->dispose());
        player.reset();
        StandinTest::TearDown();
    }
    // Drops consecutive duplicates only: loading, loading, idle, idle becomes loading, idle, while
    // a later return to loading would be kept.
    std::vector<PreviewAudioState> states() const {
        std::vector<PreviewAudioState> result;
        for (const auto& status : seen) {
            if (result.empty() || result.back() != status.state) {
                result.push_back(status.state);
            }
        }
        return result;
    }
    std::unique_ptr<NativePreviewPlayer> player;
    std::vector<PreviewAudioStatus> seen;
};

TEST(NativePreviewPlayer, ANullHandleFailsTheConstructor) {
    standin::reset();
    standin::setPreviewCreateFails(true);
    EXPECT_EQ(outcomeOfCall([] { NativePreviewPlayer player(standinLibrary()); }),
              "PreviewAudioException: 无法创建预览播放器");
}

TEST_F(NativePreviewPlayerTest, OpenShowsLoadingThenTheEnginesAnswer) {
    standin::setPreviewState(0, 0, 5000);
    EXPECT_EQ(outcomeOf(player->open("/music/a.flac")), "none");
    EXPECT_EQ(standin::callCount("qr_preview_open /music/a.flac"), 1);
    // At least the loading status and the engine's answer must have been published.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].state, PreviewAudioState::loading);
    EXPECT_EQ(player->status().state, PreviewAudioState::paused);
    EXPECT_EQ(player->status().durationMs, 5000);
}

TEST_F(NativePreviewPlayerTest, OpenThenStopAtOnceEndsIdleWhetherOrNotTheOpenHadStarted) {
    // The first open is running (blocked in the engine); the second has not started yet.
    standin::setPreviewOpenBlocks(true);
    auto running = player->open("/music/a.flac");
    // Waits until the engine is blocked inside the first open, so that open is truly running when
    // the second open and stop() are issued.
    ASSERT_TRUE(spinUntil(standin::previewOpenIsBlocked));
    auto queued = player->open("/music/b.flac");
    auto stopping = player->stop();
    // The running open is overtaken by stop(), and its outcome is swallowed rather than raised.
    EXPECT_EQ(outcomeOf(std::move(running)), "none") << "an overtaken open is swallowed";
    EXPECT_EQ(outcomeOf(std::move(queued)), "none");
    EXPECT_EQ(outcomeOf(std::move(stopping)), "none");
    spin(150);
    // Only loading and then idle are ever published: no state from either file appears.
    EXPECT_EQ(states(), (std::vector<PreviewAudioState>{PreviewAudioState::loading,
                                                        PreviewAudioState::idle}));
    EXPECT_EQ(standin::callCount("qr_preview_open /music/a.flac"), 1);
    EXPECT_EQ(standin::callCount("qr_preview_open /music/b.flac"), 0)
        << "a command captured before the stop does nothing";
    EXPECT_EQ(player->status().state, PreviewAudioState::idle);
}

TEST_F(NativePreviewPlayerTest, CommandFailuresCarryTheirTextsAndPublishAFreshStatus) {
    struct Case {
        const char* command;
        int32_t result;
        std::optional<std::string> error;
        std::string expected;
    };
    // A negative result uses the engine's error text, or the generic text when there is none;
    // result 1 is reported as the cancelled text.
    const std::vector<Case> cases = {
        {"open", -1, "音频解码失败", "PreviewAudioException: 音频解码失败"},
        {"open", -1, std::nullopt, "PreviewAudioException: 预览播放失败"},
        {"play", -1, "无法启动音频输出", "PreviewAudioException: 无法启动音频输出"},
        {"play", 1, std::nullopt, "PreviewAudioException: 预览已取消"},
        {"seek", 1, std::nullopt, "PreviewAudioException: 预览已取消"},
    };
    for (const Case& c : cases) {
        // Resets every command's result to 0 on each pass, so only the case's own command differs.
        standin::setPreviewResult("open", 0);
        standin::setPreviewResult("play", 0);
        standin::setPreviewResult("seek", 0);
        standin::setPreviewResult(c.command, c.result);
        standin::setPreviewState(c.result < 0 ? 5 : 2, 0, 1000, c.error);
        const std::string command = c.command;
        QCoro::Task<void> task = command == "open"   ? player->open("/music/a.flac")
                                 : command == "play" ? player->play()
                                                     : player->seek(10);
        EXPECT_EQ(outcomeOf(std::move(task)), c.expected) << c.command;
        if (c.result < 0) {
            EXPECT_EQ(player->status().state, PreviewAudioState::failed);
            EXPECT_EQ(player->status().error, c.error);
        }
    }
    // Both queued status answers are null, so the status read that play depends on fails with its
    // own text even though the command succeeds.
    standin::queueDocument("qr_preview_status", std::nullopt);
    standin::queueDocument("qr_preview_status", std::nullopt);
    standin::setPreviewResult("play", 0);
    EXPECT_EQ(outcomeOf(player->play()), "PreviewAudioException: 无法读取预览播放状态");
}

TEST_F(NativePreviewPlayerTest, SeekAndVolumeAreClampedBeforeTheEngine) {
    const std::pair<int64_t, int64_t> seeks[] = {
        {-5, 0}, {1500, 1500}, {INT64_MAX, (int64_t(1) << 47) - 1}};
    for (auto [asked, sent] : seeks) {
        EXPECT_EQ(outcomeOf(player->seek(asked)), "none");
        // Each seek records the position and then the generation, so the position is second from
        // the end and the generation is last.
        EXPECT_EQ(standin::previewSeeks().at(standin::previewSeeks().size() - 2), sent);
    }
    EXPECT_EQ(standin::previewSeeks().back(), standin::previewGeneration())
        << "seek carries the player's current generation";
    // Volume is clamped to 0..1. NaN and infinity throw ArgumentError before reaching the engine,
    // so the 0.0 from the -1 call remains.
    player->setVolume(2);
    EXPECT_EQ(standin::previewVolume(), 1.0);
    player->setVolume(-1);
    EXPECT_EQ(standin::previewVolume(), 0.0);
    EXPECT_EQ(outcomeOfCall([&] { player->setVolume(std::nan("")); }),
              "ArgumentError: Invalid argument (volume): nan");
    EXPECT_EQ(outcomeOfCall([&] { player->setVolume(INFINITY); }),
              "ArgumentError: Invalid argument (volume): inf");
    EXPECT_EQ(standin::previewVolume(), 0.0) << "nothing reached the engine";
}

TEST_F(NativePreviewPlayerTest, AFinishedPlayerIsPausedOnceAfterTheDrain) {
    standin::setPreviewState(4, 1000, 1000);
    ASSERT_TRUE(spinUntil([&] { return standin::callCount("qr_preview_pause") == 1; }));
    spin(500);
    EXPECT_EQ(standin::callCount("qr_preview_pause"), 1) << "paused once";
}

TEST_F(NativePreviewPlayerTest, ASeekDuringTheDrainCancelsThePause) {
    standin::setPreviewState(4, 1000, 1000);
    ASSERT_TRUE(spinUntil([&] { return player->status().state == PreviewAudioState::completed; }));
    EXPECT_EQ(outcomeOf(player->seek(0)), "none");
    standin::setPreviewState(2, 0, 1000);
    spin(400);
    EXPECT_EQ(standin::callCount("qr_preview_pause"), 0);
}

TEST_F(NativePreviewPlayerTest, AFailedPollDoesNotEscapeTheTimer) {
    // A null document, an unknown state 9, and a document missing fields each fail one poll
    // without stopping the timer, which then reads state 3 at 250 ms.
    standin::queueDocument("qr_preview_status", std::nullopt);
    standin::queueDocument("qr_preview_status", "{\"state\":9,\"positionMs\":0,\"durationMs\":0}");
    standin::queueDocument("qr_preview_status", "{\"state\":3}");
    standin::setPreviewState(3, 250, 1000);
    ASSERT_TRUE(spinUntil([&] { return player->status().state == PreviewAudioState::playing; }));
    EXPECT_EQ(player->status().positionMs, 250);
}

TEST_F(NativePreviewPlayerTest, DisposeTwiceIsOneDestroyAndEverythingElseIsRefused) {
    bool closed = false;
    QObject::connect(player.get(), &NativePreviewPlayer::statusesClosed, [&] { closed = true; });
    // Two dispose calls both resolve, emit statusesClosed, and destroy the engine player only
    // once.
    QFuture<void> first = player->dispose();
    QFuture<void> second = player->dispose();
    EXPECT_EQ(outcomeOf(first), "none");
    EXPECT_EQ(outcomeOf(second), "none");
    EXPECT_TRUE(closed);
    EXPECT_EQ(standin::callCount("qr_preview_destroy"), 1);
    const std::string disposed = "StateError: Preview player has been disposed";
    EXPECT_EQ(outcomeOf(player->open("/a")), disposed);
    EXPECT_EQ(outcomeOf(player->play()), disposed);
    EXPECT_EQ(outcomeOf(player->pause()), disposed);
    EXPECT_EQ(outcomeOf(player->seek(1)), disposed);
    EXPECT_EQ(outcomeOf(player->stop()), disposed);
    // setVolume is synchronous, so its refusal is thrown rather than returned as a failed task.
    EXPECT_EQ(outcomeOfCall([&] { player->setVolume(1); }), disposed);
    const auto polls = standin::callCount("qr_preview_status");
    spin(250);
    EXPECT_EQ(standin::callCount("qr_preview_status"), polls) << "no polls after dispose";
}

} // namespace
} // namespace quorel::audio::test
