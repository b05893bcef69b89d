/*
 * Simulates an audio device whose clock runs `ratePpm` away from the system clock, fed by
 * miniaudio's null back-end calling renderSimulated once per period. The first render starts the
 * device and fixes its origin. Each later render asks renderBuffer for enough frames to keep
 * kQueuedPeriods periods queued ahead of the simulated playback position, and can log when each
 * buffer will be heard. SimulatedClock reads the same shared state (started, originMicros,
 * renderedFrames) to report position and padding, so prepareSimulatedDevice has to reset that
 * state before the device opens.
 */
#include "simulated_output.h"

#include "engine.h"
#include "monotonic_clock.h"
#include "playback.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorel::engine {

namespace {

// The simulated device keeps this many periods (80 ms) queued ahead of its playback position,
// so that the null back-end's thread waking late (pairs of periods every 10 ms, and scheduler
// stalls of tens of ms on a loaded machine) does not become an underrun.
constexpr double kQueuedPeriods = 16.0;
// Size of the scratch buffer in frames; `want` is clamped to it, so one render never asks the
// engine for more frames than this.
constexpr uint32_t kScratchFrames = 9600;

// Time source passed to renderBuffer through RenderIo, so the engine sees the simulated device's
// time, which a test steps itself when `now` is set.
int64_t simulatedNow(void* user) {
    return static_cast<SimulatedOutput*>(user)->currentMicros();
}

class SimulatedClock final : public OutputClock {
public:
    explicit SimulatedClock(SimulatedOutput& output) : output_(output) {}

    uint64_t frequency() override { return 1000000; }

    // Position is given in microseconds of device time (frequency is 1 MHz): the frames played,
    // converted at kSampleRate. A fast device therefore runs ahead of the system clock by
    // `ratePpm`. Reports Failed until the first render has started the device.
    ClockStatus readPosition(uint64_t& position, int64_t& timestampMicros) override {
        if (!output_.started) {
            return ClockStatus::Failed;
        }
        const int64_t now = output_.currentMicros();
        position = static_cast<uint64_t>(output_.positionAt(now) * 1000000.0 / kSampleRate);
        timestampMicros = now;
        return ClockStatus::Ok;
    }

    // Padding is the number of frames rendered but not yet played, truncated to whole frames and
    // never negative. For example, 1000 frames rendered at position 899.6 gives 100.
    bool readPadding(double& frames) override {
        if (!output_.started) {
            return false;
        }
        const double queued = static_cast<double>(output_.renderedFrames) -
                              output_.positionAt(output_.currentMicros());
        frames = queued > 0.0 ? static_cast<double>(static_cast<uint64_t>(queued)) : 0.0;
        return true;
    }

private:
    SimulatedOutput& output_;
};

} // namespace

int64_t SimulatedOutput::currentMicros() const {
    return now ? now(nowUser) : nowMicros();
}

// With ratePpm 100, one elapsed second yields kSampleRate × 1.0001 frames.
double SimulatedOutput::positionAt(int64_t micros) const {
    const double elapsed = static_cast<double>(micros - originMicros);
    return elapsed * kSampleRate * (1.0 + ratePpm / 1000000.0) / 1000000.0;
}

void useSimulatedOutput(Engine& engine, double ratePpm) {
    if (!engine.simulatedOutput) {
        engine.simulatedOutput = std::make_unique<SimulatedOutput>();
    }
    engine.simulatedOutput->ratePpm = ratePpm;
}

void recordSimulatedPlayback(Engine& engine, size_t capacity) {
    // Keeps an existing rate, or creates the output at 0 ppm.
    useSimulatedOutput(engine, engine.simulatedOutput ? engine.simulatedOutput->ratePpm : 0.0);
    // Sizing the log here means the device thread only writes into slots that already exist.
    engine.simulatedOutput->records.assign(capacity, PlaybackRecord{});
    engine.simulatedOutput->recordCount.store(0);
}

void prepareSimulatedDevice(Engine& engine) {
    SimulatedOutput& output = *engine.simulatedOutput;
    output.started = false;
    output.originMicros = 0;
    output.renderedFrames = 0;
    // Allocated once, then reused by every later session.
    if (!output.scratch) {
        output.scratch.reset(new int16_t[static_cast<size_t>(kScratchFrames) * kChannels]());
        output.scratchFrames = kScratchFrames;
    }
    output.recordCount.store(0);
    output.emptyQueues.store(0);
}

std::unique_ptr<OutputClock> makeSimulatedClock(SimulatedOutput& output) {
    return std::make_unique<SimulatedClock>(output);
}

void renderSimulated(Engine& engine, int16_t* out, uint32_t frames, uint32_t periodFrames) {
    SimulatedOutput& output = *engine.simulatedOutput;
    // Silence goes in first, so the early returns, and any frames beyond `want`, leave zeros in
    // miniaudio's buffer.
    std::memset(out, 0, static_cast<size_t>(frames) * kChannels * sizeof(int16_t));
    if (!output.scratch) {
        return;
    }
    const int64_t now = output.currentMicros();
    if (!output.started) {
        output.started = true;
        output.originMicros = now;
        output.renderedFrames = 0;
    }
    // A queue that ran empty restarts at the device's current position.
    const double position = output.positionAt(now);
    // When fewer frames were rendered than already played, jumping ahead to the rounded-up
    // position drops the gap for good, and emptyQueues counts it.
    if (static_cast<double>(output.renderedFrames) < position) {
        output.renderedFrames = static_cast<uint64_t>(std::ceil(position));
        output.emptyQueues.fetch_add(1);
    }
    // The device asks for whatever keeps its queue at its target, at its own clock's rate.
    const double target = position + kQueuedPeriods * periodFrames;
    // Example: position 1000.2, periodFrames 480 and renderedFrames 8000 give a target of 8680.2,
    // so `missing` is 681.
    const double missing = std::ceil(target - static_cast<double>(output.renderedFrames));
    const uint32_t want =
        static_cast<uint32_t>(std::clamp(missing, 0.0, static_cast<double>(output.scratchFrames)));
    if (want == 0) {
        return;
    }
    const double rate = kSampleRate * (1.0 + output.ratePpm / 1000000.0);
    // `heardAt` is the time the first new frame plays: renderedFrames divided by the device's own
    // rate, added to the origin.
    const int64_t heardAt =
        output.originMicros +
        static_cast<int64_t>(static_cast<double>(output.renderedFrames) * 1000000.0 / rate);
    // The track position is read before rendering, so it is the one the buffer starts at. A buffer
    // during which playback started or stopped is not logged.
    const bool wasPlaying = engine.state.load() == kStatePlaying;
    const double trackFrame = static_cast<double>(engine.playedFrames.load()) + engine.readFraction;

    RenderIo io;
    io.sampleRate = kSampleRate;
    io.periodFrames = periodFrames;
    io.now = simulatedNow;
    io.nowUser = &output;
    renderBuffer(engine, output.scratch.get(), want, io);

    if (wasPlaying && engine.state.load() == kStatePlaying) {
        const size_t index = output.recordCount.load();
        // Once the log is full, further records are dropped instead of growing it.
        if (index < output.records.size()) {
            output.records[index] = PlaybackRecord{heardAt, trackFrame};
            output.recordCount.store(index + 1);
        }
    }
    output.renderedFrames += want;
    // Only min(want, frames) frames fit in miniaudio's buffer, but renderedFrames above already
    // counts all of `want`.
    std::memcpy(out, output.scratch.get(),
                static_cast<size_t>(std::min(want, frames)) * kChannels * sizeof(int16_t));
}

} // namespace quorel::engine
