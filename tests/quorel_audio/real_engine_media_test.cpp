// Probe and conversion through the real engine library, loaded by absolute path.

#include "quorel_audio/native_media.h"
#include "test_support.h"
#include "wrapper_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quorel::audio::test {
namespace {

// A function-local static loads the built library once on first use and shares it across every
// test in this file.
EngineLibrary& engineLibrary() {
    static EngineLibrary library(QUOREL_TEST_BIN_DIR "/libquorel_audio.so");
    return library;
}

TEST(RealEngineMedia, ProbesRealFiles) {
    quorel::test::TempDir dir;
    const std::string wav = dir.file("tone.wav");
    // One second of 44100 Hz stereo tone, so the probe expects 44100 total frames and 16 bits per
    // sample.
    quorel::test::writeWav16(wav, 44100, 2, quorel::test::sineTone(44100, 2, 44100));
    NativeMedia media(engineLibrary());
    auto probing = media.probe(QString::fromStdString(wav), true);
    MediaInfo info = settle(probing);
    EXPECT_EQ(info.codec, "wav");
    EXPECT_EQ(info.sampleRate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.bitsPerSample, 16);
    EXPECT_EQ(info.totalFrames, 44100);
    EXPECT_TRUE(info.verified);

    // A missing file and a plain-text file both fail with the engine's own texts; neither probe
    // asks for verification.
    auto missing = media.probe(QString::fromStdString(dir.file("missing.wav")));
    EXPECT_EQ(outcomeOf(std::move(missing)), "AudioException: 无法读取文件");
    quorel::test::writeBytes(dir.file("notes.txt"), {'h', 'e', 'l', 'l', 'o'});
    auto text = media.probe(QString::fromStdString(dir.file("notes.txt")));
    EXPECT_EQ(outcomeOf(std::move(text)),
              "AudioException: 此格式需要系统解码器，或文件没有可解码音轨");
}

TEST(RealEngineMedia, ConvertsARealFileIntoAVerifiedPlaybackCopy) {
    quorel::test::TempDir dir;
    const std::string wav = dir.file("tone.wav");
    const std::string flac = dir.file("tone.flac");
    // Two seconds of mono at 44100 Hz (88200 frames) should come out as 48000 Hz stereo, so 2 s ×
    // 48000 = 96000 frames.
    quorel::test::writeWav16(wav, 44100, 1, quorel::test::sineTone(44100, 1, 44100 * 2));
    NativeMedia media(engineLibrary());
    auto conversion = media.convert(QString::fromStdString(wav), QString::fromStdString(flac));
    EXPECT_EQ(outcomeOf(conversion->done()), "none");
    EXPECT_EQ(conversion->progress(), 1.0);
    auto probing = media.probe(QString::fromStdString(flac), true);
    MediaInfo info = settle(probing);
    EXPECT_EQ(info.codec, "flac");
    EXPECT_EQ(info.sampleRate, 48000);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.bitsPerSample, 16);
    EXPECT_EQ(info.totalFrames, 96000);
    // The external flac integrity check runs only when that program is installed.
    if (quorel::test::haveProgram("flac")) {
        EXPECT_EQ(quorel::test::runCommand({"flac", "-t", "-s", flac}).exitCode, 0);
    }
    // The target now exists: a second job is refused and nothing is started.
    EXPECT_EQ(outcomeOfCall([&] {
                  media.convert(QString::fromStdString(wav), QString::fromStdString(flac));
              }),
              "AudioException: 转换目标必须是尚不存在的独立文件");
}

TEST(RealEngineMedia, ACancelledConversionFailsAndLeavesNoTarget) {
    quorel::test::TempDir dir;
    const std::string wav = dir.file("long.wav");
    const std::string flac = dir.file("long.flac");
    // 120 seconds of stereo keeps the job running long enough for cancel() to catch it before it
    // finishes.
    quorel::test::writeWav16(wav, 44100, 2, quorel::test::sineTone(44100, 2, 44100 * 120));
    NativeMedia media(engineLibrary());
    auto conversion = media.convert(QString::fromStdString(wav), QString::fromStdString(flac));
    conversion->cancel();
    EXPECT_EQ(outcomeOf(conversion->done()), "AudioException: 转换已取消");
    // A cancelled job leaves no target file behind.
    EXPECT_FALSE(std::filesystem::exists(flac));
}

} // namespace
} // namespace quorel::audio::test
