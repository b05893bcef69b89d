// The render step of the output callback, driven with injected time, buffer fill and device
// clock readings; the start schedule and the ring's readiness.
#include "engine_fixtures.h"
#include "output_clock.h"
#include "playback.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

using namespace quorel::engine;
using namespace quorel::engine::fixtures;

namespace {

// A device clock whose readings the test sets before each buffer.
class ScriptedClock final : public OutputClock {
public:
    // With 1 MHz, positions are in microseconds, the same unit as the timestamps the test sets.
    uint64_t frequency() override { return 1000000; }
    // Hands back exactly the reading the test set, including status, which lets a test inject
    // DeviceLost.
    ClockStatus readPosition(uint64_t& position, int64_t& timestamp) override {
        position = positionMicros;
        timestamp = timestampMicros;
        return status;
    }
    // Padding counts only while hasPadding is true; otherwise the call returns false and the
    // engine must do without it.
    bool readPadding(double& frames) override {
        frames = static_cast<double>(padding);
        return hasPadding;
    }
    ClockStatus status = ClockStatus::Ok;
    uint64_t positionMicros = 0;
    int64_t timestampMicros = 0;
    uint64_t padding = 0;
    bool hasPadding = false;
};

class RenderStep : public ::testing::Test {
protected:
    static constexpr uint32_t kBuffer = 480;

    void SetUp() override {
        engine = newEngine();
        engine->stopRequested.store(false);
        engine->state.store(kStatePreparing);
        // The lambda captures nothing, so it converts to a plain function pointer; time moves only
        // when a test changes now.
        io.now = [](void* user) { return *static_cast<int64_t*>(user); };
        io.nowUser = &now;
    }

    // Frame k of the track is (k + 1, -(k + 1)), so every frame is recognisable.
    void feed(uint64_t total, uint64_t frames, bool complete) {
        engine->totalFrames.store(total);
        std::vector<int16_t> samples;
        // Numbering continues from decodedFrames, so a second feed keeps the k + 1 pattern going
        // from where the first stopped.
        const uint64_t first = engine->decodedFrames.load();
        for (uint64_t k = first; k < first + frames; ++k) {
            samples.push_back(static_cast<int16_t>(k + 1));
            samples.push_back(static_cast<int16_t>(-static_cast<int64_t>(k + 1)));
        }
        ASSERT_TRUE(pushToRing(*engine, samples.data(), static_cast<uint32_t>(frames)));
        // Without inputComplete, an empty ring fails playback (see StalledProducer); with it, the
        // track finishes instead.
        engine->inputComplete.store(complete);
    }

    // Scheduled so that the next buffer, presented one period (5 ms) after `now`, is heard
    // `earlyMicros` before the start.
    void scheduleAhead(int64_t earlyMicros) {
        engine->state.store(kStateScheduled);
        // For example, earlyMicros 2000 gives a start of now + 7000 against a presentation time of
        // now + 5000, which leaves 2 ms of silence at the head of the buffer.
        engine->startMicros.store(now + 5000 + earlyMicros);
    }

    void attachClock() {
        auto owned = std::make_unique<ScriptedClock>();
        // The engine owns the clock; the raw pointer lets the test script its readings afterwards.
        clock = owned.get();
        engine->audioClock = std::move(owned);
        engine->audioClockFrequency = 1000000;
    }

    // One buffer; the device clock (if any) gives a fresh reading at `now`, running at `ratio`.
    std::vector<int16_t> render(uint32_t frames = kBuffer) {
        if (clock != nullptr) {
            clock->timestampMicros = now;
            // Position grows as now times the ratio, so a ratio of 1.001 makes the device clock
            // run 1000 ppm fast.
            clock->positionMicros = static_cast<uint64_t>(static_cast<double>(now) * clockRatio);
        }
        // Filled with 7 so that any sample the render step leaves untouched stands out: every
        // check expects 0 or a track value.
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 7);
        renderBuffer(*engine, out.data(), frames, io);
        return out;
    }

    EnginePtr engine;
    RenderIo io;
    int64_t now = 10000000;
    ScriptedClock* clock = nullptr;
    double clockRatio = 1.0;
};

// 2000 us at 48 kHz is 96 frames of silence; the remaining 384 frames are track frames 0 to 383,
// so 384 frames count as played.
TEST_F(RenderStep, BufferHeardTwoMillisecondsEarlyStartsAfter96SilentFrames) {
    feed(48000, 4800, false);
    scheduleAhead(2000);
    const auto out = render();
    EXPECT_EQ(engine->state.load(), kStatePlaying);
    for (uint32_t i = 0; i < 96; ++i) {
        ASSERT_EQ(out[2 * i], 0) << i;
        ASSERT_EQ(out[2 * i + 1], 0) << i;
    }
    for (uint32_t i = 96; i < kBuffer; ++i) {
        ASSERT_EQ(out[2 * i], static_cast<int16_t>(i - 96 + 1)) << i;
        ASSERT_EQ(out[2 * i + 1], static_cast<int16_t>(-(static_cast<int>(i) - 96 + 1))) << i;
    }
    EXPECT_EQ(engine->playedFrames.load(), kBuffer - 96);
}

TEST_F(RenderStep, StartBeyondTheBufferStaysSilentAndScheduled) {
    feed(48000, 4800, false);
    // 480 frames are 10 ms: a start exactly 10 ms after presentation is just beyond the buffer.
    for (int64_t early : {int64_t{10000}, int64_t{59000000}}) {
        scheduleAhead(early);
        const auto out = render();
        EXPECT_EQ(engine->state.load(), kStateScheduled);
        // All zeros, with nothing taken from the ring.
        EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(out.size()));
        EXPECT_EQ(engine->playedFrames.load(), 0u);
    }
}

TEST_F(RenderStep, NoStartValueOverflowsTheLead) {
    feed(48000, 4800, false);
    // Starts near the int64 limit, combined with offsets down to min/4, must each leave the engine
    // scheduled and silent. A lead that wrapped negative would start playback instead.
    for (int64_t start : {std::numeric_limits<int64_t>::max(),
                          std::numeric_limits<int64_t>::max() / 2, int64_t{1} << 62}) {
        engine->state.store(kStateScheduled);
        engine->startMicros.store(start);
        for (int64_t offset : {int64_t{0}, std::numeric_limits<int64_t>::min() / 4}) {
            engine->clockOffsetMicros.store(offset);
            const auto out = render();
            EXPECT_EQ(engine->state.load(), kStateScheduled);
            EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(out.size()));
        }
    }
}

TEST_F(RenderStep, MuteWritesZerosButConsumesAndChannelOneDoublesLeft) {
    feed(48000, 4800, false);
    scheduleAhead(0);
    // Third argument 1 mutes: the buffer is all zeros, yet its 480 frames count as played, so the
    // position stays on schedule.
    qr_output(engine.get(), 1.0, 0, 1);
    auto out = render();
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(out.size()));
    EXPECT_EQ(engine->playedFrames.load(), kBuffer);

    qr_output(engine.get(), 1.0, 1, 0);
    now += 10000;
    // The second buffer carries track frames 480 to 959; channel mode 1 copies the left value, k +
    // 1, into both sides.
    out = render();
    for (uint32_t i = 0; i < kBuffer; ++i) {
        ASSERT_EQ(out[2 * i], static_cast<int16_t>(kBuffer + i + 1)) << i;
        ASSERT_EQ(out[2 * i + 1], out[2 * i]) << i;
    }
    qr_output(engine.get(), 0.5, 2, 0);
    now += 10000;
    out = render();
    // The third buffer starts at frame 960, whose right sample is -961. Mode 2 puts the right
    // channel on both sides at gain 0.5, and -961 / 2 in integer division is -480.
    EXPECT_EQ(out[0], static_cast<int16_t>(-(2 * static_cast<int>(kBuffer) + 1) / 2));
    EXPECT_EQ(out[1], out[0]);
}

TEST_F(RenderStep, CompletesOnlyAfterTheFinishTime) {
    feed(1000, 1000, true);
    scheduleAhead(0);
    render(); // 480 frames
    now += 10000;
    render(); // 960
    now += 10000;
    const int64_t presented = now + 5000;
    // Only 40 of the 1000 frames remain for this buffer; the rest of it is silence.
    render(); // the last 40 frames, then dry
    EXPECT_EQ(engine->playedFrames.load(), 1000u);
    EXPECT_EQ(engine->state.load(), kStatePlaying);
    // Heard at presentation + one period + 40 frames (833 us).
    const int64_t finish = presented + 5000 + 833;
    EXPECT_EQ(engine->finishMicros, finish);
    // One microsecond before the finish time, the state must still be Playing; completion comes
    // only once now reaches finishMicros.
    now = finish - 1;
    render();
    EXPECT_EQ(engine->state.load(), kStatePlaying);
    now = finish;
    render();
    EXPECT_EQ(engine->state.load(), kStateCompleted);
    EXPECT_EQ(engine->stopReason.load(), kStopNone);
}

TEST_F(RenderStep, StalledProducerGivesStopReasonOne) {
    // Only one buffer's worth of frames is fed and the input is not complete, so the second buffer
    // finds the ring dry and fails.
    feed(48000, 480, false);
    scheduleAhead(0);
    render();
    EXPECT_EQ(engine->state.load(), kStatePlaying);
    now += 10000;
    render();
    EXPECT_EQ(engine->state.load(), kStateFailed);
    EXPECT_EQ(field(status(*engine), "error"), "播放缓冲耗尽，已停止出声");
    // Once failed, the render step writes silence only.
    const auto out = render();
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(out.size()));
}

TEST_F(RenderStep, LateStartWithDeviceClockEndsWithStopReasonThree) {
    attachClock();
    feed(480000, 200000, false);
    // Starting 60 ms late puts the phase error above 50 ms from the first buffer on.
    scheduleAhead(-60000); // 60 ms in the past when first heard
    render();
    EXPECT_EQ(engine->state.load(), kStatePlaying);
    EXPECT_GT(engine->phaseErrorMicros.load(), 50000);
    // Counted callbacks from the second on; the fault needs 3 of them spanning 100 ms.
    int buffers = 1;
    // The 40-buffer cap keeps the loop finite if the phase watch never fires.
    while (engine->state.load() == kStatePlaying && buffers < 40) {
        now += 10000;
        render();
        ++buffers;
    }
    EXPECT_EQ(engine->state.load(), kStateFailed);
    EXPECT_EQ(engine->stopReason.load(), kStopPhaseFault);
    EXPECT_EQ(buffers, 12); // watch armed at buffer 2, fires 100 ms later
    EXPECT_EQ(field(status(*engine), "error"), "音频时间轴持续失同步，已停止出声");
}

TEST_F(RenderStep, WithoutDeviceClockThePhaseWatchNeverFires) {
    // The same 60 ms lateness, but with no device clock there is no reading to judge the phase by.
    feed(480000, 200000, false);
    scheduleAhead(-60000);
    for (int i = 0; i < 50; ++i) {
        render();
        now += 10000;
    }
    EXPECT_EQ(engine->state.load(), kStatePlaying);
    EXPECT_FALSE(engine->hardwareClockValid.load());
    EXPECT_EQ(engine->hardwareRatePpm.load(), 0.0);
    EXPECT_EQ(engine->hardwareClockSource.load(), 0);
    EXPECT_DOUBLE_EQ(engine->driftPpm.load(), 500.0);
}

TEST_F(RenderStep, StaleReadingsAreIgnored) {
    attachClock();
    struct Case {
        int64_t age; // now1 - ts
        bool accepted;
    };
    // An age of 100000 us is the first rejected value, while 99999 is still accepted. A timestamp
    // after now (age -1) is rejected, and an age of zero is accepted.
    const Case cases[] = {{100000, false}, {99999, true}, {-1, false}, {0, true}};
    for (const auto& c : cases) {
        // Clearing the rate anchor and the clock source judges each case on its own reading.
        engine->rateAnchorSet = false;
        engine->hardwareClockSource.store(0);
        clock->timestampMicros = now - c.age;
        clock->positionMicros = 5000000;
        std::vector<int16_t> out(kBuffer * 2);
        renderBuffer(*engine, out.data(), kBuffer, io);
        EXPECT_EQ(engine->hardwareClockValid.load(), c.accepted) << c.age;
        EXPECT_EQ(engine->hardwareClockSource.load(), c.accepted ? 1 : 0) << c.age;
    }
    // A timestamp of zero, ten seconds before now here, leaves the device clock invalid.
    clock->timestampMicros = 0;
    std::vector<int16_t> out(kBuffer * 2);
    renderBuffer(*engine, out.data(), kBuffer, io);
    EXPECT_FALSE(engine->hardwareClockValid.load());
}

TEST_F(RenderStep, RateIsMeasuredOverWindowsAndAWindowOverTwoSecondsResets) {
    attachClock();
    clockRatio = 1.001; // 1000 ppm fast
    // The first buffer only sets the rate anchor; windows are measured from there.
    render();
    for (int window = 1; window <= 4; ++window) {
        for (int i = 0; i < 5; ++i) { // 5 x 100 ms closes a 0.5 s window
            now += 100000;
            render();
        }
        EXPECT_EQ(engine->hardwareRateWindows.load(), window);
        // No rate is published for the first two windows; from the third on it is nonzero.
        EXPECT_EQ(engine->hardwareRatePpm.load() == 0.0, window < 3) << window;
    }
    // Smoothed from 1.0 with weight 0.2: 1000 x (1 - 0.8^4) ppm.
    EXPECT_NEAR(engine->hardwareRatePpm.load(), 1000.0 * (1 - 0.4096), 0.5);

    // A gap just over two seconds discards the window: the window count and rate go back to zero
    // and the clock reading is no longer valid.
    now += 2000001;
    render();
    EXPECT_EQ(engine->hardwareRateWindows.load(), 0);
    EXPECT_EQ(engine->hardwareRatePpm.load(), 0.0);
    EXPECT_FALSE(engine->hardwareClockValid.load());

    // A ratio outside 0.995..1.005 counts no window.
    clockRatio = 1.01;
    // At 1.01 the clock is 10000 ppm off, outside the accepted band, so six buffers close no
    // window.
    for (int i = 0; i < 6; ++i) {
        now += 100000;
        render();
    }
    EXPECT_EQ(engine->hardwareRateWindows.load(), 0);
}

TEST_F(RenderStep, PaddingMovesThePresentationTime) {
    attachClock();
    clock->hasPadding = true;
    // 960 frames at 48 kHz is 20 ms, which stands in for the fixed 5 ms period when the
    // presentation time is worked out.
    clock->padding = 960; // 20 ms queued
    feed(48000, 4800, false);
    // Heard 20 ms after now: a start 22 ms ahead leaves 2 ms (96 frames) of silence.
    engine->state.store(kStateScheduled);
    engine->startMicros.store(now + 22000);
    const auto out = render();
    // Frame 95 is the last silent one, and frame 96 carries the first track frame, whose left
    // value is 1.
    EXPECT_EQ(out[2 * 95], 0);
    EXPECT_EQ(out[2 * 96], 1);
}

TEST_F(RenderStep, DeviceLostGivesStopReasonTwo) {
    attachClock();
    feed(48000, 4800, false);
    scheduleAhead(0);
    render();
    clock->status = ClockStatus::DeviceLost;
    // The first buffer read the clock as Ok; DeviceLost on the next one fails playback with the
    // output-lost message.
    render();
    EXPECT_EQ(engine->state.load(), kStateFailed);
    EXPECT_EQ(field(status(*engine), "error"), "音频输出中断或发生变化，已停止出声");
}

class Schedule : public ::testing::Test {
protected:
    // The returned engine is Ready with the given clock offset and latency compensation, which is
    // what scheduleStart requires.
    EnginePtr readyEngine(int64_t offset, int64_t compensation) {
        auto engine = newEngine();
        engine->stopRequested.store(false);
        engine->state.store(kStateReady);
        engine->clockOffsetMicros.store(offset);
        qr_latency_compensation(engine.get(), compensation);
        return engine;
    }
    const int64_t now = 5000000000;
};

TEST_F(Schedule, MarginsAndLimits) {
    struct Case {
        int64_t offset;
        int64_t compensation;
        int64_t ahead; // start minus (now + offset)
        int32_t result;
    };
    // The minimum lead is 20000 us past now plus the offset. A positive compensation of 5000
    // raises it to 25000, while a negative one does not lower it. Leads up to 60 s are accepted,
    // and anything longer is refused.
    const Case cases[] = {
        {0, 0, 20000, 0},
        {0, 0, 19999, -1},
        {-7000000, 0, 20000, 0},
        {-7000000, 0, 19999, -1},
        {0, 5000, 25000, 0},
        {0, 5000, 24999, -1},
        {0, -5000, 20000, 0},
        {0, -5000, 19999, -1},
        {0, 0, 60000000, 0},
        {0, 0, 60000001, -1},
        {123, 0, std::numeric_limits<int64_t>::max() / 2, -1},
    };
    for (const auto& c : cases) {
        auto engine = readyEngine(c.offset, c.compensation);
        const int64_t start = now + c.offset + c.ahead;
        EXPECT_EQ(scheduleStart(*engine, start, now), c.result)
            << c.offset << " " << c.compensation << " " << c.ahead;
        // A refused start leaves the engine Ready, so the caller can schedule again.
        EXPECT_EQ(engine->state.load(), c.result == 0 ? kStateScheduled : kStateReady);
        if (c.result == 0) {
            EXPECT_EQ(engine->startMicros.load(), start);
        }
    }
}

TEST_F(Schedule, OnlyFromReady) {
    // Every state but Ready is refused, and so is Ready while a stop is requested.
    for (int32_t state :
         {kStateIdle, kStatePreparing, kStateScheduled, kStatePlaying, kStateFailed}) {
        auto engine = readyEngine(0, 0);
        engine->state.store(state);
        EXPECT_EQ(scheduleStart(*engine, now + 100000, now), -1) << state;
    }
    auto engine = readyEngine(0, 0);
    engine->stopRequested.store(true);
    EXPECT_EQ(scheduleStart(*engine, now + 100000, now), -1);
}

TEST(Ring, ReadyWhenNoRoomForAnotherWholeChunk) {
    auto engine = newEngine();
    engine->stopRequested.store(false);
    engine->state.store(kStatePreparing);
    engine->totalFrames.store(10000000);
    std::vector<int16_t> chunk(kChunkFrames * 2, 1);
    for (int i = 0; i < 49; ++i) {
        ASSERT_TRUE(pushToRing(*engine, chunk.data(), kChunkFrames));
    }
    // 49 chunks of kChunkFrames total 235200 frames, so a chunk is 4800 frames here.
    EXPECT_EQ(engine->decodedFrames.load(), 235200u);
    EXPECT_EQ(engine->state.load(), kStatePreparing);     // a whole chunk still fits
    // After this 1000-frame push, no free room is left for another whole chunk, and that alone
    // makes the ring Ready.
    ASSERT_TRUE(pushToRing(*engine, chunk.data(), 1000)); // a short chunk mid-stream
    EXPECT_EQ(engine->state.load(), kStateReady);
}

TEST(Ring, ShortTrackIsReadyWhenWhollyIn) {
    auto engine = newEngine();
    engine->stopRequested.store(false);
    engine->state.store(kStatePreparing);
    engine->totalFrames.store(1000);
    std::vector<int16_t> chunk(1000 * 2, 1);
    // One frame short of the track's total, the state is still Preparing; the last frame makes it
    // Ready although the ring is nearly empty.
    ASSERT_TRUE(pushToRing(*engine, chunk.data(), 999));
    EXPECT_EQ(engine->state.load(), kStatePreparing);
    ASSERT_TRUE(pushToRing(*engine, chunk.data(), 1));
    EXPECT_EQ(engine->state.load(), kStateReady);
}

TEST(Ring, WrapsAroundAndRefusesWhenFailedOrStopped) {
    auto engine = newEngine();
    engine->stopRequested.store(false);
    engine->state.store(kStatePlaying);
    engine->totalFrames.store(10000000);
    // With decoded and played frames equal, the ring is empty; the write position sits two frames
    // before the end.
    engine->decodedFrames.store(kRingFrames - 2);
    engine->playedFrames.store(kRingFrames - 2);
    const int16_t frames[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Two frames fill the ring's last slots and the other two wrap to its start, which the four
    // checks below confirm sample by sample.
    ASSERT_TRUE(pushToRing(*engine, frames, 4));
    EXPECT_EQ(engine->ring[(kRingFrames - 2) * 2], 1);
    EXPECT_EQ(engine->ring[(kRingFrames - 1) * 2 + 1], 4);
    EXPECT_EQ(engine->ring[0], 5);
    EXPECT_EQ(engine->ring[3], 8);
    engine->state.store(kStateFailed);
    // A failed state refuses the push, and so does a stop request with the state back at Playing.
    EXPECT_FALSE(pushToRing(*engine, frames, 1));
    engine->state.store(kStatePlaying);
    engine->stopRequested.store(true);
    EXPECT_FALSE(pushToRing(*engine, frames, 1));
}

} // namespace
