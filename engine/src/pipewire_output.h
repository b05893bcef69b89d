#pragma once

// Group playback's own PipeWire stream, which miniaudio runs as its custom back-end.
//
// On PipeWire, the pulse server's timing info is too coarse for two devices to play within
// 100 us of each other: its read index moves a whole graph cycle (a quantum, 1024 frames here)
// at a time and is stamped when the reply is sent, not when the cycle ran, and it reports no
// sink latency. libpipewire's stream time says, for every cycle that the stream fills, the
// driver's own time of the cycle, the graph position at that time and the delay to the device,
// so the stream that is read is the one that is fed.

#include <miniaudio.h>

#include <atomic>
#include <cstdint>

namespace quorel::engine {

// The context's back-end when the output is PipeWire.
inline constexpr ma_backend kPipeWireBackend = ma_backend_custom;

// Makes PipeWire the configuration's custom back-end. Its context takes only a server whose
// pulse protocol names it PipeWire ("PulseAudio (on PipeWire x.y.z)"); on any other it declines,
// miniaudio goes on to the next back-end, and nothing of PipeWire has been loaded.
void usePipeWireBackend(ma_context_config& config);

// Where the stream's process callback stands in the graph cycle it is filling. Written on the
// device thread before each buffer is rendered and read there by the clock provider; the
// counters and `lost` are readable from any thread.
struct PipeWireStreamTime {
    bool valid = false;
    int64_t cycleMicros = 0;     // engine clock: when the driver started this cycle
    uint64_t ticks = 0;          // graph position at cycleMicros
    double ticksPerSecond = 0.0; // the graph's rate
    double cursor = 0.0;         // graph position at which the next rendered frame is heard
    std::atomic<bool> lost{false};
    std::atomic<uint64_t> cycles{0};
    // Frames the device played without us while the device thread was late; the callback
    // rendered them after all and dropped them, so that the track stays on its time.
    std::atomic<uint64_t> missedFrames{0};
};

// The stream time of a device opened on the PipeWire back-end; null for any other.
PipeWireStreamTime* pipeWireStreamTime(ma_device& device);

// Stalls of every PipeWire stream of this process so far while its track played: cycles that a
// device thread missed, filled too late or was called for twice. No server logs them (on
// PulseAudio the server logs its underruns); for tests and benchmarks.
uint64_t pipeWireStalls();

} // namespace quorel::engine
