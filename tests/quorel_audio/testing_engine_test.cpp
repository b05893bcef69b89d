// The wrappers against the engine's test variant, whose output runs on a simulated device.

#include "quorel_audio/native_audio_engine.h"
#include "quorel_audio/native_media.h"
#include "quorel_audio/native_preview_player.h"
#include "test_support.h"
#include "wrapper_test_support.h"

#include <gtest/gtest.h>

namespace quorel::audio::test {
namespace {

// The function-local static loads the testing variant once per process and shares it across all
// tests in this file.
EngineLibrary& testingLibrary() {
    static EngineLibrary library(QUOREL_TEST_BIN_DIR "/libquorel_audio_testing.so");
    return library;
}

// A canonical playback copy made by the engine itself.
std::string playbackCopy(const quorel::test::TempDir& dir, uint64_t frames) {
    // Writes a WAV file and converts it with the engine itself. settle runs the event loop until
    // the conversion's done() completes and rethrows any failure, so a failed conversion ends the
    // test with that exception.
    const std::string wav = dir.file("tone.wav");
    const std::string flac = dir.file("tone.flac");
    // The tone runs at 48 kHz, so 48000 * 3 frames gives three seconds of audio.
    quorel::test::writeWav16(wav, 48000, 2, quorel::test::sineTone(48000, 2, frames));
    NativeMedia media(testingLibrary());
    auto conversion = media.convert(QString::fromStdString(wav), QString::fromStdString(flac));
    settle(conversion->done());
    return flac;
}

TEST(TestingEngine, PreparesALocalAndARemoteTrackUntilReady) {
    quorel::test::TempDir dir;
    const std::string copy = playbackCopy(dir, 48000 * 3);
    NativeAudioEngine master(testingLibrary());
    NativeAudioEngine member(testingLibrary());

    EXPECT_EQ(outcomeOf(master.prepareLocal(QString::fromStdString(copy), "session", "task")),
              "none");
    AudioStatus status = master.status();
    EXPECT_EQ(status.state, AudioState::ready);
    EXPECT_EQ(status.taskId, "task");
    EXPECT_EQ(status.totalFrames, 48000 * 3);
    // The member connects to this port over the loopback address, so the port must be positive
    // before the remote prepare.
    const int64_t port = master.audioPort();
    ASSERT_GT(port, 0);

    // A remote prepare on the master's port must reach ready state and report the master's frame
    // count and task.
    EXPECT_EQ(outcomeOf(member.prepareRemote("127.0.0.1", int(port), "session", "task")), "none");
    AudioStatus memberStatus = member.status();
    EXPECT_EQ(memberStatus.state, AudioState::ready);
    EXPECT_EQ(memberStatus.totalFrames, 48000 * 3);
    EXPECT_EQ(memberStatus.taskId, "task");

    // A host name is rejected with the engine's IPv4 message, even though it points at the same
    // port.
    EXPECT_EQ(outcomeOf(member.prepareRemote("master.local", int(port), "session", "task")),
              "AudioException: 音频地址必须是 IPv4 地址");

    EXPECT_EQ(outcomeOf(member.stop()), "none");
    EXPECT_EQ(outcomeOf(master.stop()), "none");
    EXPECT_EQ(master.status().state, AudioState::idle);
    EXPECT_EQ(outcomeOf(member.dispose()), "none");
    EXPECT_EQ(outcomeOf(master.dispose()), "none");
}

TEST(TestingEngine, AMissingPlaybackCopyFailsWithTheEnginesText) {
    NativeAudioEngine engine(testingLibrary());
    EXPECT_EQ(outcomeOf(engine.prepareLocal("/nonexistent/copy.flac", "s", "t")),
              "AudioException: 无法读取文件");
    EXPECT_EQ(outcomeOf(engine.dispose()), "none");
}

TEST(TestingEngine, PreviewOpensPlaysSeeksAndStops) {
    quorel::test::TempDir dir;
    const std::string wav = dir.file("preview.wav");
    quorel::test::writeWav16(wav, 48000, 2, quorel::test::sineTone(48000, 2, 48000 * 2));
    NativePreviewPlayer player(testingLibrary());
    const std::string opened = outcomeOf(player.open(QString::fromStdString(wav)));
    if (opened != "none") {
        // This variant plays previews on the null back-end, which needs no sound system: a
        // failed open is the engine's fault, not the machine's.
        settle(player.dispose());
        FAIL() << "the test variant could not open a preview: " << opened;
    }
    EXPECT_EQ(player.status().state, PreviewAudioState::paused);
    // 48000 * 2 frames at 48000 Hz makes 2000 ms.
    EXPECT_EQ(player.status().durationMs, 2000);
    EXPECT_EQ(outcomeOf(player.play()), "none");
    EXPECT_EQ(outcomeOf(player.seek(1500)), "none");
    EXPECT_EQ(outcomeOf(player.stop()), "none");
    EXPECT_EQ(player.status().state, PreviewAudioState::idle);
    // After stop, the same player can still attempt an open. A file that does not exist fails with
    // the preview exception's text.
    EXPECT_EQ(outcomeOf(player.open(QString::fromStdString(dir.file("missing.wav")))),
              "PreviewAudioException: 无法预览此音频，请检查文件或先生成播放副本");
    EXPECT_EQ(outcomeOf(player.dispose()), "none");
}

} // namespace
} // namespace quorel::audio::test
