#include "monotonic_clock.h"
#include "output_clocks.h"
#include "pipewire_output.h"

#include <atomic>
#include <cmath>

namespace quorel::engine {

namespace {

// Read on the device thread within the stream's process callback, which has just taken the
// stream time of the cycle being filled. The position is the graph's: the driver's own count of
// frames at the driver's own time of the cycle's start, both exact, so that every reading is
// fresh and on the device's line; nothing needs vouching or fitting.
class PipeWireOutputClock final : public OutputClock {
public:
    PipeWireOutputClock(PipeWireStreamTime& time, uint32_t sampleRate)
        : time_(time), sampleRate_(sampleRate) {}

    uint64_t frequency() override { return 1000000; }

    ClockStatus readPosition(uint64_t& position, int64_t& timestampMicros) override {
        if (time_.lost.load()) {
            return ClockStatus::DeviceLost;
        }
        if (!time_.valid || !(time_.ticksPerSecond > 0.0)) {
            refused_.fetch_add(1, std::memory_order_relaxed);
            return ClockStatus::Failed;
        }
        position = static_cast<uint64_t>(
            std::llround(static_cast<double>(time_.ticks) * 1e6 / time_.ticksPerSecond));
        timestampMicros = time_.cycleMicros;
        returned_.fetch_add(1, std::memory_order_relaxed);
        return ClockStatus::Ok;
    }

    // The frame about to be rendered is heard when the graph reaches the stream's cursor. On a
    // sink that reports no delay of its own (a null sink) that lies at the cycle's start, before
    // now: the padding is negative then.
    bool readPadding(double& frames) override {
        if (!time_.valid || !(time_.ticksPerSecond > 0.0)) {
            return false;
        }
        const double heard =
            static_cast<double>(time_.cycleMicros) +
            (time_.cursor - static_cast<double>(time_.ticks)) * 1e6 / time_.ticksPerSecond;
        frames = (heard - static_cast<double>(nowMicros())) * sampleRate_ / 1e6;
        return true;
    }

    ReadingCounts readingCounts() const override {
        return {returned_.load(std::memory_order_relaxed),
                refused_.load(std::memory_order_relaxed)};
    }

    uint64_t framesMissed() const override {
        return time_.missedFrames.load(std::memory_order_relaxed);
    }

private:
    PipeWireStreamTime& time_;
    double sampleRate_;
    std::atomic<uint64_t> returned_{0};
    std::atomic<uint64_t> refused_{0};
};

} // namespace

std::unique_ptr<OutputClock> makePipeWireOutputClock(ma_device& device) {
    PipeWireStreamTime* time = pipeWireStreamTime(device);
    if (time == nullptr || device.playback.internalSampleRate == 0) {
        return nullptr;
    }
    return std::make_unique<PipeWireOutputClock>(*time, device.playback.internalSampleRate);
}

} // namespace quorel::engine
