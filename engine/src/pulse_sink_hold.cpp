#include "pulse_sink_hold.h"

#include "monotonic_clock.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

namespace quorel::engine {

namespace {

// How long connecting the hold may take: a server that answers takes a few milliseconds.
constexpr int64_t kConnectLimitMicros = 500000;

// A sink's latency is the lowest that its streams ask for, corked ones included: a null sink
// left without a stream goes back to rendering its whole latency (2 s) ahead at once, and the
// next stream of a queue would wait that block out before it is heard. A corked stream plays
// nothing and keeps the sink's blocks at the latency it asks for until the next stream is
// there. It has a connection and a thread of its own, as the device's stream is gone.
class PulseSinkHold final : public OutputHold {
public:
    PulseSinkHold() : loop_(pa_threaded_mainloop_new()) {}

    ~PulseSinkHold() override {
        if (loop_ == nullptr) {
            return;
        }
        pa_threaded_mainloop_stop(loop_);
        if (stream_ != nullptr) {
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_ != nullptr) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_threaded_mainloop_free(loop_);
    }

    PulseSinkHold(const PulseSinkHold&) = delete;
    PulseSinkHold& operator=(const PulseSinkHold&) = delete;

    bool connect(const PulseSinkTarget& target, int64_t holdMicros) {
        if (loop_ == nullptr || pa_threaded_mainloop_start(loop_) < 0) {
            return false;
        }
        pa_threaded_mainloop_lock(loop_);
        const bool held = connectLocked(target, holdMicros);
        pa_threaded_mainloop_unlock(loop_);
        return held;
    }

private:
    bool connectLocked(const PulseSinkTarget& target, int64_t holdMicros) {
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Quorel");
        if (context_ == nullptr ||
            pa_context_connect(context_, target.server.empty() ? nullptr : target.server.c_str(),
                               PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
            !waitUntil([this] { return pa_context_get_state(context_); }, PA_CONTEXT_READY)) {
            return false;
        }
        stream_ = pa_stream_new(context_, "Quorel", &target.spec, nullptr);
        pa_buffer_attr attr = target.attr;
        if (stream_ == nullptr ||
            pa_stream_connect_playback(stream_, target.sink.c_str(), &attr,
                                       static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED |
                                                                      PA_STREAM_ADJUST_LATENCY |
                                                                      PA_STREAM_DONT_MOVE),
                                       nullptr, nullptr) < 0 ||
            !waitUntil([this] { return pa_stream_get_state(stream_); }, PA_STREAM_READY)) {
            return false;
        }
        pa_context_rttime_new(context_, pa_rtclock_now() + static_cast<pa_usec_t>(holdMicros),
                              release, stream_);
        return true;
    }

    // Polls a state with the loop's lock let go in between; false once it failed or the wait
    // ran out.
    template <typename Read, typename State>
    bool waitUntil(Read read, State ready) {
        const int64_t until = nowMicros() + kConnectLimitMicros;
        for (;;) {
            const State state = read();
            if (state == ready) {
                return true;
            }
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) || nowMicros() >= until) {
                return false;
            }
            pa_threaded_mainloop_unlock(loop_);
            sleepMillis(2);
            pa_threaded_mainloop_lock(loop_);
        }
    }

    // On the hold's own thread, once its time is up: the sink goes back to what its other
    // streams ask for. The stream comes as the event's own datum, which the loop hands over
    // under its lock.
    static void release(pa_mainloop_api* /*api*/, pa_time_event* /*event*/, const timeval* /*when*/,
                        void* stream) {
        pa_stream_disconnect(static_cast<pa_stream*>(stream));
    }

    pa_threaded_mainloop* loop_;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
};

} // namespace

std::unique_ptr<OutputHold> holdPulseSink(const PulseSinkTarget& target, int64_t holdMicros) {
    if (target.sink.empty()) {
        return nullptr;
    }
    auto hold = std::make_unique<PulseSinkHold>();
    if (!hold->connect(target, holdMicros)) {
        return nullptr;
    }
    return hold;
}

} // namespace quorel::engine
