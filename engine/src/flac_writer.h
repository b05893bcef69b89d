#pragma once

#include <cstddef>
#include <cstdint>

namespace quorel::engine {

// The playback copy: FLAC, 48000 Hz, 16-bit, stereo, written with verbatim subframes.
inline constexpr uint32_t kFlacBlockFrames = 4096;
inline constexpr size_t kFlacStreamHeaderBytes = 42;
// STREAMINFO stores the total in 36 bits.
inline constexpr uint64_t kFlacMaxTotalFrames = (uint64_t{1} << 36) - 1;

// Writes `value` as 8 big-endian bytes.
void putU64BigEndian(uint8_t* out, uint64_t value);

// FLAC's UTF-8-like coding of a frame number: 1 to 7 bytes. Returns the bytes written.
size_t appendFrameNumber(uint8_t* out, uint64_t value);

// "fLaC" and the one STREAMINFO block; `totalFrames` must fit in 36 bits.
void writeStreamHeader(uint8_t out[kFlacStreamHeaderBytes], uint16_t minBlock, uint16_t maxBlock,
                       uint64_t totalFrames);

// Largest frame that buildFrame can produce for `frames` frames.
constexpr size_t maxFrameBytes(uint32_t frames) {
    return 4 + 7 + 2 + 1 + 2 * (1 + 2 * size_t{frames}) + 2;
}

// Builds one audio frame from `frames` interleaved stereo samples (1..4096 frames) into `out`,
// which holds at least maxFrameBytes(frames) bytes. Returns the frame's size.
size_t buildFrame(uint8_t* out, uint64_t frameIndex, const int16_t* interleaved, uint32_t frames);

} // namespace quorel::engine
