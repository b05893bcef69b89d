/*
 * Plays a decoded local track in step with a shared master clock. A decode loop fills a ring of
 * interleaved stereo frames and moves `decodedFrames` forward, and the render step moves
 * `playedFrames` forward; their difference is what the ring holds, and each side writes only its
 * own counter. The state runs Preparing → Ready (ring filled or whole track decoded) → Scheduled
 * (`qr_schedule` accepted a start) → Playing (first buffer that reaches the start) → Completed or
 * Failed. Each output buffer also takes a device clock reading, which yields the buffer's
 * presentation time and a rate estimate that steer a small resampling step.
 */
#include "playback.h"

#include "audio_decoder.h"
#include "monotonic_clock.h"
#include "output_clock.h"
#include "quorel_audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace quorel::engine {

// Polls every 3 ms until the ring has room for all n frames, then copies them in. The free room is
// playedFrames + kRingFrames − decodedFrames. Returns false only on a stop request or a failed
// state, so the decode loop can end without blocking forever.
bool pushToRing(Engine& engine, const int16_t* frames, uint32_t n) {
    while (!engine.stopRequested.load()) {
        if (engine.state.load() == kStateFailed) {
            return false;
        }
        const uint64_t decoded = engine.decodedFrames.load();
        if (engine.playedFrames.load() + kRingFrames - decoded >= n) {
            // A chunk that crosses the ring's end is copied in two runs. For example, if slot is
            // kRingFrames − 10 and n is 64, the first run is 10 frames at the end of the ring and
            // the second is 54 frames at slot 0.
            for (uint32_t k = 0; k < n;) {
                const uint64_t slot = (decoded + k) % kRingFrames;
                const uint32_t run =
                    static_cast<uint32_t>(std::min<uint64_t>(n - k, kRingFrames - slot));
                std::memcpy(&engine.ring[slot * kChannels],
                            frames + static_cast<size_t>(k) * kChannels,
                            static_cast<size_t>(run) * kChannels * sizeof(int16_t));
                k += run;
            }
            const uint64_t now = decoded + n;
            // The counter is published only after the copy, so the render step never reads a slot
            // that is still being written.
            engine.decodedFrames.store(now);
            // Ready once the ring cannot take another whole chunk, or holds the whole track.
            const uint64_t played = engine.playedFrames.load();
            // Checks whether the ring could not take a whole further chunk.
            const bool ringFull = now - played + kChunkFrames > kRingFrames;
            // The second test covers a track shorter than the ring: it is ready once every frame
            // is decoded. The compare-exchange changes only Preparing, so a Scheduled, Playing or
            // Failed state is left as it is.
            if (engine.state.load() == kStatePreparing &&
                (ringFull || now >= std::min<uint64_t>(engine.totalFrames.load(), kRingFrames))) {
                int32_t expected = kStatePreparing;
                engine.state.compare_exchange_strong(expected, kStateReady);
            }
            return true;
        }
        sleepMillis(3);
    }
    return false;
}

// Decodes the playback copy chunk by chunk until totalFrames frames have been pushed. It ends
// early on a stop request, a failed state, or a refused push.
void decodeLocalLoop(Engine& engine) {
    AudioDecoder decoder;
    if (!openDecoder(decoder, engine.playbackCopyPath.c_str(), true)) {
        setError(engine, kErrorDecodeOpen);
        return;
    }
    std::vector<int16_t> chunk(static_cast<size_t>(kChunkFrames) * kChannels);
    for (;;) {
        if (engine.stopRequested.load() || engine.state.load() == kStateFailed) {
            break;
        }
        const uint64_t decoded = engine.decodedFrames.load();
        const uint64_t total = engine.totalFrames.load();
        // Reaching the total also covers a zero-frame track. It marks input complete and forces
        // Ready, because pushToRing's readiness test may not have fired for the last chunk.
        if (decoded >= total) {
            engine.inputComplete.store(true);
            int32_t expected = kStatePreparing;
            engine.state.compare_exchange_strong(expected, kStateReady);
            break;
        }
        // The request is capped at what remains, so the decoder is never asked for frames beyond
        // totalFrames.
        const uint64_t want = std::min<uint64_t>(kChunkFrames, total - decoded);
        const int64_t got = decoder.read(chunk.data(), want);
        // Zero or a negative count before the total is reached means the file ended or failed
        // early, and this is reported as interrupted.
        if (got <= 0) {
            setError(engine, kErrorDecodeInterrupted);
            break;
        }
        if (!pushToRing(engine, chunk.data(), static_cast<uint32_t>(got))) {
            break;
        }
    }
}

// Accepts a start time on the master clock only while the engine is Ready. The start must be at
// least the margin plus any positive latency compensation ahead of the current master estimate.
// For example, with compensation 5000 and margin 20000, the start must be at least 25000 µs ahead.
// It may be at most 60 s ahead.
int32_t scheduleStart(Engine& engine, int64_t startMicros, int64_t nowLocal) {
    if (engine.stopRequested.load() || engine.state.load() != kStateReady) {
        return -1;
    }
    const int64_t masterNow = nowLocal + engine.clockOffsetMicros.load();
    const int64_t widening = std::max<int64_t>(engine.latencyCompensationMicros.load(), 0);
    if (startMicros < masterNow + widening + kStartMarginMicros) {
        return -1;
    }
    // The start comes from a peer's message: refuse one that no sensible master would send.
    if (startMicros - masterNow > kMaxStartAheadMicros) {
        return -1;
    }
    // The start is stored before the state moves to Scheduled, so a render step that sees
    // Scheduled reads this start. A state change that wins the race makes the compare-exchange
    // fail, and the call returns −1.
    engine.startMicros.store(startMicros);
    int32_t expected = kStateReady;
    return engine.state.compare_exchange_strong(expected, kStateScheduled) ? 0 : -1;
}

namespace {

// The test hook in RenderIo replaces the monotonic clock when it is set.
int64_t readNow(const RenderIo& io) {
    return io.now ? io.now(io.nowUser) : nowMicros();
}

// Takes one position reading from the output clock, converts it to seconds, and publishes it as
// this buffer's hardware reading only if it is fresh and consistent with the current anchor. The
// reading must be nonzero, not later than now, and under 100 ms old. Readings 0.5 s to 2 s past
// the anchor measure device seconds per local second. Ratios within ±5000 ppm feed a running
// estimate with weight 0.2.
void takeDeviceClockReading(Engine& engine, const RenderIo& io, bool& lost) {
    OutputClock* clock = engine.audioClock.get();
    if (clock == nullptr || engine.audioClockFrequency == 0) {
        return;
    }
    uint64_t units = 0;
    int64_t ts = 0;
    const ClockStatus status = clock->readPosition(units, ts);
    const int64_t now1 = readNow(io);
    if (status == ClockStatus::DeviceLost) {
        lost = true;
        return;
    }
    if (status != ClockStatus::Ok) {
        return;
    }
    if (ts == 0 || ts > now1 || now1 - ts >= kFreshReadingMicros) {
        return; // stale
    }
    const double pos = static_cast<double>(units) / static_cast<double>(engine.audioClockFrequency);
    if (!std::isfinite(pos) || pos < 0.0) {
        return;
    }
    bool accept = false;
    auto resetAnchor = [&] {
        engine.rateAnchorSeconds = pos;
        engine.rateAnchorMicros = ts;
        engine.rateRatio = 1.0;
        engine.rateWindows = 0;
    };
    if (!engine.rateAnchorSet) {
        engine.rateAnchorSeconds = pos;
        engine.rateAnchorMicros = ts;
        engine.rateAnchorSet = true;
        accept = true;
    } else {
        const double dPos = pos - engine.rateAnchorSeconds;
        const int64_t dTs = ts - engine.rateAnchorMicros;
        // The same timestamp with the same position repeats an earlier reading: it is neither
        // accepted nor allowed to disturb the anchor. The same timestamp with a different position
        // is inconsistent and restarts the anchor.
        if (dTs == 0) {
            if (dPos != 0.0) {
                resetAnchor();
            }
        } else if (dTs < 1 || dPos < 0.0 || dTs > kRateWindowMaxMicros) {
            resetAnchor();
        } else if (dTs < kRateWindowMinMicros) {
            accept = true;
        } else {
            engine.rateAnchorSeconds = pos;
            engine.rateAnchorMicros = ts;
            // Example: the device advanced 1.0005 s in 1,000,000 µs, giving a ratio of 1.0005.
            // From rateRatio 1.0 the estimate becomes 1.0001.
            const double ratio = dPos * 1000000.0 / static_cast<double>(dTs);
            if (ratio >= 0.995 && ratio <= 1.005) {
                engine.rateWindows += 1;
                engine.rateRatio += 0.2 * (ratio - engine.rateRatio);
                accept = true;
            } else {
                // An implausible ratio zeroes the window count but keeps rateRatio, so three more
                // good windows resume from the old estimate.
                engine.rateWindows = 0;
            }
        }
    }
    if (accept) {
        engine.hardwareClockValid.store(true);
        engine.hardwareClockSource.store(1);
        engine.hardwarePositionMicros.store(static_cast<int64_t>(pos * 1000000.0));
        engine.hardwareTimestampMicros.store(ts);
    }
    // The rate is published as 0 ppm until three consecutive good windows have been counted.
    const double r = engine.rateWindows >= 3 ? engine.rateRatio : 1.0;
    engine.hardwareRatePpm.store((r - 1.0) * 1000000.0);
    engine.hardwareRateWindows.store(engine.rateWindows);
}

// Returns the local time when frame i of this buffer has been heard, with one period added. At
// 48000 frames per second, i = 480 adds 10000 µs. A negative result becomes 0, which callers treat
// as "not set".
int64_t finishTime(int64_t local, int64_t period, uint32_t i) {
    const int64_t finish =
        local + std::max<int64_t>(period, 0) + static_cast<int64_t>(i) * 1000000 / 48000;
    return finish < 0 ? 0 : finish;
}

} // namespace

void renderBuffer(Engine& engine, int16_t* out, uint32_t n, const RenderIo& io) {
    // The buffer is silenced first, so every early return below outputs silence.
    std::memset(out, 0, static_cast<size_t>(n) * kChannels * sizeof(int16_t));
    if (engine.stopRequested.load()) {
        return;
    }
    engine.callbackFrames.store(static_cast<int32_t>(n));
    engine.outputSampleRate.store(static_cast<int32_t>(io.sampleRate));
    const int64_t now0 = readNow(io);
    // Cleared on each buffer so that only a reading accepted during this buffer counts as valid,
    // both here and for the phase-fault watch.
    engine.hardwareClockValid.store(false);

    bool lost = false;
    takeDeviceClockReading(engine, io, lost);
    if (lost) {
        engine.stopReason.store(kStopOutputLost);
        engine.state.store(kStateFailed);
        return;
    }

    // The fallback presentation time is one period after now. For example, 240 frames at 48000
    // give 5000 µs.
    const int64_t period =
        io.sampleRate == 0 ? 0 : static_cast<int64_t>(io.periodFrames) * 1000000 / io.sampleRate;
    int64_t presentation = now0 + period;
    if (OutputClock* clock = engine.audioClock.get(); clock != nullptr && io.sampleRate != 0) {
        double padding = 0.0;
        // Padding frames are converted to time at the device rate corrected by the estimated ppm.
        // For example, 960 frames at 48000 with 0 ppm put the buffer 20000 µs after now2. Negative
        // padding yields a time before now.
        if (clock->readPadding(padding)) {
            const int64_t now2 = readNow(io);
            const double rate = (1.0 + engine.hardwareRatePpm.load() / 1000000.0) * io.sampleRate;
            presentation = now2 + static_cast<int64_t>(padding * 1000000.0 / rate);
        }
    }

    // The clock reading above runs in every state, so the rate estimate warms up before playback
    // starts.
    const int32_t s = engine.state.load();
    if (s != kStateScheduled && s != kStatePlaying) {
        return;
    }
    // The buffer's presentation time is first shifted by latency compensation and then mapped onto
    // the master clock with the offset.
    const int64_t local = presentation + engine.latencyCompensationMicros.load();
    const int64_t master = local + engine.clockOffsetMicros.load();
    const int64_t start = engine.startMicros.load();
    uint32_t lead = 0;
    // The lead is the number of silent frames before the start falls inside this buffer. For
    // example, a start 2500 µs ahead gives 120 silent frames before the audio. A start beyond the
    // whole buffer leaves it silent and the state Scheduled. The 2^40 µs cap keeps ahead × 48000
    // within 64 bits.
    if (master < start) {
        // Computed unsigned so that no start, however far ahead, can overflow; lead stays below n.
        const uint64_t ahead = static_cast<uint64_t>(start) - static_cast<uint64_t>(master);
        if (ahead > (uint64_t{1} << 40)) {
            return;
        }
        const uint64_t frames = ahead * 48000 / 1000000;
        if (frames >= n) {
            return;
        }
        lead = static_cast<uint32_t>(frames);
    }

    if (engine.stopRequested.load()) {
        return;
    }
    // Only the first buffer that reaches the start moves Scheduled to Playing. If the state
    // changed since it was read, the buffer stays silent.
    if (s == kStateScheduled) {
        int32_t expected = kStateScheduled;
        if (!engine.state.compare_exchange_strong(expected, kStatePlaying)) {
            return;
        }
    } else if (engine.state.load() != kStatePlaying) {
        return;
    }

    uint64_t decoded = engine.decodedFrames.load();
    uint64_t j = engine.playedFrames.load();
    const uint64_t total = engine.totalFrames.load();
    // The phase error is frames expected since the start minus frames consumed. For example,
    // 1,000,000 µs elapsed expects 48000 frames; if j is 47952, the error is 48 frames, or 1000
    // µs, so playback is behind.
    const double elapsed = master > start ? static_cast<double>(master - start) : 0.0;
    const double frameError = elapsed * 48000.0 / 1000000.0 - static_cast<double>(j);
    engine.phaseErrorMicros.store(static_cast<int64_t>(frameError * 1000000.0 / 48000.0));

    const int64_t tsPrime =
        engine.hardwareClockValid.load() ? engine.hardwareTimestampMicros.load() : 0;
    const int64_t phaseError = engine.phaseErrorMicros.load();
    // A phase fault is watched only while frames remain, a hardware reading was accepted this
    // buffer, and the error exceeds ±50 ms. Each distinct reading timestamp counts once. A
    // timestamp or clock that went backwards restarts the count. Playback fails after at least
    // three counted readings spanning 100 ms or more.
    const bool watch = s == kStatePlaying && (!engine.inputComplete.load() || j < total) &&
                       tsPrime > 0 &&
                       (phaseError > kPhaseFaultMicros || phaseError < -kPhaseFaultMicros);
    if (watch) {
        const int64_t t = readNow(io);
        bool counted = true;
        if (!engine.phaseFaultActive) {
            engine.phaseFaultActive = true;
            engine.phaseFaultSinceMicros = t;
        } else if (tsPrime < engine.phaseFaultLastTimestamp || t < engine.phaseFaultSinceMicros) {
            engine.phaseFaultCount = 0;
            engine.phaseFaultActive = true;
            engine.phaseFaultSinceMicros = t;
        } else if (tsPrime == engine.phaseFaultLastTimestamp) {
            counted = false;
        }
        if (counted) {
            engine.phaseFaultCount += 1;
            engine.phaseFaultLastTimestamp = tsPrime;
            if (engine.phaseFaultCount >= 3 &&
                t - engine.phaseFaultSinceMicros >= kPhaseFaultSpanMicros) {
                engine.stopReason.store(kStopPhaseFault);
                int32_t expected = kStatePlaying;
                engine.state.compare_exchange_strong(expected, kStateFailed);
                return;
            }
        }
    } else {
        engine.phaseFaultActive = false;
        engine.phaseFaultSinceMicros = 0;
        engine.phaseFaultLastTimestamp = 0;
        engine.phaseFaultCount = 0;
    }

    // Example: a frame error of 48 with a measured 20 ppm gives 2 × 48 − 20 = 76 ppm. The step of
    // 1.000076 reads the ring slightly faster to catch up. The drift is clamped to ±500 ppm.
    const double drift = std::clamp(2.0 * frameError - engine.hardwareRatePpm.load(),
                                    -kDriftLimitPpm, kDriftLimitPpm);
    engine.driftPpm.store(drift);
    const double step = 1.0 + drift / 1000000.0;
    const float gain = engine.muted.load() ? 0.0f : static_cast<float>(engine.volume.load());
    const int32_t ch = engine.channel.load();
    const int16_t* ring = engine.ring.get();

    // Clamping before the cast keeps out-of-range floats from an undefined int16 conversion.
    auto toSample = [gain](float value) {
        float scaled = value * gain;
        scaled = std::clamp(scaled, -32768.0f, 32767.0f);
        return static_cast<int16_t>(scaled);
    };

    uint32_t i = lead;
    bool dry = false;
    while (i < n) {
        if (engine.stopRequested.load() || engine.state.load() != kStatePlaying) {
            break;
        }
        // decodedFrames is reloaded only when the local copy is used up. A still-empty ring ends
        // the buffer as dry.
        if (j >= decoded) {
            decoded = engine.decodedFrames.load();
            if (j >= decoded) {
                dry = true;
                break;
            }
        }
        // Interpolates linearly between frame j and the next one. The next frame is clamped to
        // decoded − 1, so it never reads unwritten slots. The fraction carries over between
        // buffers.
        double f = engine.readFraction;
        const int16_t* a = ring + (j % kRingFrames) * kChannels;
        const int16_t* b = ring + (std::min(j + 1, decoded - 1) % kRingFrames) * kChannels;
        const float left = static_cast<float>(a[0] + (b[0] - a[0]) * f);
        const float right = static_cast<float>(a[1] + (b[1] - a[1]) * f);
        int16_t* frame = out + static_cast<size_t>(i) * kChannels;
        // Channel 1 sends the left channel to both outputs, channel 2 sends the right, and any
        // other value keeps stereo.
        if (ch == 1) {
            frame[0] = frame[1] = toSample(left);
        } else if (ch == 2) {
            frame[0] = frame[1] = toSample(right);
        } else {
            frame[0] = toSample(left);
            frame[1] = toSample(right);
        }
        f += step;
        // j never passes decoded, so a starved read repeats the last frame rather than running
        // ahead.
        while (f >= 1.0) {
            f -= 1.0;
            if (j < decoded) {
                j += 1;
            }
        }
        engine.readFraction = f;
        i += 1;
        // The finish time is set once, at the first frame rendered after the whole track has been
        // consumed.
        if (engine.inputComplete.load() && j >= total && engine.finishMicros == 0) {
            engine.finishMicros = finishTime(local, period, i);
        }
    }
    // A dry ring after the track's end completes only once local time reaches the finish time, so
    // the tail is heard. A dry ring before the end fails with the ring-dry reason.
    if (dry) {
        if (engine.inputComplete.load() && j >= total) {
            if (engine.finishMicros == 0) {
                engine.finishMicros = finishTime(local, period, i);
            }
            if (engine.finishMicros != 0 && readNow(io) >= engine.finishMicros) {
                int32_t expected = kStatePlaying;
                engine.state.compare_exchange_strong(expected, kStateCompleted);
            }
        } else {
            engine.stopReason.store(kStopRingDry);
            int32_t expected = kStatePlaying;
            engine.state.compare_exchange_strong(expected, kStateFailed);
        }
    }
    // Publishing j frees the consumed slots for pushToRing.
    engine.playedFrames.store(j);
}

} // namespace quorel::engine

// The handle is taken as an Engine pointer and is not checked. The start is judged against the
// current monotonic time.
extern "C" QR_API int32_t qr_schedule(void* handle, int64_t startMicros) {
    auto* engine = static_cast<quorel::engine::Engine*>(handle);
    return quorel::engine::scheduleStart(*engine, startMicros, quorel::engine::nowMicros());
}
