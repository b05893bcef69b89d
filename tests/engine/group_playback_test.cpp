// Master and member engines together: a common start on loopback, and drift control against a
// device clock that runs fast.
#include "engine_fixtures.h"
#include "monotonic_clock.h"
#include "playback.h"
#include "simulated_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

using namespace quorel::engine;
using namespace quorel::engine::fixtures;
using quorel::test::TempDir;

namespace {

bool waitForState(Engine& engine, int32_t state, int64_t limitMicros) {
    const int64_t until = nowMicros() + limitMicros;
    while (nowMicros() < until && engine.state.load() != state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return engine.state.load() == state;
}

std::vector<PlaybackRecord> recordsOf(Engine& engine) {
    const auto& output = *engine.simulatedOutput;
    return {output.records.begin(),
            output.records.begin() + static_cast<long>(output.recordCount.load())};
}

// When `frame` of the track was heard on a device, interpolated between its buffer records.
bool heardAt(const std::vector<PlaybackRecord>& records, double frame, double& micros) {
    auto after =
        std::lower_bound(records.begin(), records.end(), frame,
                         [](const PlaybackRecord& r, double f) { return r.trackFrame < f; });
    if (after == records.begin() || after == records.end()) {
        return false;
    }
    const auto before = after - 1;
    const double span = after->trackFrame - before->trackFrame;
    if (span <= 0.0) {
        return false;
    }
    micros = before->presentationMicros +
             (frame - before->trackFrame) / span *
                 static_cast<double>(after->presentationMicros - before->presentationMicros);
    return true;
}

// Left alone, the member's 50 ppm would put it 400-500 us off by the last two seconds: the drift
// control must have pulled it back in. A device thread that the machine stalls for longer than
// its queue lasts loses that time for good, and the drift limit wins it back only at 0.5 ms a
// second: a run in which either device's queue ran empty is not judged and is tried again,
// three runs at most, and the test says by a skip when every run stalled. Under a sanitizer the
// threads always stall; there one run is made and only the median is judged.
TEST(GroupPlayback, MasterAndMemberPlayTenSecondsFromOneStart) {
    if (!quorel::test::haveProgram("flac")) {
        GTEST_SKIP() << "flac is not installed";
    }
    TempDir dir;
    const std::string flac = toneFlac(dir, "ten.flac", 480000);
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr bool kSanitized = true;
#else
    constexpr bool kSanitized = false;
#endif
    std::string notJudged;
    for (int attempt = 1; attempt <= (kSanitized ? 1 : 3); ++attempt) {
        auto master = newEngine();
        auto member = newEngine();
        useSimulatedOutput(*master, 0.0);
        useSimulatedOutput(*member, 50.0);
        recordSimulatedPlayback(*master, 4000);
        recordSimulatedPlayback(*member, 4000);

        ASSERT_EQ(qr_prepare_local(master.get(), flac.c_str(), "group", "track-1", 0), 0)
            << status(*master);
        ASSERT_TRUE(waitForState(*master, kStateReady, 5000000)) << status(*master);
        const int32_t port = master->audioPort.load();
        ASSERT_GT(port, 0);
        ASSERT_EQ(qr_prepare_remote(member.get(), "127.0.0.1", port, "group", "track-1"), 0)
            << status(*member);
        ASSERT_TRUE(waitForState(*member, kStateReady, 5000000)) << status(*member);
        EXPECT_EQ(member->totalFrames.load(), 480000u);
        EXPECT_LT(std::llabs(member->clockOffsetMicros.load()), 1000);

        const int64_t start = qr_now_us() + 300000;
        ASSERT_EQ(qr_schedule(master.get(), start), 0);
        ASSERT_EQ(qr_schedule(member.get(), start), 0);
        const bool masterCompleted = waitForState(*master, kStateCompleted, 13000000);
        const bool memberCompleted = waitForState(*member, kStateCompleted, 3000000);
        const uint64_t stalls = master->simulatedOutput->emptyQueues.load() +
                                member->simulatedOutput->emptyQueues.load();

        // Same host clock: the same frame should be heard at the same instant on both.
        const auto a = recordsOf(*master);
        const auto b = recordsOf(*member);
        std::vector<double> offsets;
        std::vector<double> late; // the last two seconds
        for (double frame = 4800; frame < 470000; frame += 4800) {
            double ta = 0, tb = 0;
            if (heardAt(a, frame, ta) && heardAt(b, frame, tb)) {
                offsets.push_back(std::fabs(ta - tb));
                if (frame >= 8 * 48000) {
                    late.push_back(std::fabs(ta - tb));
                }
            }
        }
        std::sort(offsets.begin(), offsets.end());
        std::sort(late.begin(), late.end());
        std::printf("attempt %d: inter-device offset: p50 %.0f us, max %.0f us, last 2 s max %.0f "
                    "us; member rate %.1f ppm; device queues ran empty %llu times\n",
                    attempt, offsets.empty() ? 0.0 : offsets[offsets.size() / 2],
                    offsets.empty() ? 0.0 : offsets.back(), late.empty() ? 0.0 : late.back(),
                    member->hardwareRatePpm.load(), static_cast<unsigned long long>(stalls));
        if (!kSanitized && stalls > 0) {
            notJudged += (notJudged.empty() ? "" : ", ") + std::to_string(stalls);
            continue;
        }
        EXPECT_TRUE(masterCompleted) << status(*master);
        EXPECT_TRUE(memberCompleted) << status(*member);
        EXPECT_EQ(member->playedFrames.load(), 480000u);
        ASSERT_GT(offsets.size(), 50u);
        ASSERT_GT(late.size(), 10u);
        EXPECT_LT(offsets[offsets.size() / 2], 1000.0);
        if (!kSanitized) {
            EXPECT_LT(late.back(), 200.0)
                << "member rate " << member->hardwareRatePpm.load() << " ppm";
        }
        return;
    }
    GTEST_SKIP() << "not judged, a device queue ran empty in every run (" << notJudged << " times)";
}

// The simulated device stepped through virtual time: two minutes of playback in well under a
// second, against a device clock 200 ppm fast.
class Drift : public ::testing::Test {
protected:
    static int64_t virtualNow(void* user) { return *static_cast<int64_t*>(user); }

    void SetUp() override {
        engine = newEngine();
        useSimulatedOutput(*engine, 200.0);
        recordSimulatedPlayback(*engine, 30000);
        SimulatedOutput& output = *engine->simulatedOutput;
        output.now = virtualNow;
        output.nowUser = &now;
        prepareSimulatedDevice(*engine);
        engine->audioClock = makeSimulatedClock(output);
        engine->audioClockFrequency = engine->audioClock->frequency();
        engine->stopRequested.store(false);
        engine->state.store(kStatePreparing);
        engine->totalFrames.store(kTotal);
        chunk.assign(kChunkFrames * 2, 1000);
    }

    void topUp() {
        while (engine->decodedFrames.load() < kTotal &&
               engine->decodedFrames.load() - engine->playedFrames.load() + kChunkFrames <=
                   kRingFrames) {
            ASSERT_TRUE(pushToRing(*engine, chunk.data(), kChunkFrames));
        }
    }

    static constexpr uint64_t kTotal = 48000ull * 130;
    EnginePtr engine;
    int64_t now = 1000000000;
    std::vector<int16_t> chunk;
};

TEST_F(Drift, RateIsFoundAndPhaseErrorConverges) {
    topUp();
    ASSERT_EQ(engine->state.load(), kStateReady);
    const int64_t start = now + 50000;
    ASSERT_EQ(scheduleStart(*engine, start, now), 0);
    std::vector<int16_t> out(240 * 2);
    for (int64_t elapsed = 0; elapsed < 120000000; elapsed += 5000) {
        now += 5000;
        renderSimulated(*engine, out.data(), 240, 240);
        topUp();
        if (elapsed > 100000) {
            ASSERT_EQ(engine->state.load(), kStatePlaying) << elapsed;
        }
    }
    EXPECT_NEAR(engine->hardwareRatePpm.load(), 200.0, 5.0);
    EXPECT_GE(engine->hardwareRateWindows.load(), 100);

    // The truth from the simulated device: each buffer's heard time against the frame it played.
    const auto records = recordsOf(*engine);
    ASSERT_GT(records.size(), 20000u);
    double worstEarly = 0, worstLate = 0, peak = 0;
    for (const auto& r : records) {
        const double expected = static_cast<double>(r.presentationMicros - start) * 0.048;
        const double errorMicros = (r.trackFrame - expected) / 0.048;
        const double t = static_cast<double>(r.presentationMicros - start) / 1e6;
        if (t < 30.0) {
            peak = std::max(peak, std::fabs(errorMicros));
        } else if (t > 90.0) {
            worstEarly = std::min(worstEarly, errorMicros);
            worstLate = std::max(worstLate, errorMicros);
        }
    }
    std::printf("drift 200 ppm: rate %.2f ppm, peak phase error %.0f us in the first 30 s, "
                "residual %.1f..%.1f us after 90 s\n",
                engine->hardwareRatePpm.load(), peak, worstEarly, worstLate);
    EXPECT_GT(peak, 100.0); // the fast device did pull ahead before the rate was known
    EXPECT_LT(std::max(-worstEarly, worstLate), 50.0);
    EXPECT_LT(std::llabs(engine->phaseErrorMicros.load()), 50);
}

} // namespace
