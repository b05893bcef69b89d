#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace quorel_platform {

// Largest PCM payload, so that the whole file and both size fields stay within 32 bits.
inline constexpr uint64_t kMaxWavDataBytes = 4294967251ull;

// Decodes the first audio stream of `input` into a 16-bit PCM WAV file at `output` with a 44-byte
// header, at the stream's own rate and channel count. The output is created exclusively: an
// existing file is never overwritten, and on failure only the file this call created is removed.
// `cancel` is read once per packet and while blocking; `shutdown` stops it too. Throws MediaError.
void ExtractAudioToWav(const std::string& input, const std::string& output,
                       const std::atomic<bool>& cancel, const std::atomic<bool>& shutdown);

} // namespace quorel_platform
