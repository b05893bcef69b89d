#include "engine.h"
#include "monotonic_clock.h"
#include "output_clocks.h"

#include <pulse/pulseaudio.h>

namespace quorel::engine {

namespace {

// Runs on the device thread, inside miniaudio's iteration of the stream's main loop, so every
// call here is made on the thread that owns the stream. The timing update completes
// asynchronously: a reading describes the server's state of at least one callback earlier, and
// its timestamp says exactly when.
class PulseOutputClock final : public OutputClock {
public:
    PulseOutputClock(pa_stream* stream, uint32_t sampleRate)
        : stream_(stream), sampleRate_(sampleRate) {}

    uint64_t frequency() override { return 1000000; }

    ClockStatus readPosition(uint64_t& position, int64_t& timestampMicros) override {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        pa_context* context = pa_stream_get_context(stream_);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED || context == nullptr ||
            !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            return ClockStatus::DeviceLost;
        }
        requestUpdate();
        const pa_timing_info* info = pa_stream_get_timing_info(stream_);
        pa_usec_t streamTime = 0;
        if (info == nullptr || pa_stream_get_time(stream_, &streamTime) < 0) {
            return ClockStatus::Failed;
        }
        // The stream time holds at the server's timestamp plus the reply's transport time.
        const int64_t real = static_cast<int64_t>(info->timestamp.tv_sec) * 1000000 +
                             static_cast<int64_t>(info->timestamp.tv_usec) +
                             static_cast<int64_t>(info->transport_usec);
        timestampMicros = toEngineMicros(CLOCK_REALTIME, real);
        lastTimestamp_ = timestampMicros;
        position = streamTime;
        return ClockStatus::Ok;
    }

    bool readPadding(uint64_t& frames) override {
        pa_usec_t latency = 0;
        int negative = 0;
        if (lastTimestamp_ == 0 || pa_stream_get_latency(stream_, &latency, &negative) < 0) {
            return false;
        }
        // The latency holds at the reading's time; the server has played on since then.
        int64_t queued = negative ? 0 : static_cast<int64_t>(latency);
        queued -= nowMicros() - lastTimestamp_;
        if (queued < 0) {
            queued = 0;
        }
        frames = static_cast<uint64_t>(queued) * sampleRate_ / 1000000;
        return true;
    }

private:
    static void updated(pa_stream* /*stream*/, int /*success*/, void* user) {
        static_cast<PulseOutputClock*>(user)->updatePending_ = false;
    }

    void requestUpdate() {
        if (updatePending_) {
            return;
        }
        if (pa_operation* operation = pa_stream_update_timing_info(stream_, updated, this)) {
            updatePending_ = true;
            pa_operation_unref(operation);
        }
    }

    pa_stream* stream_;
    uint32_t sampleRate_;
    bool updatePending_ = false;
    int64_t lastTimestamp_ = 0;
};

// A server that goes away leaves the device thread waiting in its main loop forever: no more
// callbacks, and a teardown that never returns. The stream fails first, on the device thread;
// the session stops as its output lost, and the main loop ends so the device can be stopped.
void onStreamState(pa_stream* stream, void* user) {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) {
        return;
    }
    auto* device = static_cast<ma_device*>(user);
    auto* engine = static_cast<Engine*>(device->pUserData);
    if (engine == nullptr || engine->stopRequested.load()) {
        return; // our own teardown disconnects the stream
    }
    const int32_t current = engine->state.load();
    if (current != kStateIdle && current != kStateCompleted) {
        engine->stopReason.store(kStopOutputLost);
        engine->state.store(kStateFailed);
    }
    if (device->pulse.pMainLoop != nullptr) {
        pa_mainloop_quit(static_cast<pa_mainloop*>(device->pulse.pMainLoop), -1);
    }
}

} // namespace

std::unique_ptr<OutputClock> makePulseOutputClock(ma_device& device) {
    auto* stream = static_cast<pa_stream*>(device.pulse.pStreamPlayback);
    if (stream == nullptr || device.playback.internalSampleRate == 0) {
        return nullptr;
    }
    // Set before the device starts, so the main loop is not running yet; the device outlives
    // its stream.
    pa_stream_set_state_callback(stream, onStreamState, &device);
    return std::make_unique<PulseOutputClock>(stream, device.playback.internalSampleRate);
}

} // namespace quorel::engine
