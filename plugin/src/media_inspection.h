#pragma once

#include "quorel_toolkit/encodable_value.h"

#include <atomic>
#include <string>

namespace quorel_platform {

// The first audio stream's native format: {"bitsPerSample", "channels", "codec",
// "durationSeconds", "sampleRate"} in this order. Throws MediaError. `stop` aborts reading.
quorel::toolkit::EncodableMap InspectMediaFile(const std::string& path,
                                               const std::atomic<bool>& stop);

} // namespace quorel_platform
