#include "engine.h"
#include "monotonic_clock.h"
#include "output_clocks.h"
#include "pulse_sink_hold.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <utility>
#include <vector>

namespace quorel::engine {

namespace {

// What the stream keeps queued on the server. The stream adjusts the sink's latency: the server
// gives the sink half of what is left of the target after two minimum requests, the sink takes
// up to its latency from the stream at once, and the stream asks for a refill once a minimum
// request is missing. A late refill may then take the target less the sink's latency and one
// request before the stream underruns, and a longer stall costs audio (see
// requestServerBuffer). A loaded virtual machine stalls as a whole for up to about 100 ms (a
// thread at real-time priority that sleeps 1 ms wakes up that late, several times a minute under
// 12 busy processes on 8 cores): with 60 ms and 20 ms requests, 30 ms of slack, loaded runs
// underran several times a track and lost clicks. Of 250 ms with 115 ms requests, 10 ms go to
// the sink and 125 ms are left for a late refill. Requests this large come every 115 ms, so
// readings are not taken with them (PulseOutputClock).
constexpr uint32_t kPulseTargetMicros = 250000;
constexpr uint32_t kPulseMinRequestMicros = 115000;

// How long a closed stream's sink is held for the queue's next stream: the pause between two
// tracks, with room for a loaded machine; the next stream lets it go once it is heard.
constexpr int64_t kSinkHoldMicros = 5000000;

// The buffer the stream asks the server for (see requestServerBuffer).
pa_buffer_attr serverBufferAttr(const pa_sample_spec& spec) {
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kPulseTargetMicros, &spec));
    attr.prebuf = 0;
    attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(kPulseMinRequestMicros, &spec));
    attr.fragsize = static_cast<uint32_t>(-1);
    return attr;
}

// Runs on the device thread, inside miniaudio's iteration of the stream's main loop, so every
// call here is made on the thread that owns the stream. Timing updates are asked for every 20 ms
// and each reply is taken as it comes: the callback uses the latest reading, which describes the
// server's state of up to one timer period earlier, and its timestamp says exactly when.
//
// The server takes the read index and the sink's latency in its I/O thread and its timestamp
// afterwards in its main thread: when that thread is kept waiting, the reading is stamped late by
// the wait, and under load that was the noise that set two engines on one sink apart by tens of
// ppm. Both moments lie within the request's round trip, which this side measures, so a reply
// that took longer than the shortest recent ones by more than a small slack is not vouched for
// and its reading is not returned.
class PulseOutputClock final : public OutputClock {
public:
    // The timer belongs to the device's main loop, which frees it with the device; the provider
    // outlives that loop (the engine's teardown uninitialises the device first).
    PulseOutputClock(pa_stream* stream, PulseSinkTarget sink)
        : stream_(stream), sink_(std::move(sink)) {
        if (pa_context* context = pa_stream_get_context(stream_)) {
            pa_context_rttime_new(context, pa_rtclock_now() + kReadingEveryMicros, tick, this);
        }
    }

    uint64_t frequency() override { return 1000000; }

    ClockStatus readPosition(uint64_t& position, int64_t& timestampMicros) override {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        pa_context* context = pa_stream_get_context(stream_);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED || context == nullptr ||
            !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            return ClockStatus::DeviceLost;
        }
        if (!readingReady_) {
            return ClockStatus::Failed; // nothing new vouched for since the last reading
        }
        readingReady_ = false;
        position = static_cast<uint64_t>(heardMicros_);
        timestampMicros = readingMicros_;
        return ClockStatus::Ok;
    }

    bool readPadding(double& frames) override {
        const pa_sample_spec* spec = pa_stream_get_sample_spec(stream_);
        const pa_timing_info* info = pa_stream_get_timing_info(stream_);
        if (readingMicros_ == 0 || spec == nullptr || info == nullptr || info->write_index < 0) {
            return false;
        }
        // Everything written (libpulse counts our writes into the timing data as they go) less
        // what was heard at the last vouched reading, less what has been heard since.
        const auto written =
            static_cast<int64_t>(pa_bytes_to_usec(static_cast<uint64_t>(info->write_index), spec));
        int64_t queued = written - heardMicros_ - (nowMicros() - readingMicros_);
        if (queued < 0) {
            queued = 0;
        }
        frames = static_cast<double>(static_cast<uint64_t>(queued) * spec->rate / 1000000);
        return true;
    }

    bool heard() const override { return heard_.load(std::memory_order_relaxed); }

    // Only a stream that was heard had set its sink's blocks; the target was noted before the
    // device started, so nothing of the device thread's stream is touched here.
    std::unique_ptr<OutputHold> holdSink() override {
        if (!heard_.load(std::memory_order_relaxed)) {
            return nullptr;
        }
        return holdPulseSink(sink_, kSinkHoldMicros);
    }

    ReadingCounts readingCounts() const override {
        return {returned_.load(std::memory_order_relaxed),
                refused_.load(std::memory_order_relaxed)};
    }

private:
    bool heardSteadily(const pa_timing_info& info) const {
        const pa_sample_spec* spec = pa_stream_get_sample_spec(stream_);
        if (spec == nullptr || info.playing == 0 || info.read_index_corrupt != 0 ||
            info.since_underrun <= 0) {
            return false;
        }
        return pa_bytes_to_usec(static_cast<uint64_t>(info.since_underrun), spec) > info.sink_usec;
    }

    static void updated(pa_stream* /*stream*/, int success, void* user) {
        auto* self = static_cast<PulseOutputClock*>(user);
        self->updatePending_ = false;
        if (success != 0 && self->takeReading() == ClockStatus::Ok) {
            self->readingReady_ = true;
        }
    }

    // Readings are asked for on a timer of their own rather than with each request for data,
    // which a long queue makes rare: a reading is then never older than a timer period when the
    // callback uses it, whatever the size of the server's requests.
    static void tick(pa_mainloop_api* /*api*/, pa_time_event* event, const timeval* /*when*/,
                     void* user) {
        auto* self = static_cast<PulseOutputClock*>(user);
        self->requestUpdate();
        if (pa_context* context = pa_stream_get_context(self->stream_)) {
            pa_context_rttime_restart(context, event, pa_rtclock_now() + kReadingEveryMicros);
        }
    }

    // Takes the reading that the server has just sent, as of its timestamp.
    ClockStatus takeReading() {
        const pa_timing_info* info = pa_stream_get_timing_info(stream_);
        pa_usec_t streamTime = 0;
        if (info == nullptr || pa_stream_get_time(stream_, &streamTime) < 0) {
            return ClockStatus::Failed;
        }
        // The stream time is the read index less the sink's latency, both as of the server's
        // timestamp, plus the request's travel time on a running stream. That travel time
        // varies by milliseconds with scheduling: kept, it made readings run ahead of the
        // clock and backwards. The reading is taken as of the timestamp alone.
        const int64_t travel =
            pa_stream_is_corked(stream_) == 0 && pa_stream_is_suspended(stream_) == 0
                ? static_cast<int64_t>(info->transport_usec)
                : 0;
        const int64_t heard = static_cast<int64_t>(streamTime) - travel;
        const int64_t stamp =
            toEngineMicros(CLOCK_REALTIME, static_cast<int64_t>(info->timestamp.tv_sec) * 1000000 +
                                               static_cast<int64_t>(info->timestamp.tv_usec));
        // The server vouches for a position only while the stream plays and what it handed to
        // the sink since it last underran has reached the ear: before that (at the stream's
        // start, when the sink renders its first block ahead, or after an underrun) the
        // position stands at zero or still reflects the gap, and the server's timing settles.
        if (!heardSteadily(*info) || heard <= 0) {
            heard_.store(false, std::memory_order_relaxed);
            knownReadings_ = 0;
            steadySinceMicros_ = 0;
            vouchedInRun_ = false;
            refused_.fetch_add(1, std::memory_order_relaxed);
            return ClockStatus::Failed;
        }
        heard_.store(true, std::memory_order_relaxed);
        if (!vouched(heard, stamp)) {
            // Until a reading is vouched for, the queue ahead of the speaker is still best told
            // from the best lead of the last quarter second: off by tens of microseconds at worst,
            // where no reading at all leaves the presentation a whole server queue early. A
            // stream that joined an idle sink starts playing only when the sink's long first
            // block ends, which can leave less than the settle before a start.
            if (!vouchedInRun_) {
                heardMicros_ = stamp + bestLead_;
                readingMicros_ = stamp;
            }
            refused_.fetch_add(1, std::memory_order_relaxed);
            return ClockStatus::Failed;
        }
        if (!vouchedInRun_) {
            fitCount_ = 0;
        }
        vouchedInRun_ = true;
        heardMicros_ = stamp + fittedLead(stamp, heard - stamp);
        readingMicros_ = stamp;
        returned_.fetch_add(1, std::memory_order_relaxed);
        return ClockStatus::Ok;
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

    // A reading stamped late shows the stream behind where the prompt ones put it: the lead of
    // the position over its timestamp falls short of theirs. A reading is vouched for when its
    // lead is within the slack of the best lead of the readings of the last quarter second,
    // over which no device's rate moves the lead by more than a few microseconds.
    bool vouched(int64_t heard, int64_t stamp) {
        const int64_t lead = heard - stamp;
        if (knownReadings_ == 0) {
            steadySinceMicros_ = stamp;
            nextReading_ = 0;
        }
        int64_t best = lead;
        int64_t bestBefore = INT64_MIN;
        for (size_t i = 0; i < knownReadings_; ++i) {
            if (stamp - recent_[i].stamp <= kEnvelopeMicros && recent_[i].stamp <= stamp) {
                bestBefore = std::max(bestBefore, recent_[i].lead);
            }
        }
        best = std::max(best, bestBefore);
        bestLead_ = best;
        // A lead well above the recent best is a position ahead of what the sink has played
        // (seen once in a while under load, and undone by the next readings) or a real step of
        // the stream. Either way nothing vouches for it yet: a new steady run starts with it.
        if (bestBefore != INT64_MIN && lead > bestBefore + kLeadJumpMicros) {
            steadySinceMicros_ = stamp;
        }
        recent_[nextReading_] = {stamp, lead};
        nextReading_ = (nextReading_ + 1) % kRecentReadings;
        knownReadings_ = std::min(knownReadings_ + 1, kRecentReadings);
        // Until the readings of this steady run span a whole envelope there is no best to
        // judge by: the first reading would pass whatever its lateness, and it becomes the
        // anchor of the first rate window. After the stream's start the server's timing takes
        // longer to settle: over the first second its readings lag the later ones by tens of
        // microseconds, falling behind, so the first rate windows read up to 200 ppm high.
        if (stamp - steadySinceMicros_ < settleMicros_ || lead < best - kLeadSlackMicros) {
            return false;
        }
        settleMicros_ = kEnvelopeMicros;
        return true;
    }

    // A vouched reading is still late by up to the slack, a little differently each time, and
    // over a rate window of half a second a few microseconds are ppm. The leads of this run's
    // vouched readings of the last second lie on one line, the stream's rate against ours; the
    // reading returned is that line at its timestamp.
    int64_t fittedLead(int64_t stamp, int64_t lead) {
        fit_[fitNext_] = {stamp, lead};
        fitNext_ = (fitNext_ + 1) % kFitReadings;
        fitCount_ = std::min(fitCount_ + 1, kFitReadings);
        double n = 0.0;
        double sumT = 0.0;
        double sumL = 0.0;
        double sumTT = 0.0;
        double sumTL = 0.0;
        for (size_t i = 0; i < fitCount_; ++i) {
            const Lead& e = fit_[i];
            if (e.stamp < steadySinceMicros_ || e.stamp > stamp || stamp - e.stamp > kFitMicros) {
                continue;
            }
            const double t = static_cast<double>(e.stamp - stamp) * 1e-6;
            const double l = static_cast<double>(e.lead - lead);
            n += 1.0;
            sumT += t;
            sumL += l;
            sumTT += t * t;
            sumTL += t * l;
        }
        const double det = n * sumTT - sumT * sumT;
        if (n < kFitMinReadings || !(det > 0.0)) {
            return lead;
        }
        const double slope = (n * sumTL - sumT * sumL) / det;
        const double atStamp = (sumL - slope * sumT) / n;
        if (!std::isfinite(atStamp) || std::fabs(atStamp) > kLeadSlackMicros) {
            return lead;
        }
        return lead + static_cast<int64_t>(std::llround(atStamp));
    }

    struct Lead {
        int64_t stamp;
        int64_t lead;
    };
    static constexpr size_t kRecentReadings = 64;
    static constexpr int64_t kEnvelopeMicros = 250000;
    static constexpr int64_t kLeadSlackMicros = 15;
    static constexpr int64_t kLeadJumpMicros = 100;
    static constexpr int64_t kStartSettleMicros = 1000000;
    static constexpr size_t kFitReadings = 64;
    static constexpr int64_t kFitMicros = 1000000;
    static constexpr double kFitMinReadings = 8.0;
    static constexpr pa_usec_t kReadingEveryMicros = 20000;

    pa_stream* stream_;
    const PulseSinkTarget sink_;
    bool updatePending_ = false;
    bool readingReady_ = false;
    std::array<Lead, kRecentReadings> recent_{};
    size_t nextReading_ = 0;
    size_t knownReadings_ = 0;
    int64_t steadySinceMicros_ = 0;
    int64_t settleMicros_ = kStartSettleMicros;
    // The best lead of the envelope as of the latest reading, that reading's own included.
    int64_t bestLead_ = 0;
    bool vouchedInRun_ = false;
    std::array<Lead, kFitReadings> fit_{};
    size_t fitNext_ = 0;
    size_t fitCount_ = 0;
    int64_t heardMicros_ = 0;
    int64_t readingMicros_ = 0;
    std::atomic<bool> heard_{false};
    std::atomic<uint64_t> returned_{0};
    std::atomic<uint64_t> refused_{0};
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

// A longer queue on the server, asked for in larger pieces (the callback then fills a minimum
// request at a time). No prebuffering: a stream that underruns goes on playing silence in time
// with the sink, and what comes too late is dropped, so a stall costs audio, never the stream's
// place on the sink's timeline. A stream held until refilled would play the rest of the track
// that much late, and the phase control, at 500 ppm at most, would take seconds to win a
// stall of a few milliseconds back, or stop playback at a longer one.
void requestServerBuffer(pa_stream* stream) {
    const pa_sample_spec* spec = pa_stream_get_sample_spec(stream);
    const pa_buffer_attr* current = pa_stream_get_buffer_attr(stream);
    if (spec == nullptr || current == nullptr) {
        return;
    }
    pa_buffer_attr attr = serverBufferAttr(*spec);
    attr.fragsize = current->fragsize;
    if (pa_operation* operation = pa_stream_set_buffer_attr(stream, &attr, nullptr, nullptr)) {
        pa_operation_unref(operation);
    }
}

// The stream is connected corked with miniaudio's own small request, a few milliseconds, which
// is all that its first write as the device starts would fill: a stream that joins a sink
// already playing then underran as it began. It starts with the whole queue asked for, in
// silence, as the engine renders before every start.
void fillQueueWithSilence(pa_stream* stream, const ma_device& device) {
    const pa_sample_spec* spec = pa_stream_get_sample_spec(stream);
    if (spec == nullptr) {
        return;
    }
    const size_t frames = pa_usec_to_bytes(kPulseTargetMicros, spec) / pa_frame_size(spec);
    std::vector<uint8_t> silence(frames * pa_frame_size(spec));
    ma_silence_pcm_frames(silence.data(), frames, device.playback.internalFormat,
                          device.playback.internalChannels);
    pa_stream_write(stream, silence.data(), silence.size(), nullptr, 0, PA_SEEK_RELATIVE);
}

} // namespace

std::unique_ptr<OutputClock> makePulseOutputClock(ma_device& device) {
    auto* stream = static_cast<pa_stream*>(device.pulse.pStreamPlayback);
    if (stream == nullptr || device.playback.internalSampleRate == 0) {
        return nullptr;
    }
    // Set before the device starts, so the main loop is not running yet and the requests go
    // out with its first iteration; the device outlives its stream.
    pa_stream_set_state_callback(stream, onStreamState, &device);
    requestServerBuffer(stream);
    fillQueueWithSilence(stream, device);
    PulseSinkTarget sink;
    if (const char* server = pa_context_get_server(pa_stream_get_context(stream))) {
        sink.server = server;
    }
    if (const char* name = pa_stream_get_device_name(stream)) {
        sink.sink = name;
    }
    if (const pa_sample_spec* spec = pa_stream_get_sample_spec(stream)) {
        sink.spec = *spec;
        sink.attr = serverBufferAttr(*spec);
    }
    return std::make_unique<PulseOutputClock>(stream, std::move(sink));
}

} // namespace quorel::engine
