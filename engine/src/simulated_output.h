#pragma once

// Internal hook for tests and benchmarks: the engine's output on miniaudio's null back-end with a
// simulated device whose clock runs a set number of ppm away from the system clock. Reachable
// only from code linked against the engine's internals and from the test variant of the library;
// nothing reads it from the environment.

#include "output_clock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorel::engine {

struct Engine;

// One output buffer as the simulated device played it: when its first frame was heard (system
// clock, microseconds) and which track position it started with.
struct PlaybackRecord {
    int64_t presentationMicros = 0;
    double trackFrame = 0.0;
};

struct SimulatedOutput {
    double ratePpm = 0.0;
    // Time source of the simulated device; the system clock unless a test steps time itself.
    int64_t (*now)(void* user) = nullptr;
    void* nowUser = nullptr;

    // Optional log of played buffers, filled on the device thread without allocating.
    std::vector<PlaybackRecord> records;
    std::atomic<size_t> recordCount{0};

    // Times the device's queue ran empty since the prepare (its thread stalled longer than the
    // queue lasts): each one loses that stall's length for good, as an underrun does.
    std::atomic<uint64_t> emptyQueues{0};
    // Device state, reset whenever the device starts.
    bool started = false;
    int64_t originMicros = 0;
    uint64_t renderedFrames = 0;
    std::unique_ptr<int16_t[]> scratch;
    uint32_t scratchFrames = 0;

    int64_t currentMicros() const;
    // Frames the simulated device has played by `micros`.
    double positionAt(int64_t micros) const;
};

// Puts the engine's output on the null back-end with a device clock `ratePpm` fast (negative:
// slow). Applies from the next prepare; kept across sessions.
void useSimulatedOutput(Engine& engine, double ratePpm);

// Keeps a log of up to `capacity` played buffers from the next prepare on.
void recordSimulatedPlayback(Engine& engine, size_t capacity);

// True in the test variant of the shared library, whose engines start on the simulated output.
bool simulatedOutputByDefault();

// Resets the simulated device for a new session; called before the device is opened.
void prepareSimulatedDevice(Engine& engine);

// The simulated device's clock provider.
std::unique_ptr<OutputClock> makeSimulatedClock(SimulatedOutput& output);

// One device period of the simulated device: renders into the engine as a real device would,
// then copies what fits into miniaudio's buffer (nobody listens to the null device).
void renderSimulated(Engine& engine, int16_t* out, uint32_t frames, uint32_t periodFrames);

} // namespace quorel::engine
