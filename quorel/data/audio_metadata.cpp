/*
 * Serialises AudioMetadata to JSON and back, and tests it against one canonical format. toJson
 * writes every field under a fixed key in declaration order. fromJson reads each key back, falling
 * back to the same defaults as the struct's initializers.
 */
#include "data/audio_metadata.h"

#include "data/json_fields.h"

namespace quorel::data {

namespace {

// Lowers only ASCII A to Z in `text` and compares byte by byte against `lower`, which must already
// be lowercase. For example, "FLAC" matches "flac", but bytes outside A to Z are compared
// unchanged.
bool equalsIgnoringAsciiCase(const std::string& text, std::string_view lower) {
    if (text.size() != lower.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != lower[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

bool AudioMetadata::isCanonical() const {
    return equalsIgnoringAsciiCase(codec, "flac") && sampleRate == 48000 && channels == 2 &&
           bitsPerSample == 16;
}

nlohmann::ordered_json AudioMetadata::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["codec"] = codec;
    json["sampleRate"] = sampleRate;
    json["channels"] = channels;
    json["bitsPerSample"] = bitsPerSample;
    json["durationMs"] = durationMs;
    json["verified"] = verified;
    return json;
}

AudioMetadata AudioMetadata::fromJson(const nlohmann::ordered_json& json) {
    AudioMetadata metadata;
    metadata.codec = json_fields::optionalString(json, "codec").value_or("unknown");
    metadata.sampleRate = json_fields::optionalInteger(json, "sampleRate").value_or(0);
    metadata.channels = json_fields::optionalInteger(json, "channels").value_or(0);
    metadata.bitsPerSample = json_fields::optionalInteger(json, "bitsPerSample").value_or(0);
    metadata.durationMs = json_fields::optionalInteger(json, "durationMs").value_or(0);
    const auto* verified = json_fields::find(json, "verified");
    // Lenient by design of the expression: a missing key, or a non-boolean such as 1 or "true",
    // reads as false rather than throwing.
    metadata.verified = verified != nullptr && verified->is_boolean() && verified->get<bool>();
    return metadata;
}

} // namespace quorel::data
