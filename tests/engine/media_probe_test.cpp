/*
 * Probes audio files made at run time: WAVs written by helpers, FLACs encoded with the flac tool
 * and an MP3 encoded with ffmpeg. Both probeAudioFile and the C entry qr_probe are tested.
 * qr_probe returns a JSON document that holds either the stream fields with a verified flag or a
 * single error key; probe copies it and frees it with qr_free. With verification the whole stream
 * is decoded. A header length of zero is then replaced by the decoded count, a header length that
 * differs from the decoded count fails, and a set cancel flag aborts the probe.
 */
#include "media_probe.h"
#include "quorel_audio.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using quorel::engine::probeAudioFile;
using quorel::engine::ProbeInfo;
using namespace quorel::test;

namespace {

class MediaProbe : public ::testing::Test {
protected:
    // Because the skip is in SetUp, every test in the fixture needs flac, the WAV-only test
    // included.
    void SetUp() override {
        if (!haveProgram("flac")) {
            GTEST_SKIP() << "flac is not installed";
        }
    }

    // A canonical FLAC (48 kHz, 16-bit, stereo) of `frames` frames, encoded by the reference tool.
    std::string canonicalFlac(const std::string& name, uint64_t frames) {
        // The WAV is written first and then encoded: -s keeps flac quiet and -f lets it overwrite
        // an existing output.
        const std::string wav = dir.file(name + ".wav");
        writeWav16(wav, 48000, 2, sineTone(48000, 2, frames));
        const std::string flac = dir.file(name);
        const auto r = runCommand({"flac", "-s", "-f", "-o", flac, wav});
        // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions
        // returning void.
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return flac;
    }

    static std::string probe(const std::string& path, bool verify) {
        char* doc = qr_probe(path.c_str(), verify ? 1 : 0);
        EXPECT_NE(doc, nullptr);
        // A null document becomes an empty string, so the comparison fails cleanly; the EXPECT_NE
        // above records the cause.
        std::string text = doc != nullptr ? doc : "";
        qr_free(doc);
        return text;
    }

    // Overwrites the 36-bit STREAMINFO total-frames field of a FLAC file in place.
    static void patchStreamInfoFrames(const std::string& path, uint64_t frames) {
        // In a FLAC file, the STREAMINFO body starts at byte 8, after the 4-byte marker and the
        // 4-byte block header. Its 36-bit total-samples field takes the low nibble of byte 21 and
        // all of bytes 22 to 25, so 26 bytes must exist.
        auto bytes = readBytes(path);
        ASSERT_GE(bytes.size(), 26u);
        // The high nibble belongs to the bits-per-sample field and is kept; only bits 32 to 35 of
        // the count go into the low nibble.
        bytes[21] = static_cast<unsigned char>((bytes[21] & 0xF0) | ((frames >> 32) & 0x0F));
        for (int i = 0; i < 4; ++i) {
            // Bytes 22 to 25 take bits 31 to 0 big-endian; for example, 20000 is 0x4E20 and is
            // written as 00 00 4E 20.
            bytes[static_cast<size_t>(22 + i)] = static_cast<unsigned char>(frames >> (24 - 8 * i));
        }
        writeBytes(path, bytes);
    }

    TempDir dir;
};

TEST_F(MediaProbe, CanonicalFlacWithAndWithoutVerification) {
    const auto flac = canonicalFlac("tone.flac", 48000);
    EXPECT_EQ(probe(flac, false), "{\"codec\":\"flac\",\"sampleRate\":48000,\"channels\":2,"
                                  "\"bitsPerSample\":16,\"totalFrames\":48000,\"verified\":false}");
    EXPECT_EQ(probe(flac, true), "{\"codec\":\"flac\",\"sampleRate\":48000,\"channels\":2,"
                                 "\"bitsPerSample\":16,\"totalFrames\":48000,\"verified\":true}");
}

TEST_F(MediaProbe, StreamInfoLengthZeroIsCountedByVerification) {
    const auto flac = canonicalFlac("unknown.flac", 12345);
    // A zero total in STREAMINFO means unknown. Without verification it is reported as 0; with
    // verification the decoded count of 12345 replaces it.
    patchStreamInfoFrames(flac, 0);
    ProbeInfo info;
    std::string failure;
    ASSERT_TRUE(probeAudioFile(flac.c_str(), info, false, failure)) << failure;
    EXPECT_EQ(info.totalFrames, 0u);
    ASSERT_TRUE(probeAudioFile(flac.c_str(), info, true, failure)) << failure;
    EXPECT_EQ(info.totalFrames, 12345u);
}

TEST_F(MediaProbe, DecodedLengthDifferentFromHeaderFailsVerification) {
    const auto flac = canonicalFlac("short.flac", 10000);
    // The header now claims twice the frames the stream holds. The unverified probe trusts the
    // header, while the verified probe returns only an error document.
    patchStreamInfoFrames(flac, 20000);
    EXPECT_NE(probe(flac, false).find("\"totalFrames\":20000,\"verified\":false"),
              std::string::npos);
    EXPECT_EQ(probe(flac, true), "{\"error\":\"音频不完整或样本数校验失败\"}");
}

TEST_F(MediaProbe, SixteenBitWav) {
    const auto wav = dir.file("a.wav");
    // 4410 frames at 44100 Hz is a tenth of a second, and the header and the decoded count agree.
    writeWav16(wav, 44100, 1, sineTone(44100, 1, 4410));
    EXPECT_EQ(probe(wav, true), "{\"codec\":\"wav\",\"sampleRate\":44100,\"channels\":1,"
                                "\"bitsPerSample\":16,\"totalFrames\":4410,\"verified\":true}");
}

TEST_F(MediaProbe, Mp3ReportsMp3) {
    if (!haveProgram("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const auto wav = dir.file("src.wav");
    writeWav16(wav, 44100, 2, sineTone(44100, 2, 44100));
    const auto mp3 = dir.file("a.mp3");
    const auto r =
        runCommand({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "libmp3lame", mp3});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ProbeInfo info;
    std::string failure;
    ASSERT_TRUE(probeAudioFile(mp3.c_str(), info, true, failure)) << failure;
    EXPECT_EQ(info.codec, "mp3");
    EXPECT_EQ(info.sampleRate, 44100u);
    EXPECT_EQ(info.channels, 2u);
    // The MP3 frame count depends on the encoder, so only a lower bound below the source's 44100
    // frames is checked.
    EXPECT_GT(info.totalFrames, 40000u);
}

TEST_F(MediaProbe, FailureDocuments) {
    const auto text = dir.file("notes.mp3");
    // Two hundred 'x' bytes under a .mp3 name: the extension alone does not make the file
    // decodable.
    writeBytes(text, std::vector<unsigned char>(200, 'x'));
    const auto truncated = canonicalFlac("cut.flac", 48000);
    {
        auto bytes = readBytes(truncated);
        // Halving keeps the header intact but cuts the frames, so only the verifying probe
        // notices.
        bytes.resize(bytes.size() / 2);
        writeBytes(truncated, bytes);
    }
    const struct {
        std::string path;
        bool verify;
        const char* document;
    } cases[] = {
        {dir.file("missing.flac"), false, "{\"error\":\"无法读取文件\"}"},
        {dir.path().string(), false, "{\"error\":\"无法读取文件\"}"},
        {"", false, "{\"error\":\"无法读取文件\"}"},
        {text, false, "{\"error\":\"此格式需要系统解码器，或文件没有可解码音轨\"}"},
        {truncated, true, "{\"error\":\"音频不完整或样本数校验失败\"}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(probe(c.path, c.verify), c.document) << c.path;
    }
}

TEST_F(MediaProbe, ChinesePathOpens) {
    // A space and non-ASCII characters in the folder and file names check that the UTF-8 path
    // reaches the file system unchanged.
    const auto sub = dir.path() / "音乐 文件夹";
    std::filesystem::create_directory(sub);
    const auto flac = canonicalFlac("音乐 文件夹/歌曲「一」.flac", 4800);
    EXPECT_EQ(probe(flac, true), "{\"codec\":\"flac\",\"sampleRate\":48000,\"channels\":2,"
                                 "\"bitsPerSample\":16,\"totalFrames\":4800,\"verified\":true}");
}

TEST_F(MediaProbe, CancelStopsVerification) {
    const auto flac = canonicalFlac("c.flac", 48000);
    std::atomic<bool> cancel{true};
    ProbeInfo info;
    std::string failure;
    // The flag is already set when the call starts, so verification returns false with the
    // cancellation text instead of a result.
    EXPECT_FALSE(probeAudioFile(flac.c_str(), info, true, failure, &cancel));
    EXPECT_EQ(failure, "转换已取消");
}

} // namespace
