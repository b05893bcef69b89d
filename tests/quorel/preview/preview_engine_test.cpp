// The preview controller through the real port and player wrapper on the engine's test variant,
// whose preview output runs on the null back-end, with WAV files of different lengths.

#include "preview/native_preview_audio_port.h"
#include "preview/preview_controller.h"
#include "preview_test_support.h"
#include "quorel_platform.h"
#include "quorel_toolkit/method_channel.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace quorel::preview::test {
namespace {

using quorel::audio::EngineLibrary;
using quorel::audio::NativePreviewPlayer;

EngineLibrary& testingLibrary() {
    // A function-local static: the engine library is loaded on first use and shared by every test
    // in the process. Its path is joined from QUOREL_TEST_BIN_DIR by literal concatenation.
    static EngineLibrary library(QUOREL_TEST_BIN_DIR "/libquorel_audio_testing.so");
    return library;
}

// The real port underneath; what the controller asked of it is written down on the way.
class RecordingPort : public PreviewAudioPort {
public:
    // The controller listens to this wrapper, so the inner port's three status signals are
    // forwarded to it.
    explicit RecordingPort(std::unique_ptr<NativePreviewAudioPort> inner)
        : inner_(std::move(inner)) {
        connect(inner_.get(), &PreviewAudioPort::statusRead, this, &PreviewAudioPort::statusRead);
        connect(inner_.get(), &PreviewAudioPort::statusFailed, this,
                &PreviewAudioPort::statusFailed);
        connect(inner_.get(), &PreviewAudioPort::statusesClosed, this,
                &PreviewAudioPort::statusesClosed);
    }
    PreviewStatus status() const override { return inner_->status(); }
    QCoro::Task<void> open(QString path) override {
        // The path is recorded before it is moved into the inner call.
        opens.push_back(path.toStdString());
        return inner_->open(std::move(path));
    }
    QCoro::Task<void> play() override { return inner_->play(); }
    QCoro::Task<void> pause() override { return inner_->pause(); }
    QCoro::Task<void> seek(int64_t positionMs) override {
        // Records the target the controller sent, which is already clamped, as the check at 900
        // shows.
        seeks.push_back(positionMs);
        return inner_->seek(positionMs);
    }
    QCoro::Task<void> stop() override { return inner_->stop(); }
    void setVolume(double volume) override {
        volumes.push_back(volume);
        inner_->setVolume(volume);
    }
    QCoro::Task<void> dispose() override { return inner_->dispose(); }

    // Lets tests read the player's own status, apart from the state the controller derives.
    NativePreviewPlayer& player() { return inner_->player(); }

    std::vector<std::string> opens;
    std::vector<int64_t> seeks;
    std::vector<double> volumes;

private:
    std::unique_ptr<NativePreviewAudioPort> inner_;
};

// When a copy is given, the controller opens it after the original fails (852).
quorel::data::LibraryItem item(const std::string& id, const std::string& original,
                               std::optional<std::string> copy = std::nullopt) {
    quorel::data::LibraryItem result;
    result.id = id;
    result.originalPath = original;
    result.playablePath = std::move(copy);
    return result; // no metadata: the duration comes from the player
}

class PreviewOnTheEngine : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a new player and port over the shared library. The controller owns the
        // whole chain, and the fixture keeps only a raw pointer to the recording layer.
        auto player = std::make_unique<NativePreviewPlayer>(testingLibrary());
        auto recording = std::make_unique<RecordingPort>(
            std::make_unique<NativePreviewAudioPort>(std::move(player)));
        port = recording.get();
        controller = std::make_unique<PreviewController>(
            focus.acquire(), std::move(recording), [this] { return canPreview; }, focus.release());
        QObject::connect(controller.get(), &PreviewController::changed, [this] {
            ++notified;
            seen.push_back(controller->state());
            // Only the first completion is timed. Tests reset completedAt to time a later one.
            if (controller->state() == PreviewState::completed && !completedAt) {
                completedAt = focus.clock.elapsed();
            }
        });
    }
    // TearDown runs before the members are destroyed, so close completes while the temporary WAV
    // files still exist.
    void TearDown() override { settle(controller->close()); }

    // A stereo 48 kHz WAV of `ms` milliseconds.
    std::string wav(const std::string& name, int ms) {
        const std::string path = dir.file(name);
        // At 48 kHz there are 48 frames per millisecond: 400 ms gives 19200 frames per channel.
        const uint64_t frames = uint64_t(ms) * 48;
        quorel::test::writeWav16(path, 48000, 2, quorel::test::sineTone(48000, 2, frames));
        return path;
    }
    bool reaches(PreviewState state, int ms = 5000) {
        return spinUntil([&] { return controller->state() == state; }, ms);
    }

    quorel::test::TempDir dir;
    RecordingFocus focus;
    bool canPreview = true;
    RecordingPort* port = nullptr;
    std::unique_ptr<PreviewController> controller;
    int notified = 0;
    std::vector<PreviewState> seen;
    std::optional<qint64> completedAt;
};

TEST_F(PreviewOnTheEngine, PlaysToTheEndReleasesTheFocusOnceAndPlaysAgain) {
    const std::string path = wav("short.wav", 400);
    settle(controller->play(item("short", path)));
    ASSERT_EQ(controller->state(), PreviewState::playing) << controller->errorText().toStdString();
    EXPECT_EQ(controller->key(), "short");
    // The item has no metadata, so 400 is the length the player read from the file.
    EXPECT_EQ(controller->durationMs(), 400);
    EXPECT_EQ(focus.acquired, 1);

    ASSERT_TRUE(reaches(PreviewState::completed));
    const int released = focus.released;
    ASSERT_TRUE(spinUntil([&] { return focus.released == released + 1; }));
    // The timer starts just before listeners hear of the completion; whole milliseconds.
    EXPECT_GE(focus.releasedAt.back() - *completedAt, 249) << "released 250 ms after completion";
    spin(400);
    EXPECT_EQ(focus.released, released + 1) << "released once";
    EXPECT_EQ(controller->state(), PreviewState::completed);
    // At completion the position equals the full length.
    EXPECT_EQ(controller->positionMs(), 400);

    completedAt.reset();
    settle(controller->togglePause());
    EXPECT_EQ(focus.acquired, 2) << "playing again takes the focus again";
    EXPECT_EQ(controller->state(), PreviewState::playing);
    // Toggling from completed restarts the file instead of continuing from the end.
    EXPECT_LT(controller->positionMs(), 400) << "from the beginning";
    ASSERT_TRUE(reaches(PreviewState::completed));
    EXPECT_TRUE(spinUntil([&] { return focus.released == released + 2; }));
}

TEST_F(PreviewOnTheEngine, TwoQuickPlaysOpenOnlyTheSecondFile) {
    const std::string first = wav("first.wav", 1500);
    const std::string second = wav("second.wav", 600);
    auto playingFirst = controller->play(item("first", first));
    // Both plays start before either is awaited, so the second supersedes the first.
    auto playingSecond = controller->play(item("second", second));
    settle(playingFirst);
    settle(playingSecond);
    ASSERT_EQ(controller->state(), PreviewState::playing) << controller->errorText().toStdString();
    EXPECT_EQ(controller->key(), "second");
    EXPECT_EQ(controller->durationMs(), 600) << "the second file is the one that plays";
    EXPECT_EQ(port->opens, (std::vector<std::string>{second}));
    // Only the first two states are fixed, one loading for each play; later states depend on the
    // engine's timing.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], PreviewState::loading);
    EXPECT_EQ(seen[1], PreviewState::loading);
}

TEST_F(PreviewOnTheEngine, PlaysThePlaybackCopyWhenTheOriginalCannotBeOpened) {
    const std::string original = dir.file("original.wav");
    // A few bytes that are not audio, so opening the original fails and the copy is tried next.
    quorel::test::writeBytes(original, {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
    const std::string copy = wav("copy.wav", 700);
    settle(controller->play(item("broken", original, copy)));
    ASSERT_EQ(controller->state(), PreviewState::playing) << controller->errorText().toStdString();
    EXPECT_EQ(controller->durationMs(), 700);
    EXPECT_EQ(port->opens, (std::vector<std::string>{original, copy}));
    EXPECT_FALSE(controller->error());
}

TEST_F(PreviewOnTheEngine, FocusLossSilencesAtOncePausesAndAGainResumes) {
    controller->setVolume(0.5);
    settle(controller->play(item("long", wav("long.wav", 3000))));
    ASSERT_EQ(controller->state(), PreviewState::playing);
    EXPECT_DOUBLE_EQ(port->volumes.back(), 0.5);

    auto losing = controller->focusLost();
    EXPECT_DOUBLE_EQ(port->volumes.back(), 0.0) << "silent before the pause has run";
    settle(losing);
    EXPECT_EQ(controller->state(), PreviewState::paused);
    // Checked on the player itself, not just the controller, to show the output really paused.
    EXPECT_EQ(port->player().status().state, quorel::audio::PreviewAudioState::paused);
    const int64_t pausedAt = controller->positionMs();
    spin(250);
    // 250 ms of events with no change proves the output stopped, not just the reported state.
    EXPECT_EQ(port->player().status().positionMs, pausedAt) << "the output stands still";

    settle(controller->focusGained());
    EXPECT_DOUBLE_EQ(port->volumes.back(), 0.5);
    EXPECT_EQ(controller->state(), PreviewState::playing);
    EXPECT_TRUE(spinUntil([&] { return controller->positionMs() > pausedAt; }));
}

TEST_F(PreviewOnTheEngine, ADuckedPreviewPlaysAtAFifthOfItsVolume) {
    controller->setVolume(0.5);
    settle(controller->play(item("a", wav("a.wav", 2000))));
    ASSERT_EQ(controller->state(), PreviewState::playing);
    controller->setFocusAttenuation(0.2);
    // The attenuation multiplies the user volume: 0.5 × 0.2 = 0.1.
    EXPECT_DOUBLE_EQ(port->volumes.back(), 0.1);
    EXPECT_EQ(controller->state(), PreviewState::playing);

    // A new preview starts without the attenuation.
    settle(controller->play(item("b", wav("b.wav", 2000))));
    ASSERT_EQ(controller->state(), PreviewState::playing);
    EXPECT_DOUBLE_EQ(port->volumes.back(), 0.5);
}

TEST_F(PreviewOnTheEngine, SeeksAreClampedToTheFile) {
    settle(controller->play(item("a", wav("a.wav", 1000))));
    ASSERT_EQ(controller->state(), PreviewState::playing);
    // The 5000 is clamped to the file's 1000 ms, and a seek to the end completes the preview.
    settle(controller->seek(5000));
    EXPECT_EQ(controller->state(), PreviewState::completed);
    EXPECT_EQ(controller->positionMs(), 1000);
    settle(controller->seek(-5));
    EXPECT_EQ(controller->positionMs(), 0);
    // A seek back from completed leaves the preview paused at 0 instead of playing.
    EXPECT_EQ(controller->state(), PreviewState::paused);
    EXPECT_EQ(port->seeks, (std::vector<int64_t>{1000, 0}));
}

TEST_F(PreviewOnTheEngine, NothingHappensWhileThePreviewIsNotAllowed) {
    canPreview = false;
    settle(controller->play(item("a", wav("a.wav", 500))));
    // Gives any stray asynchronous work time to show before the checks.
    spin(150);
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(controller->state(), PreviewState::idle);
    EXPECT_TRUE(port->opens.empty());
    EXPECT_EQ(port->player().status().state, quorel::audio::PreviewAudioState::idle);
}

TEST_F(PreviewOnTheEngine, AfterCloseNothingIsSignalled) {
    settle(controller->play(item("a", wav("a.wav", 2000))));
    ASSERT_EQ(controller->state(), PreviewState::playing);
    const int before = notified;
    settle(controller->close());
    // Close disposed the player underneath, not just the controller.
    EXPECT_TRUE(port->player().isDisposed());
    // After close, stop reports no failure, here as "none".
    EXPECT_EQ(outcomeOf(controller->stop()), "none");
    settle(controller->play(item("b", wav("b.wav", 500))));
    settle(controller->togglePause());
    spin(300);
    EXPECT_EQ(notified, before);
    // Only the play from before close reached the port.
    EXPECT_EQ(port->opens.size(), 1u);
}

// On this system the preview focus has no counterpart: the platform client grants it and its
// release does nothing, without a single call reaching the plug-in.
TEST(PreviewFocusOnLinux, IsGrantedAndReleasedByThePlatformClientWithoutChannelTraffic) {
    quorel::test::TempDir dir;
    const std::string path = dir.file("a.wav");
    quorel::test::writeWav16(path, 48000, 2, quorel::test::sineTone(48000, 2, 48 * 300));
    quorel::toolkit::MessageBus bus;
    // Plug-in side of the channel: it records each method it receives and always answers success.
    quorel::toolkit::MethodChannel plugin(bus.platformMessenger(), "quorel_platform");
    std::vector<std::string> methods;
    plugin.setMethodCallHandler([&methods](const quorel::toolkit::MethodCall& call,
                                           std::unique_ptr<quorel::toolkit::MethodResult> result) {
        methods.push_back(call.method);
        result->success();
    });
    quorel::QuorelPlatform platform(bus.appMessenger());
    // Creating the platform client sends exactly one call; 959 shows it is initialize.
    ASSERT_TRUE(spinUntil([&] { return methods.size() == 1; }));

    // Focus acquire and release go through the platform client, over the real port and player.
    PreviewController controller([&platform] { return platform.acquirePreviewAudioFocus(); },
                                 std::make_unique<NativePreviewAudioPort>(
                                     std::make_unique<NativePreviewPlayer>(testingLibrary())),
                                 [] { return true; },
                                 [&platform] { return platform.releasePreviewAudioFocus(); });
    quorel::data::LibraryItem short300;
    short300.id = "a";
    short300.originalPath = path;
    settle(controller.play(short300));
    EXPECT_EQ(controller.state(), PreviewState::playing) << controller.errorText().toStdString();
    EXPECT_TRUE(spinUntil([&] { return controller.state() == PreviewState::completed; }));
    // The togglePause below restarts a completed preview, so it acquires the focus again.
    spin(400); // past the release after completion
    settle(controller.togglePause());
    EXPECT_EQ(controller.state(), PreviewState::playing);
    settle(controller.close());
    // The whole run, including the acquire on resume, adds no channel call beyond initialize.
    EXPECT_EQ(methods, (std::vector<std::string>{"initialize"}));
}

} // namespace
} // namespace quorel::preview::test
