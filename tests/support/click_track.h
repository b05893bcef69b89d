#pragma once

// A click track for hearing two outputs on one sink at once, and what a recording of that sink
// tells of them. One device plays the track's left channel, where a single-sample click falls on
// every quarter second; the other its right, where each click comes 25 ms later. In the mix each
// click is then heard twice, and the separation of the two copies less the 25 ms is how far apart
// the two outputs are, told apart up to 25 ms either way.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorel::test {

inline constexpr uint32_t kClickRate = 48000;
inline constexpr uint64_t kClickEveryFrames = kClickRate / 4;
inline constexpr uint64_t kClickCopyDelayFrames = 1200; // 25 ms
inline constexpr int16_t kClickLevel = 20000;

// The clicks on the left channel of a track of `frames` frames.
size_t clicksInTrack(uint64_t frames);

// Writes the click track of `frames` frames as a canonical FLAC file (through a WAV file beside
// it and the reference encoder); false when the encoder failed.
bool writeClickTrack(const std::string& flac, uint64_t frames);

struct HeardClicks {
    // The centre of every click copy on the recording's left channel, in frames, to a fraction
    // of a sample.
    std::vector<double> copies;
    // For every click heard twice: the second copy's distance from the first, less the 25 ms,
    // in microseconds (positive when the right channel's output came late).
    std::vector<double> separationsUs;
    // Jumps of the recording's own timeline: between two clicks heard twice, both copies lie
    // further from a whole number of quarter seconds on than any output moves, and both by the
    // same amount in all. A recorder that loses part of the monitor's audio moves every later
    // copy alike; an output that stalls loses its clicks or moves only its own copies.
    size_t recordingJumps = 0;
    // The largest separation's magnitude, 0 without any.
    double worstUs() const;
    double medianUs() const;
};

// Reads a raw recording (signed 16-bit little-endian, two channels, 48000 Hz).
HeardClicks hearClicks(const std::string& raw);

} // namespace quorel::test
