/*
 * Opens the file through MediaSource and copies its first audio stream's codec parameters and the
 * container's duration into a map. The source closes when the function returns, after the values
 * are copied. A MediaError from opening propagates to the caller unchanged.
 */
#include "media_inspection.h"

#include "media_source.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace quorel_platform {

using quorel::toolkit::EncodableMap;
using quorel::toolkit::EncodableValue;

EncodableMap InspectMediaFile(const std::string& path, const std::atomic<bool>& stop) {
    MediaSource source(path, &stop, nullptr);
    const AVCodecParameters* params = source.audioStream()->codecpar;
    // The raw sample depth is preferred over the coded one; if neither is positive the map gets 0.
    const int bits = params->bits_per_raw_sample > 0 ? params->bits_per_raw_sample
                                                     : params->bits_per_coded_sample;
    const int64_t duration = source.format()->duration;
    // Duration is in AV_TIME_BASE units: 183500000 gives 183.5 seconds, while an unknown or
    // non-positive duration gives 0.0.
    const double seconds = duration != AV_NOPTS_VALUE && duration > 0
                               ? static_cast<double>(duration) / AV_TIME_BASE
                               : 0.0;
    return EncodableMap{
        {EncodableValue("bitsPerSample"), EncodableValue(int32_t{bits > 0 ? bits : 0})},
        {EncodableValue("channels"), EncodableValue(int32_t{params->ch_layout.nb_channels})},
        {EncodableValue("codec"), EncodableValue("system audio")},
        {EncodableValue("durationSeconds"), EncodableValue(seconds)},
        {EncodableValue("sampleRate"), EncodableValue(int32_t{params->sample_rate})},
    };
}

} // namespace quorel_platform
