/*
 * Helpers for WAV fixtures: running ffmpeg quietly, reading a 16-bit WAV with a fixed 44-byte
 * header into its fields and samples, and measuring a tone's frequency from those samples. readWav
 * reads fixed offsets rather than walking chunks, so tagsOk tells whether the file matches that
 * layout. toneHz relies on the channel count, rate and samples that readWav filled in.
 */
#pragma once

#include "test_support.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace quorel::test {

// Runs ffmpeg quietly with the given arguments after "-y"; true on success.
inline bool ffmpeg(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runCommand(argv).exitCode == 0;
}

struct WavFile {
    uint32_t riffSize = 0;
    uint16_t format = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bits = 0;
    uint32_t dataSize = 0;
    size_t fileSize = 0;
    bool tagsOk = false;
    std::vector<int16_t> samples;
};

inline std::optional<WavFile> readWav(const std::string& path) {
    const auto bytes = readBytes(path);
    // Shorter files give nullopt; any longer file yields a WavFile even when its tags are wrong.
    if (bytes.size() < 44) {
        return std::nullopt;
    }
    // All header fields are read little-endian.
    auto u32 = [&](size_t o) {
        return uint32_t(bytes[o]) | uint32_t(bytes[o + 1]) << 8 | uint32_t(bytes[o + 2]) << 16 |
               uint32_t(bytes[o + 3]) << 24;
    };
    auto u16 = [&](size_t o) { return uint16_t(bytes[o] | bytes[o + 1] << 8); };
    auto tag = [&](size_t o, const char* t) {
        return std::string(bytes.begin() + o, bytes.begin() + o + std::strlen(t)) == t;
    };
    WavFile w;
    w.tagsOk = tag(0, "RIFF") && tag(8, "WAVEfmt ") && u32(16) == 16 && tag(36, "data");
    w.riffSize = u32(4);
    w.format = u16(20);
    w.channels = u16(22);
    w.sampleRate = u32(24);
    w.byteRate = u32(28);
    w.blockAlign = u16(32);
    w.bits = u16(34);
    w.dataSize = u32(40);
    w.fileSize = bytes.size();
    // Samples run to the end of the file, not to dataSize, and an odd last byte is dropped.
    for (size_t o = 44; o + 1 < bytes.size(); o += 2) {
        w.samples.push_back(static_cast<int16_t>(u16(o)));
    }
    return w;
}

// The tone's frequency from the rising zero crossings of the first channel, skipping the first
// and last tenth where encoders fade in and pad.
inline double toneHz(const WavFile& w) {
    if (w.channels == 0 || w.sampleRate == 0) {
        return 0;
    }
    const size_t frames = w.samples.size() / w.channels;
    const size_t begin = frames / 10;
    // Frames before begin and from end onward are never examined.
    const size_t end = frames - frames / 10;
    size_t crossings = 0;
    size_t first = 0;
    size_t last = 0;
    for (size_t i = begin + 1; i < end; ++i) {
        if (w.samples[(i - 1) * w.channels] < 0 && w.samples[i * w.channels] >= 0) {
            if (crossings == 0) {
                first = i;
            }
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) {
        return 0;
    }
    // For example, at 48000 Hz, 5 crossings from frame 1000 to frame 1480 give 4 × 48000 / 480 =
    // 400 Hz.
    return double(crossings - 1) * w.sampleRate / double(last - first);
}

} // namespace quorel::test
