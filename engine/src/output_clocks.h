#pragma once

// Clock providers of the real back-ends, built from the stream handles that miniaudio holds.

#include "output_clock.h"

#include <miniaudio.h>

#include <ctime>
#include <memory>

namespace quorel::engine {

// PulseAudio: stream time and latency after a timing-info update; null without a stream.
std::unique_ptr<OutputClock> makePulseOutputClock(ma_device& device);

// PipeWire: the stream time of our own stream (pipewire_output.h); null on other back-ends.
std::unique_ptr<OutputClock> makePipeWireOutputClock(ma_device& device);

// ALSA: snd_pcm_status position with its timestamp, snd_pcm_delay; null without a PCM.
std::unique_ptr<OutputClock> makeAlsaOutputClock(ma_device& device);

// Converts a timestamp of another system clock to the engine's clock (CLOCK_MONOTONIC_RAW).
int64_t toEngineMicros(clockid_t clock, int64_t micros);

} // namespace quorel::engine
