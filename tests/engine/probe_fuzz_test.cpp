// Damaged and hostile media never crash the probe and always get a well-formed answer: header
// fields set to the values parsers trip over, then random damage of every kind on every seed.
// Runs under the sanitizer builds in CI.
#include "media_probe.h"
#include "quorel_audio.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <regex>
#include <string>

using namespace quorel::test;

namespace {

using Bytes = std::vector<unsigned char>;

// The returned C string is copied and then freed with qr_free. verify is passed through unchanged
// as the probe's flag.
std::string probeText(const std::string& path, int verify) {
    char* doc = qr_probe(path.c_str(), verify);
    EXPECT_NE(doc, nullptr);
    std::string text = doc != nullptr ? doc : "";
    qr_free(doc);
    return text;
}

// Either one of the probe's failure texts, or a description that matches the request.
void expectWellFormed(const std::string& doc, int verify) {
    // A success document must match exactly, with its keys in this order. Groups 2 and 3, sample
    // rate and channels, may not be 0, and group 5 must echo the verify flag. A verified answer
    // must also report a nonzero frame count (group 4). Any other document must equal one of the
    // five error documents exactly.
    static const std::regex success(
        R"re(\{"codec":"(wav|flac|mp3)","sampleRate":([0-9]+),"channels":([0-9]+),)re"
        R"re("bitsPerSample":[0-9]+,"totalFrames":([0-9]+),"verified":(true|false)\})re");
    std::smatch m;
    if (std::regex_match(doc, m, success)) {
        EXPECT_NE(m[2].str(), "0") << doc;
        EXPECT_NE(m[3].str(), "0") << doc;
        EXPECT_EQ(m[5].str(), verify != 0 ? "true" : "false") << doc;
        if (verify != 0) {
            EXPECT_NE(m[4].str(), "0") << "a verified file has frames: " << doc;
        }
        return;
    }
    using namespace quorel::engine;
    bool known = false;
    for (const char* text : {kProbeUnreadable, kProbeNoDecoder, kProbeBadParameters,
                             kProbeDecodeFailed, kProbeIncomplete}) {
        known = known || doc == "{\"error\":\"" + std::string(text) + "\"}";
    }
    EXPECT_TRUE(known) << doc;
}

// A header field: where it sits, how wide it is, and for bit fields which bits.
struct Field {
    const char* name;
    size_t offset;
    int bytes;
    bool bigEndian;
    int shift = 0; // bit fields: position of the lowest bit inside the big-endian span
    int bits = 0;  // 0: the whole span
};

// A field that runs past the end of the buffer is left untouched. Whole fields store the low bytes
// of value in the field's byte order and drop higher bits, so 0x10000 in a 2-byte field writes 0.
void setField(Bytes& bytes, const Field& f, uint64_t value) {
    if (f.offset + static_cast<size_t>(f.bytes) > bytes.size()) {
        return;
    }
    if (f.bits == 0) {
        for (int i = 0; i < f.bytes; ++i) {
            const int at = f.bigEndian ? f.bytes - 1 - i : i;
            bytes[f.offset + static_cast<size_t>(at)] =
                static_cast<unsigned char>(value >> (8 * i));
        }
        return;
    }
    // Bit fields read the span big-endian, replace only the masked bits and write the span back.
    // For example, the FLAC sample rate (3 bytes, shift 4, 20 bits) keeps the low 4 bits of its
    // third byte.
    uint64_t span = 0;
    for (int i = 0; i < f.bytes; ++i) {
        span = (span << 8) | bytes[f.offset + static_cast<size_t>(i)];
    }
    const uint64_t mask = ((uint64_t{1} << f.bits) - 1) << f.shift;
    span = (span & ~mask) | ((value << f.shift) & mask);
    for (int i = f.bytes - 1; i >= 0; --i) {
        bytes[f.offset + static_cast<size_t>(i)] = static_cast<unsigned char>(span);
        span >>= 8;
    }
}

// Offset of a RIFF chunk's id, or npos.
size_t findChunk(const Bytes& bytes, const char* id) {
    // Starts at 12, past the RIFF header and form type. Each step skips the 8-byte chunk header,
    // the 32-bit size copied from bytes 4 to 7, and one pad byte when the size is odd. The walk
    // ends when fewer than 8 bytes remain.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        if (std::memcmp(bytes.data() + at, id, 4) == 0) {
            return at;
        }
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        at += 8 + size + (size & 1);
    }
    return std::string::npos;
}

std::vector<Field> wavFields(const Bytes& wav) {
    // Offsets are taken from the undamaged seed, so they apply to every damaged copy made from it.
    const size_t fmt = findChunk(wav, "fmt ");
    const size_t data = findChunk(wav, "data");
    EXPECT_NE(fmt, std::string::npos);
    EXPECT_NE(data, std::string::npos);
    return {
        {"RIFF size", 4, 4, false},          {"fmt size", fmt + 4, 4, false},
        {"format tag", fmt + 8, 2, false},   {"channels", fmt + 10, 2, false},
        {"sample rate", fmt + 12, 4, false}, {"byte rate", fmt + 16, 4, false},
        {"block align", fmt + 20, 2, false}, {"bits per sample", fmt + 22, 2, false},
        {"data size", data + 4, 4, false},
    };
}

// STREAMINFO right after "fLaC" and its 4-byte block header.
std::vector<Field> flacFields() {
    // Offsets count from the start of the file: the block header is byte 4, and the STREAMINFO
    // data starts at 8. Sample rate, channels, bits per sample and total samples are packed
    // big-endian across bytes 18 to 25, hence the shifts and bit widths.
    return {
        {"metadata block type", 4, 1, true, 0, 7}, {"last-block flag", 4, 1, true, 7, 1},
        {"metadata block length", 5, 3, true},     {"min block size", 8, 2, true},
        {"max block size", 10, 2, true},           {"min frame size", 12, 3, true},
        {"max frame size", 15, 3, true},           {"sample rate", 18, 3, true, 4, 20},
        {"channels", 20, 1, true, 1, 3},           {"bits per sample", 20, 2, true, 4, 5},
        {"total samples", 21, 5, true, 0, 36},
    };
}

// Values that sit on the limits of parsers and converters.
const uint64_t kEdgeValues[] = {0,     1,      2,       3,          7,       8,          16,
                                24,    32,     64,      253,        254,     255,        256,
                                257,   4096,   0x7FFF,  0xFFFF,     0x10000, 0x7FFFFFFF, 0xFFFFFFFF,
                                48000, 655350, 0xFFFFF, 0xFFFFFFFFF};

struct Seed {
    const char* name;
    Bytes bytes;
    std::vector<Field> fields; // empty: no header fields to aim at
};

// Small valid files for the decoders to chew on before the damage starts.
std::vector<Seed> seeds(TempDir& dir) {
    // The WAV seed is 2000 frames of 48 kHz stereo tone. The FLAC and MP3 seeds are encoded from
    // it by the flac and ffmpeg tools; their exit codes are checked, but the files are read either
    // way.
    std::vector<Seed> out;
    const auto wav = dir.file("seed.wav");
    writeWav16(wav, 48000, 2, sineTone(48000, 2, 2000));
    out.push_back({"wav", readBytes(wav), {}});
    // fields is set after push_back because wavFields needs the bytes that were just read.
    out.back().fields = wavFields(out.back().bytes);
    const auto flac = dir.file("seed.flac");
    EXPECT_EQ(runCommand({"flac", "-s", "-f", "-o", flac, wav}).exitCode, 0);
    out.push_back({"flac", readBytes(flac), flacFields()});
    const auto mp3 = dir.file("seed.mp3");
    EXPECT_EQ(runCommand({"ffmpeg", "-v", "error", "-y", "-i", wav, mp3}).exitCode, 0);
    out.push_back({"mp3", readBytes(mp3), {}});
    return out;
}

class ProbeFuzz : public ::testing::Test {
protected:
    // A missing encoder skips every test of the fixture. Each seed must be over 100 bytes, which
    // leaves room beyond the 64 leading bytes that damage aims at for seeds without fields.
    void SetUp() override {
        for (const char* tool : {"flac", "ffmpeg"}) {
            if (!haveProgram(tool)) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        seedFiles = seeds(dir);
        for (const auto& seed : seedFiles) {
            ASSERT_GT(seed.bytes.size(), 100u) << seed.name;
        }
    }

    // Every case overwrites the same path, so each probe reads only the newest bytes. The trace
    // names the damage in any failure.
    void expectProbeSurvives(const Bytes& bytes, int verify, const std::string& what) {
        SCOPED_TRACE(what);
        writeBytes(path, bytes);
        expectWellFormed(probeText(path, verify), verify);
    }

    TempDir dir;
    std::vector<Seed> seedFiles;
    // dir is declared before path, so dir is constructed first and can be used in this
    // initializer.
    std::string path = dir.file("fuzz.bin");
};

// Sets one field at a time to each edge value on an otherwise intact seed, and probes each copy
// both with and without verify. The MP3 seed has no fields and adds no cases here.
TEST_F(ProbeFuzz, EveryHeaderFieldAtEveryEdgeValue) {
    for (const auto& seed : seedFiles) {
        for (const auto& field : seed.fields) {
            for (const uint64_t value : kEdgeValues) {
                Bytes bytes = seed.bytes;
                setField(bytes, field, value);
                for (const int verify : {0, 1}) {
                    expectProbeSurvives(bytes, verify,
                                        std::string(seed.name) + " " + field.name + " = " +
                                            std::to_string(value));
                }
            }
        }
    }
}

TEST_F(ProbeFuzz, RandomDamageOfEveryKindOnEverySeed) {
    // The fixed seed makes every run apply the same damage, so a failing round can be reproduced
    // by its number.
    std::mt19937_64 random(20261215);
    const auto below = [&random](size_t n) {
        // Returns 0 for n == 0 instead of taking a remainder by zero.
        return n == 0 ? 0 : static_cast<size_t>(random() % n);
    };
    enum Kind { kTruncate, kFlipBytes, kFields, kFieldsAndTruncate, kNoise, kKinds };
    const char* kindNames[] = {"truncate", "flip bytes", "fields", "fields and truncate", "noise"};
    for (int round = 0; round < 600; ++round) {
        // Seed and kind are drawn apart, so every pairing comes up.
        const Seed& seed = seedFiles[below(seedFiles.size())];
        const auto kind = static_cast<Kind>(below(kKinds));
        Bytes bytes = seed.bytes;
        const auto mutateFields = [&] {
            if (seed.fields.empty()) { // no fields: aim at the first bytes, where headers are
                for (size_t i = 0, n = 1 + below(4); i < n; ++i) {
                    bytes[below(std::min<size_t>(bytes.size(), 64))] =
                        static_cast<unsigned char>(random());
                }
                return;
            }
            for (size_t i = 0, n = 1 + below(3); i < n; ++i) {
                // Half the values are edge values and half are full 64-bit random numbers, of
                // which setField keeps only what the field can hold.
                const uint64_t value =
                    below(2) == 0 ? kEdgeValues[below(std::size(kEdgeValues))] : random();
                setField(bytes, seed.fields[below(seed.fields.size())], value);
            }
        };
        switch (kind) {
        case kTruncate:
            // The new length is anything from 0 to the full size, so empty files get probed too.
            bytes.resize(below(bytes.size() + 1));
            break;
        case kFlipBytes:
            for (size_t i = 0, n = 1 + below(16); i < n; ++i) {
                bytes[below(bytes.size())] = static_cast<unsigned char>(random());
            }
            break;
        case kFields:
            mutateFields();
            break;
        case kFieldsAndTruncate:
            mutateFields();
            bytes.resize(below(bytes.size() + 1));
            break;
        default: { // noise behind the seed's first bytes
            // Keeps 0 to 47 leading bytes, so the format's magic may survive. The length then
            // becomes keep plus 0 to 4095, and every byte after keep is random.
            const size_t keep = below(std::min<size_t>(bytes.size(), 48));
            bytes.resize(keep + below(4096));
            for (size_t i = keep; i < bytes.size(); ++i) {
                bytes[i] = static_cast<unsigned char>(random());
            }
        }
        }
        // The verify flag is drawn separately for each round, after the damage has been chosen.
        const int verify = static_cast<int>(below(2));
        expectProbeSurvives(bytes, verify,
                            "round " + std::to_string(round) + ": " + kindNames[kind] + " on " +
                                seed.name);
    }
}

} // namespace
