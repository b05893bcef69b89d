#pragma once

// The result of probing a file.

#include "quorel_audio/engine_json.h"

#include <cstdint>
#include <string>

namespace quorel::audio {

struct MediaInfo {
    std::string codec;
    int64_t sampleRate = 0;
    int64_t channels = 0;
    int64_t bitsPerSample = 0;
    int64_t totalFrames = 0;
    bool verified = false;

    // Every key must be present with its type; throws Failure (TypeError).
    static MediaInfo fromJson(const EngineJson& object);
};

} // namespace quorel::audio
