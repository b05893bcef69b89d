#pragma once

// A PulseAudio sink held at a stream's latency after that stream has gone, for the next one.

#include "output_clock.h"

#include <pulse/def.h>
#include <pulse/sample.h>

#include <cstdint>
#include <memory>
#include <string>

namespace quorel::engine {

// Where a stream played and the buffer it asked for: what holding its sink needs.
struct PulseSinkTarget {
    std::string server; // as the stream's connection names it; empty for the default
    std::string sink;
    pa_sample_spec spec{};
    pa_buffer_attr attr{};
};

// Connects a corked stream of a connection of its own to the target's sink, asking for the
// target's buffer, and lets it go by itself after `holdMicros`; null when the server does not
// answer within a short wait.
std::unique_ptr<OutputHold> holdPulseSink(const PulseSinkTarget& target, int64_t holdMicros);

} // namespace quorel::engine
