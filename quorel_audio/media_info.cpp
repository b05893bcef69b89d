/*
 * Builds a MediaInfo from a probe document with each key read strictly, so the first missing or
 * mistyped key throws a TypeError Failure.
 */
#include "quorel_audio/media_info.h"

namespace quorel::audio {

MediaInfo MediaInfo::fromJson(const EngineJson& object) {
    MediaInfo info;
    info.codec = requireText(object, "codec");
    info.sampleRate = requireInt64(object, "sampleRate");
    info.channels = requireInt64(object, "channels");
    info.bitsPerSample = requireInt64(object, "bitsPerSample");
    info.totalFrames = requireInt64(object, "totalFrames");
    info.verified = requireBool(object, "verified");
    return info;
}

} // namespace quorel::audio
