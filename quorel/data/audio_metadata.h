#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace quorel::data {

// What an inspection of a file found.
struct AudioMetadata {
    std::string codec = "unknown";
    int64_t sampleRate = 0;
    int64_t channels = 0;
    int64_t bitsPerSample = 0;
    int64_t durationMs = 0;
    bool verified = false;

    // FLAC (any letter case) at 48000 Hz, 2 channels, 16 bits; `verified` is not part of it.
    bool isCanonical() const;

    nlohmann::ordered_json toJson() const;
    // Throws FormatException when "codec" or an integer key holds another type.
    static AudioMetadata fromJson(const nlohmann::ordered_json& json);

    bool operator==(const AudioMetadata&) const = default;
};

} // namespace quorel::data
