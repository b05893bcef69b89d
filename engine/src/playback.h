#pragma once

// Scheduled playback: the ring writer, the start schedule and the render step of the output
// callback. The render step reads the device only through RenderIo and Engine::audioClock, so
// tests drive it with their own time, buffer fill and clock readings.

#include "engine.h"

#include <cstdint>

namespace quorel::engine {

inline constexpr int64_t kStartMarginMicros = 20000;
// A start given by a peer may lie at most this far beyond our estimate of the master clock.
inline constexpr int64_t kMaxStartAheadMicros = 60000000;
inline constexpr int64_t kFreshReadingMicros = 100000;
inline constexpr int64_t kRateWindowMinMicros = 500000;
inline constexpr int64_t kRateWindowMaxMicros = 2000000;
inline constexpr int64_t kPhaseFaultMicros = 50000;
inline constexpr int64_t kPhaseFaultSpanMicros = 100000;
inline constexpr double kDriftLimitPpm = 500.0;

struct RenderIo {
    uint32_t sampleRate = kSampleRate;    // the stream's internal sample rate
    uint32_t periodFrames = 240;          // the stream's internal period size
    int64_t (*now)(void* user) = nullptr; // null: nowMicros
    void* nowUser = nullptr;
};

// qr_schedule at local time `nowLocal`: 0 accepted, -1 refused.
int32_t scheduleStart(Engine& engine, int64_t startMicros, int64_t nowLocal);

// The output callback's work for one buffer of n interleaved stereo frames.
void renderBuffer(Engine& engine, int16_t* out, uint32_t n, const RenderIo& io);

} // namespace quorel::engine
