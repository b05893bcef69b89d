/*
 * Tests extracting a media file's audio to 16-bit PCM WAV, and inspecting media files; both report
 * failures as MediaError. Each test writes its sources into a temporary folder, using ffmpeg for
 * compressed files and a WAV writer for plain ones. It then checks the output's header fields,
 * duration and tone, or else the exact failure text and that no output file remains. Further cases
 * cover cancellation, malformed paths, outputs that resolve to the input, existing outputs, and
 * playlists that refer to other files. The fixture skips every test when ffmpeg is not installed.
 */
#include "media_fixtures.h"

#include "media_error.h"
#include "media_inspection.h"
#include "wav_extraction.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorel::test;
using quorel_platform::ExtractAudioToWav;
using quorel_platform::InspectMediaFile;

namespace {

// Never set. It is the default cancel flag and is always passed as ExtractAudioToWav's fourth
// argument.
std::atomic<bool> kNever{false};

// The failure text of an extraction, or "" when it succeeded.
std::string extract(const std::string& in, const std::string& out,
                    const std::atomic<bool>& cancel = kNever) {
    // Any exception other than MediaError escapes and fails the test.
    try {
        ExtractAudioToWav(in, out, cancel, kNever);
        return "";
    } catch (const quorel_platform::MediaError& e) {
        return e.what();
    }
}

// std::to_string prints the duration with six decimals. For example, sine(440, 48000) gives
// sine=frequency=440:sample_rate=48000:duration=1.000000.
std::string sine(int hz, int rate, double seconds = 1.0) {
    return "sine=frequency=" + std::to_string(hz) + ":sample_rate=" + std::to_string(rate) +
           ":duration=" + std::to_string(seconds);
}

class WavExtraction : public testing::Test {
protected:
    void SetUp() override {
        if (!haveProgram("ffmpeg")) {
            // A skip in SetUp also skips the test body.
            GTEST_SKIP() << "ffmpeg is not installed";
        }
    }
    TempDir dir;
};

} // namespace

TEST_F(WavExtraction, EachSourceGivesAnExactHeaderAndItsOwnTone) {
    struct Case {
        const char* name;
        std::vector<std::string> encode; // after the lavfi input(s)
        int hz;
        uint32_t rate;
        uint16_t channels;
        bool withVideo = false;
    };
    // The expected rate and channel count equal the encoded ones, so the output must keep the
    // source's native format. Each case also uses a different tone, so a mixed-up output would
    // fail the pitch check.
    const std::vector<Case> cases = {
        {"aac.m4a", {"-ac", "2", "-c:a", "aac", "-b:a", "128k"}, 440, 44100, 2},
        {"opus.opus", {"-ac", "2", "-c:a", "libopus"}, 660, 48000, 2},
        {"vorbis.ogg", {"-ac", "2", "-c:a", "libvorbis"}, 550, 44100, 2},
        {"mono22050.aac", {"-ac", "1", "-c:a", "aac"}, 330, 22050, 1},
        {"movie.mp4",
         {"-ac", "1", "-c:a", "aac", "-c:v", "mpeg4", "-shortest"},
         500,
         48000,
         1,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.file(c.name);
        std::vector<std::string> args;
        if (c.withVideo) {
            // The video input comes first, so the sine becomes the second input; -shortest then
            // stops the file at the shorter of the two.
            args = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1"};
        }
        args.insert(args.end(), {"-f", "lavfi", "-i", sine(c.hz, static_cast<int>(c.rate))});
        args.insert(args.end(), c.encode.begin(), c.encode.end());
        args.push_back(source);
        ASSERT_TRUE(ffmpeg(args));

        const std::string out = dir.file(std::string(c.name) + ".wav");
        ASSERT_EQ(extract(source, out), "");
        const auto wav = readWav(out);
        ASSERT_TRUE(wav);
        EXPECT_TRUE(wav->tagsOk);
        EXPECT_EQ(wav->format, 1);
        EXPECT_EQ(wav->bits, 16);
        EXPECT_EQ(wav->channels, c.channels);
        EXPECT_EQ(wav->sampleRate, c.rate);
        // For 16-bit samples at 44100 Hz stereo: 44100 * 2 * 2 = 176400 bytes per second, and a
        // block of 4 bytes.
        EXPECT_EQ(wav->byteRate, c.rate * c.channels * 2);
        EXPECT_EQ(wav->blockAlign, c.channels * 2);
        // Only a 44-byte header precedes the data. The RIFF size counts everything after its own
        // first 8 bytes, hence data + 36.
        EXPECT_EQ(wav->dataSize, wav->fileSize - 44);
        EXPECT_EQ(wav->riffSize, wav->dataSize + 36);
        // The data holds whole frames only.
        EXPECT_EQ(wav->dataSize % wav->blockAlign, 0u);
        // One second of audio, give or take the codec's priming and padding.
        const double seconds = double(wav->dataSize) / wav->byteRate;
        EXPECT_GT(seconds, 0.9);
        EXPECT_LT(seconds, 1.15);
        // Within 1% of the tone: for 440 Hz, 4.4 Hz either way.
        EXPECT_NEAR(toneHz(*wav), c.hz, c.hz * 0.01);
    }
}

TEST_F(WavExtraction, AFileWithoutAudioFailsAndLeavesNoOutput) {
    const std::string video = dir.file("silent.mp4");
    ASSERT_TRUE(ffmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "mpeg4", video}));
    const std::string out = dir.file("silent.wav");
    // Only the prefix is fixed, because the negative code after it varies. rfind from position 0
    // returns 0 only when the text starts with the prefix.
    EXPECT_EQ(extract(video, out).rfind("System media decoder failed (-", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(out));
}

// 75 bytes whose "fmt " chunk declares 1.4 GB of format data: the system decoder sizes its
// allocation by that and gives up; both calls fail as media errors and write nothing.
TEST_F(WavExtraction, AHeaderDeclaringHugeFormatDataIsRefused) {
    const std::string hex =
        "524946460300000057415645666d7420000000566501006461746100a7cc0ecb5dce0e32bad039cf918c99fb"
        "ffffb92f0000000000000000ffffffb92f0000000000000000ff30fb30548e";
    std::string bytes;
    // Turns two hex digits into each byte; the size check below confirms the conversion.
    for (size_t i = 0; i < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    const std::string source = dir.file("huge-fmt.wav");
    {
        std::ofstream out(source, std::ios::binary);
        out << bytes;
    }
    ASSERT_EQ(std::filesystem::file_size(source), 75u);
    std::atomic<bool> stop{false};
    // Inspection refuses the file as well as extraction.
    EXPECT_THROW(InspectMediaFile(source, stop), quorel_platform::MediaError);
    const std::string out = dir.file("huge-fmt-out.wav");
    EXPECT_EQ(extract(source, out).rfind("System media decoder failed (-", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(WavExtraction, TrackWithoutSamplesFailsAndRemovesItsOwnFile) {
    const std::string empty = dir.file("empty.wav");
    // A valid header with no samples at all.
    writeWav16(empty, 44100, 2, {});
    const std::string out = dir.file("out.wav");
    EXPECT_EQ(extract(empty, out), "Audio track contains no decoded samples");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(WavExtraction, CancelBeforeTheFirstTurnRemovesThePlaceholder) {
    const std::string source = dir.file("tone.wav");
    writeWav16(source, 48000, 2, sineTone(48000, 2, 48000));
    // Set before the call, so cancellation is seen before any audio is written.
    std::atomic<bool> cancel{true};
    const std::string out = dir.file("out.wav");
    EXPECT_EQ(extract(source, out, cancel), "Conversion cancelled");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(WavExtraction, InvalidPathsTouchNothing) {
    const std::string source = dir.file("tone.wav");
    writeWav16(source, 48000, 2, sineTone(48000, 2, 4800));
    const std::string out = dir.file("out.wav");
    // Each pair has exactly one bad path: empty input, empty output, an invalid UTF-8 byte, a
    // truncated UTF-8 sequence at the end, and an embedded NUL that the explicit length of 8 keeps
    // inside the string.
    for (const auto& [in, o] :
         std::vector<std::pair<std::string, std::string>>{{"", out},
                                                          {source, ""},
                                                          {std::string("/tmp/\xFF.wav"), out},
                                                          {source, out + std::string("\xC3")},
                                                          {std::string("/tmp/a\0b", 8), out}}) {
        EXPECT_EQ(extract(in, o), "Invalid file path");
    }
    // No rejected call created the output.
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(WavExtraction, OutputNamingTheInputIsRefusedAndTheInputStaysIntact) {
    const std::string source = dir.file("tone.wav");
    writeWav16(source, 48000, 2, sineTone(48000, 2, 4800));
    const auto original = readBytes(source);
    // Two of the six outputs are a symlink and a hard link to the source. The rest spell its path
    // with //, /./ and x/.., so comparing path text alone would let some of them through.
    std::filesystem::create_symlink(source, dir.file("link.wav"));
    ASSERT_EQ(::link(source.c_str(), dir.file("hard.wav").c_str()), 0);
    const std::string folder = dir.path().string();
    for (const std::string& out :
         {source, folder + "//tone.wav", folder + "/./tone.wav", folder + "/x/../tone.wav",
          dir.file("link.wav"), dir.file("hard.wav")}) {
        SCOPED_TRACE(out);
        EXPECT_EQ(extract(source, out), "Conversion cannot overwrite original");
    }
    // Byte for byte unchanged after all six refusals.
    EXPECT_EQ(readBytes(source), original);
}

TEST_F(WavExtraction, AnExistingOutputIsNeitherOverwrittenNorDeleted) {
    const std::string source = dir.file("tone.wav");
    writeWav16(source, 48000, 2, sineTone(48000, 2, 4800));
    const std::string out = dir.file("someone-elses.wav");
    writeBytes(out, {'k', 'e', 'e', 'p'});
    // The existing name makes creating the output fail with this text, and the file's contents
    // stay as they were.
    EXPECT_EQ(extract(source, out), "Cannot create temporary audio file");
    EXPECT_EQ(readBytes(out), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
    // A cancelled one leaves a file of the same name alone too.
    std::atomic<bool> cancel{true};
    // Cancelling must not remove a file it did not create.
    EXPECT_EQ(extract(source, out, cancel), "Conversion cancelled");
    EXPECT_EQ(readBytes(out), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
}

TEST_F(WavExtraction, PlaylistsAndReferencesCannotReachOtherFiles) {
    const std::string tone = dir.file("tone.wav");
    writeWav16(tone, 48000, 2, sineTone(48000, 2, 48000));
    struct Case {
        const char* name;
        std::string content;
    };
    // An FFmpeg concat script under an .mp3 name, a local HLS playlist, and an HLS playlist that
    // points at the network. Each must fail as a decoder error, leave no output, and make
    // inspection throw.
    const std::vector<Case> cases = {
        {"list.mp3", "ffconcat version 1.0\nfile 'tone.wav'\n"},
        {"list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\ntone.wav\n"
                      "#EXT-X-ENDLIST\n"},
        {"remote.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n"
                        "http://127.0.0.1:9/a.wav\n#EXT-X-ENDLIST\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string playlist = dir.file(c.name);
        writeBytes(playlist, std::vector<unsigned char>(c.content.begin(), c.content.end()));
        const std::string out = dir.file(std::string(c.name) + ".wav");
        EXPECT_EQ(extract(playlist, out).rfind("System media decoder failed (-", 0), 0u);
        EXPECT_FALSE(std::filesystem::exists(out));
        std::atomic<bool> stop{false};
        EXPECT_THROW(InspectMediaFile(playlist, stop), quorel_platform::MediaError);
    }
    // The same playlist is one that FFmpeg's own tools would follow to tone.wav.
    const auto probe = runCommand({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type",
                                   "-of", "csv=p=0", dir.file("list.mp3")});
    EXPECT_EQ(probe.exitCode, 0);
    EXPECT_NE(probe.output.find("audio"), std::string::npos);
}

TEST_F(WavExtraction, ProtocolLookingNamesAreJustFiles) {
    // Names that FFmpeg would read as protocol prefixes. Extraction must succeed and treat both as
    // ordinary files in the folder.
    const std::string odd = dir.file("concat:a.wav|b.wav");
    writeWav16(odd, 22050, 1, sineTone(22050, 1, 22050, 441.0));
    const std::string out = dir.file("pipe:1.wav");
    ASSERT_EQ(extract(odd, out), "");
    const auto wav = readWav(out);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->sampleRate, 22050u);
    // One second of 22050 Hz mono 16-bit audio: 22050 * 2 bytes.
    EXPECT_EQ(wav->dataSize, 22050u * 2);
    EXPECT_NEAR(toneHz(*wav), 441.0, 4.0);
}

TEST_F(WavExtraction, InspectionReportsTheNativeFormat) {
    const std::string wav = dir.file("tone.wav");
    writeWav16(wav, 44100, 2, sineTone(44100, 2, 88200));
    const std::string opus = dir.file("tone.opus");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", sine(440, 48000), "-c:a", "libopus", opus}));
    std::atomic<bool> stop{false};

    const auto info = InspectMediaFile(wav, stop);
    // Five entries, in alphabetical key order.
    ASSERT_EQ(info.size(), 5u);
    const std::vector<std::string> keys = {"bitsPerSample", "channels", "codec", "durationSeconds",
                                           "sampleRate"};
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(info[i].first, quorel::toolkit::EncodableValue(keys[i]));
    }
    EXPECT_EQ(info[0].second, quorel::toolkit::EncodableValue(int32_t{16}));
    EXPECT_EQ(info[1].second, quorel::toolkit::EncodableValue(int32_t{2}));
    EXPECT_EQ(info[2].second, quorel::toolkit::EncodableValue("system audio"));
    // 88200 frames at 44100 Hz give 2 s.
    EXPECT_NEAR(*info[3].second.getIf<double>(), 2.0, 0.01);
    EXPECT_EQ(info[4].second, quorel::toolkit::EncodableValue(int32_t{44100}));

    const auto compressed = InspectMediaFile(opus, stop);
    // A compressed source reports 0 bits per sample but keeps its native 48000 Hz rate.
    EXPECT_EQ(compressed[0].second, quorel::toolkit::EncodableValue(int32_t{0}));
    EXPECT_EQ(compressed[4].second, quorel::toolkit::EncodableValue(int32_t{48000}));
    EXPECT_NEAR(*compressed[3].second.getIf<double>(), 1.0, 0.05);
}
