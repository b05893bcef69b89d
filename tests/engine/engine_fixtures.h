#pragma once

// Fixtures shared by the engine's playback and API tests.

#include "engine.h"
#include "quorel_audio.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quorel::engine::fixtures {

struct EngineDeleter {
    void operator()(Engine* engine) const {
        {
            std::lock_guard<std::mutex> lock(engine->controlLock);
            teardownSession(*engine);
        }
        delete engine;
    }
};
using EnginePtr = std::unique_ptr<Engine, EngineDeleter>;

inline EnginePtr newEngine() {
    return EnginePtr(createEngine());
}

// A FLAC of `frames` frames of a stereo tone at `rate`, encoded by the reference tool.
inline std::string toneFlac(const quorel::test::TempDir& dir, const std::string& name,
                            uint64_t frames, uint32_t rate = 48000) {
    const std::string wav = dir.file(name + ".wav");
    quorel::test::writeWav16(wav, rate, 2, quorel::test::sineTone(rate, 2, frames));
    const std::string flac = dir.file(name);
    const auto result = quorel::test::runCommand({"flac", "-s", "-f", "-o", flac, wav});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return flac;
}

// Overwrites the 36-bit STREAMINFO total-frames field of a FLAC file in place.
inline void patchStreamInfoFrames(const std::string& path, uint64_t frames) {
    auto bytes = quorel::test::readBytes(path);
    ASSERT_GE(bytes.size(), 26u);
    bytes[21] = static_cast<unsigned char>((bytes[21] & 0xF0) | ((frames >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<size_t>(22 + i)] = static_cast<unsigned char>(frames >> (24 - 8 * i));
    }
    quorel::test::writeBytes(path, bytes);
}

inline std::string status(Engine& engine) {
    char* doc = qr_status(&engine);
    std::string text = doc ? doc : "";
    qr_free(doc);
    return text;
}

// The value of one key of a flat status document, as written.
inline std::string field(const std::string& doc, const std::string& key) {
    const std::string marker = "\"" + key + "\":";
    const auto at = doc.find(marker);
    if (at == std::string::npos) {
        return "<missing>";
    }
    auto begin = at + marker.size();
    if (doc[begin] == '"') {
        const auto end = doc.find('"', begin + 1);
        return doc.substr(begin + 1, end - begin - 1);
    }
    const auto end = doc.find_first_of(",}", begin);
    return doc.substr(begin, end - begin);
}

} // namespace quorel::engine::fixtures
