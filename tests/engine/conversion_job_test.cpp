// Conversion into a playback copy through the exported C interface. Every copy that the job
// writes is checked by the reference decoder and by ffprobe.
#include "conversion_job.h"
#include "quorel_audio.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <unistd.h>

using namespace quorel::test;
namespace fs = std::filesystem;

namespace {

// Status fields start at -1 so a status that was never parsed (null job or a document of the wrong
// shape) fails every state and progress expectation. The tests read state 0 as running, 1 as done,
// 2 as failed and 3 as cancelled.
struct JobStatus {
    int state = -1;
    double progress = -1;
    std::string error;
};

// The value text of a numeric key of a one-line document; empty when the key is missing.
std::string numberField(const std::string& doc, const std::string& key) {
    // The marker includes the quotes and the colon, so a key that only ends with `key` cannot
    // match. For example, on {"state":1,"progress":0.5,...} the key "progress" yields "0.5". If
    // neither ',' nor '}' follows, npos minus start is huge and substr takes the rest of the text.
    const std::string marker = "\"" + key + "\":";
    const size_t at = doc.find(marker);
    if (at == std::string::npos) {
        return "";
    }
    const size_t start = at + marker.size();
    return doc.substr(start, doc.find_first_of(",}", start) - start);
}

// Copies the document before qr_free, because the returned pointer is freed here. The shape check
// comes first so that stoi and stod never throw on an unexpected document. Instead, the test
// records a failure and returns the -1 defaults.
JobStatus readStatus(QrConversionJob* job) {
    char* doc = qr_conversion_status(job);
    EXPECT_NE(doc, nullptr);
    const std::string text = doc != nullptr ? doc : "";
    qr_free(doc);
    JobStatus status;
    // {"state":n,"progress":x,"error":"..."}, keys in this order.
    const std::string errorKey = ",\"error\":\"";
    const size_t error = text.find(errorKey);
    // rfind at position 0 is a prefix test. The size bound keeps the closing `"}` from overlapping
    // the error value's opening quote: with an empty error, the text ends exactly at error + key
    // length + 2, and the extracted length is 0.
    const bool shaped = text.rfind("{\"state\":", 0) == 0 &&
                        text.find(",\"progress\":") != std::string::npos &&
                        error != std::string::npos && text.size() >= error + errorKey.size() + 2 &&
                        text.compare(text.size() - 2, 2, "\"}") == 0;
    EXPECT_TRUE(shaped) << text;
    if (shaped) {
        status.state = std::stoi(numberField(text, "state"));
        status.progress = std::stod(numberField(text, "progress"));
        // The error text is taken raw between the opening quote and the closing `"}`. No escapes
        // are undone, so a message containing an escaped quote would keep its backslash.
        status.error =
            text.substr(error + errorKey.size(), text.size() - 2 - (error + errorKey.size()));
    }
    return status;
}

// Frames of a playback copy as the engine's verifying probe counts them.
uint64_t probedFrames(const std::string& path) {
    // Passes 1 as the verify argument, the mode whose totalFrames the tests compare with ffprobe.
    // When the key is missing it returns 0 after recording a failure, so later frame comparisons
    // fail rather than throw.
    char* doc = qr_probe(path.c_str(), 1);
    EXPECT_NE(doc, nullptr);
    const std::string text = doc != nullptr ? doc : "";
    qr_free(doc);
    const std::string frames = numberField(text, "totalFrames");
    EXPECT_FALSE(frames.empty()) << text;
    return frames.empty() ? 0 : std::stoull(frames);
}

// Polls like the application does, collecting the progress seen while the job runs.
JobStatus waitForEnd(QrConversionJob* job, std::vector<double>* running = nullptr) {
    // The deadline keeps a stuck job from hanging the suite. Once it passes, the still-running
    // status (state 0) is returned, and the caller's state expectation fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const JobStatus status = readStatus(job);
        if (status.state != 0 || std::chrono::steady_clock::now() > deadline) {
            return status;
        }
        // Only statuses seen while state is 0 are collected. The final status is returned instead,
        // so the completed progress of 1.0 never appears in `running`.
        if (running != nullptr) {
            running->push_back(status.progress);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Runs one job to its end and destroys it.
JobStatus convert(const std::string& source, const std::string& target) {
    // A null job yields a default JobStatus whose state of -1 matches no expected state. Otherwise
    // the job is always destroyed after it ends, so callers never hold the handle.
    QrConversionJob* job = qr_convert(source.c_str(), target.c_str());
    EXPECT_NE(job, nullptr);
    if (job == nullptr) {
        return {};
    }
    const JobStatus status = waitForEnd(job);
    qr_conversion_destroy(job);
    return status;
}

// The reference decoder accepts the copy and ffprobe sees a 48 kHz 16-bit stereo FLAC of
// `frames` frames.
void expectValidPlaybackCopy(const std::string& path, uint64_t frames) {
    // `flac -t` decodes the whole copy with the reference decoder and exits non-zero on any stream
    // error.
    const auto test = runCommand({"flac", "-t", "-s", path});
    EXPECT_EQ(test.exitCode, 0) << "flac -t: " << test.output;
    const auto probe =
        runCommand({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                    "stream=codec_name,sample_rate,channels,sample_fmt,duration_ts", "-of",
                    "default=noprint_wrappers=1", path});
    // ASSERT here only leaves this helper, not the calling test. Without ffprobe output, the line
    // checks below would be meaningless.
    ASSERT_EQ(probe.exitCode, 0) << probe.output;
    for (const std::string line :
         {"codec_name=flac", "sample_fmt=s16", "sample_rate=48000", "channels=2"}) {
        // Each expected line is matched with its trailing newline so a prefix cannot pass. For
        // example, "channels=2" does not match "channels=20".
        EXPECT_NE(probe.output.find(line + "\n"), std::string::npos)
            << line << " in " << probe.output;
    }
    EXPECT_NE(probe.output.find("duration_ts=" + std::to_string(frames) + "\n"), std::string::npos)
        << probe.output;
}

struct FrameInfo {
    // number is the frame number decoded from the frame header. blockFrames is the number of
    // samples per channel in that frame.
    uint64_t number;
    uint32_t blockFrames;
};

// Walks the verbatim frames of a playback copy.
std::vector<FrameInfo> readFrames(const std::vector<unsigned char>& bytes) {
    // The walk assumes that a fixed header of kFlacStreamHeaderBytes is followed by frames of one
    // exact layout. Each frame has sync bytes FF F8, two header bytes, a coded frame number, a
    // 16-bit block size minus one, a CRC-8, two verbatim 16-bit subframes and a CRC-16. Any other
    // layout misaligns the walk and trips the checks.
    std::vector<FrameInfo> frames;
    size_t at = quorel::engine::kFlacStreamHeaderBytes;
    while (at + 4 < bytes.size()) {
        EXPECT_EQ(bytes[at], 0xFF);
        EXPECT_EQ(bytes[at + 1], 0xF8);
        at += 4;
        uint64_t number = bytes[at];
        size_t extra = 0;
        // A first byte below 0xC0 is the whole number. Otherwise, each extra leading 1 bit after
        // the first adds one 6-bit continuation byte. Trace for C2 80: extra becomes 1, the high
        // part is 0xC2 & 0x1F = 2, and (2 << 6) | 0 gives frame 128.
        if (number >= 0xC0) {
            while ((bytes[at] << (extra + 1)) & 0x80) {
                ++extra;
            }
            number = bytes[at] & (0x3F >> extra);
            for (size_t i = 1; i <= extra; ++i) {
                number = (number << 6) | (bytes[at + i] & 0x3F);
            }
        }
        at += 1 + extra;
        // The stored value is block size minus one, so 0x0FFF reads back as 4096 and 0x0063 as
        // 100.
        const uint32_t block = ((uint32_t{bytes[at]} << 8) | bytes[at + 1]) + 1;
        at += 3; // block size and CRC-8
        // Each of the two channels costs one subframe header byte plus 2 bytes per sample, and 2
        // more bytes end the frame. For a 4096-frame block, that is 2 * (1 + 8192) + 2 = 16388
        // bytes after the header.
        at += 2 * (1 + 2 * size_t{block}) + 2;
        frames.push_back({number, block});
    }
    // The last frame must end exactly at the end of the file. Trailing bytes or a wrongly sized
    // frame show up here.
    EXPECT_EQ(at, bytes.size());
    return frames;
}

// Reads `count` bytes most significant first, so count must be at most 8 for the result to fit.
// The tests use it on STREAMINFO: bytes 8 and 10 hold the minimum and maximum block sizes after
// "fLaC" and the block header. The low 36 bits of the 8 bytes at 18 hold the total sample count.
uint64_t bigEndian(const std::vector<unsigned char>& bytes, size_t at, size_t count) {
    uint64_t v = 0;
    for (size_t i = 0; i < count; ++i) {
        v = (v << 8) | bytes[at + i];
    }
    return v;
}

class Conversion : public ::testing::Test {
protected:
    // GTEST_SKIP in SetUp skips the test body, so every test in this fixture needs both tools for
    // its external checks.
    void SetUp() override {
        for (const char* tool : {"flac", "ffprobe"}) {
            if (!haveProgram(tool)) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
    }

    // Writes a 16-bit stereo 48 kHz tone of `frames` frames. Its size is 44 header bytes plus 4
    // bytes per frame.
    std::string wav48k(const std::string& name, uint64_t frames) {
        const std::string path = dir.file(name);
        writeWav16(path, 48000, 2, sineTone(48000, 2, frames));
        return path;
    }

    TempDir dir;
};

TEST_F(Conversion, RefusedRequestsCreateNothing) {
    const std::string source = wav48k("source.wav", 1000);
    const std::string existing = dir.file("existing.flac");
    writeBytes(existing, {1, 2, 3});
    // Each refused request returns no job: null source, null target, target equal to source, and a
    // target that already exists.
    EXPECT_EQ(qr_convert(nullptr, dir.file("a.flac").c_str()), nullptr);
    EXPECT_EQ(qr_convert(source.c_str(), nullptr), nullptr);
    EXPECT_EQ(qr_convert(source.c_str(), source.c_str()), nullptr);
    EXPECT_EQ(qr_convert(source.c_str(), existing.c_str()), nullptr);
    EXPECT_FALSE(fs::exists(dir.file("a.flac")));
    EXPECT_EQ(readBytes(existing), (std::vector<unsigned char>{1, 2, 3}));
    // The source is left intact: 44 header bytes plus 1000 frames at 4 bytes each.
    EXPECT_EQ(readBytes(source).size(), 44u + 4000);
}

TEST_F(Conversion, TwoFullBlocksAndARestGiveThreeNumberedFrames) {
    const std::string target = dir.file("copy.flac");
    // 4096 + 4096 + 100 = 8292 frames. This is expected to split into two full 4096-frame blocks
    // and a short last block of 100.
    const JobStatus status = convert(wav48k("source.wav", 4096 + 4096 + 100), target);
    EXPECT_EQ(status.state, 1);
    EXPECT_EQ(status.progress, 1.0);
    EXPECT_EQ(status.error, "");

    const auto bytes = readBytes(target);
    ASSERT_GT(bytes.size(), 42u);
    // The short last block sets the minimum, so the two block sizes differ (100 and 4096).
    EXPECT_EQ(bigEndian(bytes, 8, 2), 100u);   // minimum block size
    EXPECT_EQ(bigEndian(bytes, 10, 2), 4096u); // maximum block size
    EXPECT_EQ(bigEndian(bytes, 18, 8) & ((uint64_t{1} << 36) - 1), 8292u);
    const auto frames = readFrames(bytes);
    ASSERT_EQ(frames.size(), 3u);
    for (uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i].number, i);
    }
    EXPECT_EQ(frames[0].blockFrames, 4096u);
    EXPECT_EQ(frames[1].blockFrames, 4096u);
    EXPECT_EQ(frames[2].blockFrames, 100u);
    expectValidPlaybackCopy(target, 8292);

    char* probe = qr_probe(target.c_str(), 1);
    ASSERT_NE(probe, nullptr);
    // The verifying probe's document is compared whole, so key order and number formatting are
    // fixed as well.
    EXPECT_STREQ(probe,
                 "{\"codec\":\"flac\",\"sampleRate\":48000,\"channels\":2,\"bitsPerSample\":16,"
                 "\"totalFrames\":8292,\"verified\":true}");
    qr_free(probe);
}

TEST_F(Conversion, OneShortBlockIsBothSmallestAndLargest) {
    const std::string target = dir.file("short.flac");
    EXPECT_EQ(convert(wav48k("short.wav", 100), target).state, 1);
    const auto bytes = readBytes(target);
    ASSERT_GT(bytes.size(), 42u);
    // With a single 100-frame block, the minimum and maximum block sizes are both 100.
    EXPECT_EQ(bigEndian(bytes, 8, 2), 100u);
    EXPECT_EQ(bigEndian(bytes, 10, 2), 100u);
    EXPECT_EQ(readFrames(bytes).size(), 1u);
    expectValidPlaybackCopy(target, 100);
}

TEST_F(Conversion, CanonicalWavKeepsEverySampleExactly) {
    // Full-range noise, extremes included: any rounding, swapping or reordering shows.
    const uint64_t frames = 48000 * 3 + 1234;
    Samples samples(frames * 2);
    // A fixed seed gives the same noise on every run. The first frame is then forced to the two
    // 16-bit extremes.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> any(-32768, 32767);
    for (auto& s : samples) {
        s = static_cast<int16_t>(any(random));
    }
    samples[0] = -32768;
    samples[1] = 32767;
    const std::string source = dir.file("noise.wav");
    writeWav16(source, 48000, 2, samples);
    const std::string target = dir.file("noise.flac");
    ASSERT_EQ(convert(source, target).state, 1);
    expectValidPlaybackCopy(target, frames);

    const std::string raw = dir.file("noise.raw");
    // Decodes back to headerless little-endian signed 16-bit samples, which are then compared byte
    // for byte with the samples written into the WAV.
    const auto decoded = runCommand({"flac", "-d", "-s", "--force-raw-format", "--endian=little",
                                     "--sign=signed", "-o", raw, target});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
    const auto bytes = readBytes(raw);
    ASSERT_EQ(bytes.size(), samples.size() * 2);
    EXPECT_EQ(std::memcmp(bytes.data(), samples.data(), bytes.size()), 0);
}

TEST_F(Conversion, OtherRatesAndChannelCountsBecomeCanonical) {
    struct Case {
        const char* name;
        uint32_t rate;
        uint32_t channels;
    } cases[] = {
        {"mono44k.wav", 44100, 1}, {"stereo22k.wav", 22050, 2}, {"stereo96k.wav", 96000, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.file(c.name);
        // rate / 2 frames is half a second at each source rate. After conversion to 48 kHz, that
        // is about 24000 frames. The tolerance of 24 frames, half a millisecond, allows for the
        // resampler's edges.
        writeWav16(source, c.rate, c.channels, sineTone(c.rate, c.channels, c.rate / 2));
        const std::string target = source + ".flac";
        ASSERT_EQ(convert(source, target).state, 1);
        const uint64_t frames = probedFrames(target);
        EXPECT_NEAR(static_cast<double>(frames), 24000.0, 24.0); // half a second at 48 kHz
        // The probe's frame count is handed to ffprobe's check, so the engine and ffprobe must
        // agree on the length.
        expectValidPlaybackCopy(target, frames);
    }
}

TEST_F(Conversion, Mp3SourceBecomesCanonical) {
    if (!haveProgram("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const std::string mp3 = dir.file("tone.mp3");
    const auto made = runCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "2",
                                  "-b:a", "192k", mp3});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string target = dir.file("tone.flac");
    ASSERT_EQ(convert(mp3, target).state, 1);
    const uint64_t frames = probedFrames(target);
    // Two seconds, plus the encoder's delay and padding of up to a few MP3 frames.
    EXPECT_GE(frames, 96000u);
    // 96000 frames is two seconds at 48 kHz. 4800 frames (0.1 s) bounds the extra.
    EXPECT_LT(frames, 96000u + 4800);
    expectValidPlaybackCopy(target, frames);
}

TEST_F(Conversion, UnusableSourcesFailWithoutTarget) {
    const std::string text = dir.file("notes.txt");
    // The cases are a text file, a missing path, a directory and a WAV with no samples. Only the
    // empty WAV gets the length message.
    writeBytes(text, std::vector<unsigned char>(5000, 'a'));
    const std::string empty = dir.file("empty.wav");
    writeWav16(empty, 48000, 2, {});
    const struct {
        std::string source;
        const char* error;
    } cases[] = {
        {text, "无法解码此音频，请使用系统转换器"},
        {dir.file("missing.wav"), "无法解码此音频，请使用系统转换器"},
        {dir.path().string(), "无法解码此音频，请使用系统转换器"},
        {empty, "音频为空或超出 FLAC 长度限制"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string target = dir.file("out.flac");
        const JobStatus status = convert(c.source, target);
        EXPECT_EQ(status.state, 2);
        EXPECT_EQ(status.error, c.error);
        // symlink_status makes even a dangling link at the target count as left behind. The same
        // target path is reused, so each case also relies on the previous one leaving nothing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    }
}

// An 8-bit PCM WAV header declaring `channels` channels at 8000 Hz, then `frames` frames of data.
std::vector<unsigned char> manyChannelWav(uint32_t channels, uint32_t frames) {
    // At 8 bits, each sample is one byte, so the data size is channels * frames. The byte rate and
    // block align follow from that. 255 channels with 0 frames gives a 44-byte file.
    const uint32_t dataBytes = channels * frames;
    std::vector<unsigned char> out;
    const auto le = [&out](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out.push_back(static_cast<unsigned char>(v >> (8 * i)));
        }
    };
    const auto tag = [&out](const char* t) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<unsigned char>(t[i]));
        }
    };
    tag("RIFF");
    le(36 + dataBytes, 4);
    tag("WAVE");
    tag("fmt ");
    le(16, 4);
    le(1, 2);        // PCM
    le(channels, 2); // the field under test
    le(8000, 4);     // sample rate
    le(8000 * channels, 4);
    le(channels, 2); // block align
    le(8, 2);        // bits per sample
    tag("data");
    le(dataBytes, 4);
    for (uint32_t i = 0; i < dataBytes; ++i) {
        // Values 128 to 134 sit just above the 8-bit midpoint, giving small non-silent samples.
        out.push_back(static_cast<unsigned char>(128 + (i % 7)));
    }
    return out;
}

TEST_F(Conversion, WavChannelCountsTheConverterCannotTakeAreRefusedNotFatal) {
    const std::string noDecoder = "{\"error\":\"此格式需要系统解码器，或文件没有可解码音轨\"}";
    const struct {
        uint32_t channels;
        uint32_t frames;
        bool accepted;
    } cases[] = {
        {254, 80, true}, // the most the converter takes
        {255, 0, false}, // the 44-byte file that used to abort the process
        {255, 80, false}, {256, 0, false}, {256, 80, false}, {65535, 0, false}, {65535, 2, false},
    };
    // Each case is probed in both verify modes and then converted. Only 254 channels is expected
    // to pass both. Counts from 255 up must be refused as a result (the probe's error document, or
    // a failed job) rather than by stopping the process.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.frames) +
                     " frames");
        const std::string source = dir.file("many.wav");
        writeBytes(source, manyChannelWav(c.channels, c.frames));
        const std::string target = dir.file("many.flac");
        for (const int verify : {0, 1}) {
            char* doc = qr_probe(source.c_str(), verify);
            ASSERT_NE(doc, nullptr);
            const std::string text = doc;
            qr_free(doc);
            if (c.accepted) {
                EXPECT_EQ(text,
                          "{\"codec\":\"wav\",\"sampleRate\":8000,\"channels\":" +
                              std::to_string(c.channels) +
                              ",\"bitsPerSample\":8,\"totalFrames\":" + std::to_string(c.frames) +
                              ",\"verified\":" + (verify != 0 ? "true" : "false") + "}");
            } else {
                EXPECT_EQ(text, noDecoder);
            }
        }
        const JobStatus status = convert(source, target);
        if (c.accepted) {
            EXPECT_EQ(status.state, 1) << status.error;
            expectValidPlaybackCopy(target, probedFrames(target));
            // The target is removed so the next case can reuse the same path.
            fs::remove(target);
        } else {
            EXPECT_EQ(status.state, 2);
            EXPECT_EQ(status.error, "无法解码此音频，请使用系统转换器");
            EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
        }
    }
    // The reported file, byte for byte.
    const std::string reported =
        "524946462400000057415645666d7420100000000100ff00401f0000c0201f00ff0008006461746100000000";
    std::vector<unsigned char> bytes;
    // Parses the hex two digits at a time. The builder must then reproduce that file exactly, so
    // the 255-channel, 0-frame case tests the same bytes.
    for (size_t i = 0; i < reported.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(reported.substr(i, 2), nullptr, 16)));
    }
    EXPECT_EQ(bytes, manyChannelWav(255, 0));
}

// A stereo MS-ADPCM WAV at 8000 Hz: four 64-byte blocks whose headers name `predictor` for
// both channels (0 to 6 index the standard coefficients; a larger one points past them).
std::vector<unsigned char> msAdpcmWav(uint8_t predictor) {
    constexpr uint32_t blockBytes = 64, blocks = 4;
    std::vector<unsigned char> out;
    const auto le = [&out](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out.push_back(static_cast<unsigned char>(v >> (8 * i)));
        }
    };
    const auto tag = [&out](const char* t) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<unsigned char>(t[i]));
        }
    };
    tag("RIFF");
    // The RIFF size counts the 36 bytes of WAVE, fmt and data-header fields plus the four 64-byte
    // blocks.
    le(36 + blockBytes * blocks, 4);
    tag("WAVE");
    tag("fmt ");
    le(16, 4);
    le(2, 2); // MS-ADPCM
    le(2, 2);
    le(8000, 4);
    le(8000, 4);
    le(blockBytes, 2);
    // The format fields are MS-ADPCM, 2 channels, 8000 Hz, a byte rate of 8000, 64-byte block
    // align and 4 bits per sample.
    le(4, 2);
    tag("data");
    le(blockBytes * blocks, 4);
    for (uint32_t b = 0; b < blocks; ++b) {
        // The block header takes 14 bytes: one predictor per channel, then 16-bit deltas and
        // 16-bit samples. The loop below fills the remaining 50 bytes with data that varies by
        // block.
        out.push_back(predictor);
        out.push_back(predictor);
        for (int channel = 0; channel < 2; ++channel) {
            le(16, 2); // initial delta
        }
        for (int sample = 0; sample < 4; ++sample) {
            le(100 * (sample + 1), 2);
        }
        for (uint32_t i = 14; i < blockBytes; ++i) {
            out.push_back(static_cast<unsigned char>(0x17 * (i + b)));
        }
    }
    return out;
}

// The engine's decoder reads MS-ADPCM block headers without checking the predictor, so such
// files are refused here and reach the plug-in's extraction like other formats.
TEST_F(Conversion, MsAdpcmWavIsLeftToThePlugIn) {
    const std::string noDecoder = "{\"error\":\"此格式需要系统解码器，或文件没有可解码音轨\"}";
    // In-range predictors (0 and 6) are expected to be refused just like out-of-range ones. The
    // refusal must therefore depend on the format, not on the predictor value.
    for (const uint8_t predictor :
         {uint8_t{0}, uint8_t{6}, uint8_t{7}, uint8_t{0x99}, uint8_t{0xff}}) {
        SCOPED_TRACE("predictor " + std::to_string(predictor));
        const std::string source = dir.file("adpcm.wav");
        writeBytes(source, msAdpcmWav(predictor));
        for (const int verify : {0, 1}) {
            char* doc = qr_probe(source.c_str(), verify);
            ASSERT_NE(doc, nullptr);
            EXPECT_EQ(std::string(doc), noDecoder);
            qr_free(doc);
        }
        const std::string target = dir.file("adpcm.flac");
        const JobStatus status = convert(source, target);
        EXPECT_EQ(status.state, 2);
        EXPECT_EQ(status.error, "无法解码此音频，请使用系统转换器");
        EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    }
}

TEST_F(Conversion, NeverWritesThroughOrRemovesWhatAlreadySitsAtTheTarget) {
    // Neither of these can be opened for reading, so the job starts; its exclusive create must
    // refuse both, and its clean-up must leave them alone.
    const std::string source = wav48k("source.wav", 5000);
    const std::string folder = dir.file("folder.flac");
    // A directory and a symlink to a path that does not exist yet sit at the two targets.
    fs::create_directory(folder);
    const std::string link = dir.file("link.flac");
    const std::string elsewhere = dir.file("elsewhere.flac");
    fs::create_symlink(elsewhere, link);
    for (const std::string& target : {folder, link}) {
        SCOPED_TRACE(target);
        const JobStatus status = convert(source, target);
        EXPECT_EQ(status.state, 2);
        EXPECT_EQ(status.error, "无法创建转换文件，请检查存储空间");
    }
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_symlink(link));
    // The link's destination must not appear, which shows the create did not follow the link.
    EXPECT_FALSE(fs::exists(elsewhere));
}

TEST_F(Conversion, CancelInTheFrameLoopLeavesNoTarget) {
    const std::string source = wav48k("long.wav", 48000 * 120);
    const std::string target = dir.file("long.flac");
    QrConversionJob* job = qr_convert(source.c_str(), target.c_str());
    ASSERT_NE(job, nullptr);
    JobStatus status;
    // Polls without sleeping until the job reports progress or leaves the running state, so the
    // cancel lands mid-write. The 120-second source keeps it running long enough.
    do {
        status = readStatus(job);
    } while (status.state == 0 && status.progress == 0.0);
    ASSERT_EQ(status.state, 0) << "the job ended before it could be cancelled";
    EXPECT_LT(status.progress, 0.98);
    // The target exists while the job runs, so its absence at the end shows that cancellation
    // removed it.
    EXPECT_TRUE(fs::exists(target)); // being written
    qr_conversion_cancel(job);
    status = waitForEnd(job);
    qr_conversion_destroy(job);
    EXPECT_EQ(status.state, 3);
    EXPECT_EQ(status.error, "转换已取消");
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(Conversion, ProgressStaysBelowVerificationUntilDone) {
    const std::string target = dir.file("copy.flac");
    // The source path is a temporary string passed to qr_convert. It is used only during that
    // call.
    QrConversionJob* job = qr_convert(wav48k("source.wav", 48000 * 30).c_str(), target.c_str());
    ASSERT_NE(job, nullptr);
    std::vector<double> running;
    const JobStatus status = waitForEnd(job, &running);
    qr_conversion_destroy(job);
    ASSERT_EQ(status.state, 1);
    EXPECT_EQ(status.progress, 1.0);
    ASSERT_FALSE(running.empty());
    // Running progress stays between 0 and 0.98 and never decreases. As the test name says, the
    // step to 1.0 is left for after verification.
    for (double p : running) {
        EXPECT_GE(p, 0.0);
        EXPECT_LE(p, 0.98);
    }
    EXPECT_TRUE(std::is_sorted(running.begin(), running.end()));
    expectValidPlaybackCopy(target, 48000 * 30);
}

TEST_F(Conversion, ProgressStaysZeroForASourceOfUnknownLength) {
    // A FLAC stream whose header does not state its length: the decoder cannot tell it.
    const std::string known = dir.file("known.flac");
    ASSERT_EQ(convert(wav48k("source.wav", 48000 * 20), known).state, 1);
    expectValidPlaybackCopy(known, 48000 * 20);
    auto bytes = readBytes(known);
    // Clearing the low nibble of byte 21 and bytes 22 to 25 zeroes the 36-bit total sample count
    // in STREAMINFO, the value FLAC uses for an unknown length.
    bytes[21] &= 0xF0;
    std::fill(bytes.begin() + 22, bytes.begin() + 26, 0);
    const std::string unknown = dir.file("unknown.flac");
    writeBytes(unknown, bytes);

    const std::string target = dir.file("copy.flac");
    QrConversionJob* job = qr_convert(unknown.c_str(), target.c_str());
    ASSERT_NE(job, nullptr);
    std::vector<double> running;
    const JobStatus status = waitForEnd(job, &running);
    qr_conversion_destroy(job);
    ASSERT_EQ(status.state, 1) << status.error;
    EXPECT_EQ(status.progress, 1.0);
    ASSERT_FALSE(running.empty());
    // Without a known total, progress stays exactly 0 while running. It still reaches 1.0 when
    // done, and all 960000 frames are written.
    for (double p : running) {
        EXPECT_EQ(p, 0.0);
    }
    expectValidPlaybackCopy(target, 48000 * 20);
}

TEST_F(Conversion, LengthLimitIsCheckedWhileWriting) {
    // The limit is lowered so that a source can pass it; the real one is 2^36 - 1 frames.
    const std::string source = wav48k("source.wav", 8292);
    const struct {
        uint64_t limit;
        int state;
    } cases[] = {{8292, 1}, {8291, 2}, {4096, 2}, {100, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        const std::string target = dir.file("limit" + std::to_string(c.limit) + ".flac");
        // startConversion takes an explicit frame limit, and its result is cast to the C handle so
        // the same status and destroy calls apply.
        auto* job = reinterpret_cast<QrConversionJob*>(
            quorel::engine::startConversion(source.c_str(), target.c_str(), c.limit));
        ASSERT_NE(job, nullptr);
        const JobStatus status = waitForEnd(job);
        qr_conversion_destroy(job);
        EXPECT_EQ(status.state, c.state);
        if (c.state == 2) {
            EXPECT_EQ(status.error, "音频为空或超出 FLAC 长度限制");
            EXPECT_FALSE(fs::exists(target));
        } else {
            expectValidPlaybackCopy(target, 8292);
        }
    }
}

TEST_F(Conversion, SeveralJobsRunAtOnce) {
    std::vector<QrConversionJob*> jobs;
    // All four jobs start before any is waited on, so they run at the same time. Lengths differ by
    // 4096 frames per job, so a copy of the wrong source would fail its frame check.
    for (int i = 0; i < 4; ++i) {
        const std::string source = wav48k("s" + std::to_string(i) + ".wav", 48000 + 4096 * i);
        jobs.push_back(
            qr_convert(source.c_str(), dir.file("t" + std::to_string(i) + ".flac").c_str()));
        ASSERT_NE(jobs.back(), nullptr);
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(waitForEnd(jobs[static_cast<size_t>(i)]).state, 1);
        qr_conversion_destroy(jobs[static_cast<size_t>(i)]);
        expectValidPlaybackCopy(dir.file("t" + std::to_string(i) + ".flac"),
                                48000 + 4096 * static_cast<uint64_t>(i));
    }
}

TEST_F(Conversion, FullFileSystemFailsAndLeavesNoTarget) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    const std::string mountPoint = dir.file("small");
    fs::create_directory(mountPoint);
    // A 1 MiB tmpfs is too small for a ten-second copy.
    const auto mounted = runCommand({"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mountPoint});
    if (mounted.exitCode != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << mounted.output;
    }
    // Ten seconds take about 1.9 MB as a playback copy: more than the file system holds.
    const std::string target = mountPoint + "/copy.flac";
    const JobStatus status = convert(wav48k("source.wav", 48000 * 10), target);
    // Existence is checked before unmounting, because unmounting hides whatever the tmpfs held.
    const bool left = fs::exists(target);
    runCommand({"umount", mountPoint});
    EXPECT_EQ(status.state, 2);
    EXPECT_EQ(status.error, "写入失败，可能存储空间不足");
    EXPECT_FALSE(left);
}

} // namespace
