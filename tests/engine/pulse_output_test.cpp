// The PulseAudio output path against real servers that the test starts itself, each case on a
// private PulseAudio and on a private PipeWire with its pulse server: a runtime folder of its
// own, a null sink left idle, the native protocol. Skips when the server cannot start.
#include "click_track.h"
#include "engine_fixtures.h"
#include "monitor_recorder.h"
#include "monotonic_clock.h"
#include "output_clock.h"
#include "pipewire_output.h"
#include "sound_server.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <thread>

using namespace quorel::engine;
using namespace quorel::engine::fixtures;
using quorel::test::HeardClicks;
using quorel::test::MonitorRecorder;
using quorel::test::PrivateSoundServer;
using quorel::test::SoundServerKind;
using quorel::test::TempDir;

namespace quorel::test {
// The server's name where a test's parameter is printed.
void PrintTo(SoundServerKind kind, std::ostream* out) {
    *out << soundServerName(kind);
}
} // namespace quorel::test

namespace {

// Under a sanitizer's slowdown the stream cannot be fed in real time: the server grows the
// stream's latency and the phase watch rightly stops playback. The pace, phase and rate are not
// judged there; losing the server, a path between threads, is.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define SKIP_TIMING_UNDER_SANITIZER()                                                              \
    GTEST_SKIP() << "real-time output is not timed under a sanitizer"
#else
#define SKIP_TIMING_UNDER_SANITIZER() static_cast<void>(0)
#endif

class PulseOutput : public ::testing::TestWithParam<SoundServerKind> {
protected:
    void SetUp() override {
        for (const char* tool : {"pacat", "flac"}) {
            if (!quorel::test::haveProgram(tool)) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        server = std::make_unique<PrivateSoundServer>(GetParam(), dir.path());
        if (!server->ready()) {
            const std::string why = server->failure();
            server.reset();
            GTEST_SKIP() << "the sound server could not start here: " << why;
        }
    }

    void TearDown() override { server.reset(); }

    // Prepares a master on the private server and waits until its device clock is paced. (An
    // idle null sink renders its maximum latency, 2 s, at once, and a joining stream is heard
    // only after that block: the prepare itself waits for that.)
    // A second stream on the sink is no cure: mixing streams of different block sizes makes
    // that sink consume about 800 ppm fast (parec on its monitor shows it), beyond what the
    // engine may correct.
    // With `paced` given, a device clock that never got paced is left to the caller (stalls of
    // a loaded machine can keep it from being read); without it, that is a failure.
    EnginePtr readyMaster(const std::string& flac, ma_backend backend = ma_backend_pulseaudio,
                          bool* paced = nullptr) {
        auto engine = newEngine();
        EXPECT_EQ(qr_prepare_local(engine.get(), flac.c_str(), "s", "t", 0), 0) << status(*engine);
        EXPECT_EQ(engine->context.backend,
                  backend == ma_backend_pulseaudio && GetParam() == SoundServerKind::PipeWire
                      ? kPipeWireBackend
                      : backend);
        EXPECT_TRUE(waitForState(*engine, kStateReady, 5000000)) << status(*engine);
        const bool isPaced = waitForPacedDevice(*engine);
        if (paced != nullptr) {
            *paced = isPaced;
        } else {
            EXPECT_TRUE(isPaced) << status(*engine);
        }
        return engine;
    }

    // The device clock moves at the engine clock's pace over two windows of 300 ms in a row.
    static bool waitForPacedDevice(Engine& engine) {
        int paced = 0;
        int64_t lastPosition = engine.hardwarePositionMicros.load();
        int64_t lastStamp = engine.hardwareTimestampMicros.load();
        for (int i = 0; i < 30 && paced < 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const int64_t position = engine.hardwarePositionMicros.load();
            const int64_t stamp = engine.hardwareTimestampMicros.load();
            const double pace = stamp > lastStamp ? static_cast<double>(position - lastPosition) /
                                                        static_cast<double>(stamp - lastStamp)
                                                  : 0.0;
            paced = pace > 0.9 && pace < 1.1 ? paced + 1 : 0;
            lastPosition = position;
            lastStamp = stamp;
        }
        return paced >= 2;
    }

    // The engine finds no PulseAudio server and falls back to ALSA, whose default PCM is the
    // PulseAudio plug-in on the private server.
    void routeThroughAlsa() {
        std::ofstream rc(server->homePath() / ".asoundrc");
        rc << "pcm.!default { type pulse server \"" << server->server() << "\" }\n"
           << "ctl.!default { type pulse server \"" << server->server() << "\" }\n";
        rc.close();
        setenv("PULSE_SERVER", ("unix:" + dir.file("no-server")).c_str(), 1);
    }

    // Underruns the server has logged so far: each one is a stall of the machine that the
    // stream's queue did not cover, and it delays the rest of the track by that stall. No
    // PipeWire log sees a stream that missed its cycles; the engine counts those.
    int underruns() const { return server->underruns() + static_cast<int>(pipeWireStalls()); }

    void playInStep(ma_backend backend);
    void loseServer(ma_backend backend);

    static bool waitForState(Engine& engine, int32_t state, int64_t limitMicros) {
        const int64_t until = nowMicros() + limitMicros;
        while (nowMicros() < until && engine.state.load() != state) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return engine.state.load() == state;
    }

    TempDir dir;
    std::unique_ptr<PrivateSoundServer> server;
};

// Paced by the sink: the frames played over 1.5 s of wall time. A badly paced stream renders a
// small fraction of real time; the bounds leave room for a loaded machine. A stall of the
// machine longer than the server's queue (a logged underrun) costs playback its length and may
// end it by the phase watch, so such a run is tried again, three runs at most, and a skip says
// when none ran without one (it fails when playback stopped in all three); without an underrun
// every check holds.
TEST_P(PulseOutput, PlaysInRealTimeWithTheStreamClock) {
    SKIP_TIMING_UNDER_SANITIZER();
    const std::string flac = toneFlac(dir, "three.flac", 144000); // 3 s
    std::string notJudged;
    bool lasted = false;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const int underrunsAtPrepare = underruns();
        bool paced = false;
        auto engine = readyMaster(flac, ma_backend_pulseaudio, &paced);
        ASSERT_EQ(engine->state.load(), kStateReady) << status(*engine);
        ASSERT_NE(engine->audioClock, nullptr);
        EXPECT_EQ(engine->audioClockFrequency, 1000000u);

        bool playing = false;
        double rate = 0.0;
        if (paced) {
            ASSERT_EQ(qr_schedule(engine.get(), qr_now_us() + 500000), 0);
            playing = waitForState(*engine, kStatePlaying, 3000000);
        }
        if (playing) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const uint64_t played0 = engine->playedFrames.load();
            const int64_t t0 = qr_now_us();
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            const uint64_t played1 = engine->playedFrames.load();
            rate = static_cast<double>(played1 - played0) * 1e6 /
                   static_cast<double>(qr_now_us() - t0);
        }
        lasted = lasted || (playing && engine->state.load() == kStatePlaying);
        const std::string doc = status(*engine);
        const int stalls = underruns() - underrunsAtPrepare;
        std::printf("pulse: attempt %d: %.0f frames per second, %d underruns; %s\n", attempt, rate,
                    stalls, doc.c_str());
        if (stalls > 0) {
            notJudged += (notJudged.empty() ? "" : ", ") + std::to_string(stalls);
            continue;
        }
        ASSERT_TRUE(paced) << "device clock never paced without an underrun: " << doc;
        ASSERT_TRUE(playing) << doc;
        EXPECT_GT(rate, 40000.0);
        EXPECT_LT(rate, 56000.0);
        EXPECT_EQ(field(doc, "hardwareClockSource"), "1");
        EXPECT_EQ(field(doc, "outputSampleRate"), "48000");
        return;
    }
    // An engine that starves its stream underruns in every run and loses playback by it.
    ASSERT_TRUE(lasted) << "playback stopped in every run (" << notJudged << " underruns)";
    GTEST_SKIP() << "pace not judged, every run underran (" << notJudged << " underruns)";
}

// One 6 s look at a playing track: what the device clock's readings and the phase did.
struct StepRun {
    int backwards = 0;
    int ahead = 0;
    int64_t worstPhase = 0;
    double rate = 0.0;
    int samples = 0;
    int rated = 0;
    int underruns = 0;
    int underrunsSincePrepare = 0;
    int32_t state = kStateIdle;
    int32_t priority = 0;
    std::string doc;
};

// The device clock's readings move forward with the engine's clock in every run. Playback
// keeps going through the whole run, underrun or not: an engine that starves its stream makes
// the server underrun, and the stalls then add up to a lost phase. Without an underrun the track
// also stays in step with the start time and, on PulseAudio, the measured rate is one the drift
// control can follow. A stall of the loaded machine longer than the server's queue costs its
// length for good, which is not the engine's doing, so a run that underran (and perhaps lost
// playback by it) is tried again, three runs at most: the test fails when playback stopped
// without an underrun or never lasted, and says by a skip when every run underran.
// ALSA's rate is not judged: the PulseAudio plug-in's delay is PulseAudio's latency with the
// travel time in it, and its timestamp is the time of the status call, too coarse for a rate.
void PulseOutput::playInStep(ma_backend backend) {
    const std::string flac = toneFlac(dir, "eight.flac", 384000); // 8 s
    constexpr int kAttempts = 3;
    std::string notJudged;
    bool played = false;
    bool lasted = false;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        StepRun run;
        // The rate windows run from the prepare on: a stall before the start stays in the
        // smoothed rate for several windows, so the rate is judged only without one since then.
        const int underrunsAtPrepare = underruns();
        {
            bool paced = false;
            auto engine = readyMaster(flac, backend, &paced);
            ASSERT_EQ(engine->state.load(), kStateReady) << status(*engine);
            if (!paced) {
                const int stalls = underruns() - underrunsAtPrepare;
                ASSERT_GT(stalls, 0)
                    << "device clock never paced without an underrun: " << status(*engine);
                notJudged += (notJudged.empty() ? "" : "; ") + std::string("run ") +
                             std::to_string(attempt) + ": " + std::to_string(stalls) +
                             " underruns, never paced";
                continue;
            }
            ASSERT_EQ(qr_schedule(engine.get(), qr_now_us() + 300000), 0);
            ASSERT_TRUE(waitForState(*engine, kStatePlaying, 3000000)) << status(*engine);
            played = true;
            const int underrunsBefore = underruns();
            int64_t lastStamp = 0;
            const int64_t until = qr_now_us() + 6000000;
            while (qr_now_us() < until && engine->state.load() == kStatePlaying) {
                const int64_t stamp = engine->hardwareTimestampMicros.load();
                const int64_t now = qr_now_us();
                run.backwards += stamp < lastStamp ? 1 : 0;
                run.ahead += stamp > now ? 1 : 0;
                lastStamp = stamp;
                run.worstPhase =
                    std::max<int64_t>(run.worstPhase, std::llabs(engine->phaseErrorMicros.load()));
                ++run.samples;
                if (engine->hardwareRateWindows.load() >= 3) {
                    run.rate = engine->hardwareRatePpm.load();
                    ++run.rated;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
            run.state = engine->state.load();
            run.doc = status(*engine);
            run.underruns = underruns() - underrunsBefore;
            run.underrunsSincePrepare = underruns() - underrunsAtPrepare;
            run.priority = engine->devicePriority.load();
        }
        std::printf("pulse: attempt %d: worst phase error %lld us, device rate %.1f ppm, rated %d "
                    "of %d, %d underruns, device thread priority %d; %s\n",
                    attempt, static_cast<long long>(run.worstPhase), run.rate, run.rated,
                    run.samples, run.underruns, run.priority, run.doc.c_str());
        EXPECT_EQ(run.backwards, 0);
        EXPECT_EQ(run.ahead, 0);
        if (::testing::Test::HasFailure()) {
            return;
        }
        notJudged += (notJudged.empty() ? "" : "; ") + std::string("run ") +
                     std::to_string(attempt) + ": " + std::to_string(run.underrunsSincePrepare) +
                     " underruns, state " + std::to_string(run.state);
        if (run.state != kStatePlaying) {
            // Without a stall of the machine nothing excuses a stop.
            ASSERT_GT(run.underruns, 0) << "playback stopped without an underrun: " << run.doc;
            continue;
        }
        lasted = true;
        if (run.underrunsSincePrepare > 0) {
            continue;
        }
        EXPECT_LT(run.worstPhase, 10000) << run.doc;
        if (backend != ma_backend_alsa) {
            // The rate is in use from about 1.5 s on; noisy readings that keep resetting its
            // windows would keep it out of use. Required: at least a third of the time.
            EXPECT_GT(run.rated * 3, run.samples)
                << run.rated << " of " << run.samples << " samples; " << run.doc;
            EXPECT_LT(std::fabs(run.rate), 500.0) << run.doc;
        }
        return;
    }
    ASSERT_TRUE(lasted || !played) << "playback stopped in every run: " << notJudged;
    GTEST_SKIP() << "phase and rate not judged, every run underran: " << notJudged;
}

TEST_P(PulseOutput, StaysInStepWithTheStreamClock) {
    SKIP_TIMING_UNDER_SANITIZER();
    playInStep(ma_backend_pulseaudio);
}

// Two engines on one sink read one device, under the same load: once both have three rate
// windows, the rates they measure agree within 20 ppm (averaged over the rest of the run; one
// window's reading noise of a few microseconds is up to tens of ppm). A run in which the server
// logged an underrun is tried again, as above: a stall shifts the stream, and the windows that
// span it are dropped at different moments by the two engines. The count starts before the
// engines prepare: their windows run from then on, and a stall of up to 2.5 ms in one of them
// passes the accepted band and stays in the smoothed rate for several windows.
TEST_P(PulseOutput, TwoEnginesOnOneSinkMeasureOneRate) {
    SKIP_TIMING_UNDER_SANITIZER();
    const std::string flac = toneFlac(dir, "eight.flac", 384000); // 8 s
    std::string notJudged;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const int underrunsBefore = underruns();
        EnginePtr engines[2] = {newEngine(), newEngine()};
        for (auto& engine : engines) {
            ASSERT_EQ(qr_prepare_local(engine.get(), flac.c_str(), "s", "t", 0), 0)
                << status(*engine);
            ASSERT_TRUE(waitForState(*engine, kStateReady, 5000000)) << status(*engine);
        }
        bool paced = true;
        for (auto& engine : engines) {
            paced = paced && waitForPacedDevice(*engine);
        }
        if (!paced) {
            // Stalls keep the device clock from being read; without them this is a fault.
            const int stalls = underruns() - underrunsBefore;
            ASSERT_GT(stalls, 0) << status(*engines[0]) << "\n" << status(*engines[1]);
            std::printf("pulse: attempt %d: device clock not paced, %d underruns\n", attempt,
                        stalls);
            notJudged += (notJudged.empty() ? "" : ", ") + std::to_string(stalls);
            continue;
        }
        const int64_t start = qr_now_us() + 300000;
        for (auto& engine : engines) {
            ASSERT_EQ(qr_schedule(engine.get(), start), 0);
        }
        for (auto& engine : engines) {
            ASSERT_TRUE(waitForState(*engine, kStatePlaying, 3000000)) << status(*engine);
        }
        double sum[2] = {0.0, 0.0};
        int rated = 0;
        const int64_t until = qr_now_us() + 6000000;
        while (qr_now_us() < until) {
            if (engines[0]->hardwareRateWindows.load() >= 3 &&
                engines[1]->hardwareRateWindows.load() >= 3) {
                sum[0] += engines[0]->hardwareRatePpm.load();
                sum[1] += engines[1]->hardwareRatePpm.load();
                ++rated;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const int stalls = underruns() - underrunsBefore;
        const double rate[2] = {rated > 0 ? sum[0] / rated : 0.0, rated > 0 ? sum[1] / rated : 0.0};
        std::printf("pulse: attempt %d: rates %.1f and %.1f ppm (%.1f apart) over %d samples, %d "
                    "underruns\n",
                    attempt, rate[0], rate[1], std::fabs(rate[0] - rate[1]), rated, stalls);
        if (stalls > 0) {
            notJudged += (notJudged.empty() ? "" : ", ") + std::to_string(stalls);
            continue;
        }
        // Both rates in use for at least a second of the six.
        ASSERT_GT(rated, 100) << status(*engines[0]) << "\n" << status(*engines[1]);
        EXPECT_LT(std::fabs(rate[0] - rate[1]), 20.0) << status(*engines[0]) << "\n"
                                                      << status(*engines[1]);
        return;
    }
    GTEST_SKIP() << "rates not compared, every run underran (" << notJudged << " underruns)";
}

void PulseOutput::loseServer(ma_backend backend) {
    const std::string flac = toneFlac(dir, "ten.flac", 480000); // 10 s
    auto engine = readyMaster(flac, backend);
    ASSERT_EQ(engine->state.load(), kStateReady) << status(*engine);
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // Too slow to play in step, the track would end by the phase watch before the server went:
    // the stream is lost while the track waits for its start, the device thread running alike.
    ASSERT_EQ(qr_schedule(engine.get(), qr_now_us() + 30000000), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(engine->state.load(), kStateScheduled) << status(*engine);
#else
    ASSERT_EQ(qr_schedule(engine.get(), qr_now_us() + 500000), 0);
    ASSERT_TRUE(waitForState(*engine, kStatePlaying, 3000000)) << status(*engine);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
#endif

    // The server goes away without a goodbye, as when it crashes.
    server->crash();

    ASSERT_TRUE(waitForState(*engine, kStateFailed, 3000000)) << status(*engine);
    EXPECT_EQ(engine->stopReason.load(), kStopOutputLost);
    const std::string doc = status(*engine);
    EXPECT_NE(doc.find("\"error\":\"音频输出中断或发生变化，已停止出声\""), std::string::npos)
        << doc;
    // Teardown returns (a hang here ends the test by ctest's time-out).
    qr_stop(engine.get());
    EXPECT_EQ(engine->state.load(), kStateIdle);
}

// Holds whichever thread receives it for 400 ms, in the middle of whatever it was doing: longer
// than the server's whole queue of the stream (250 ms).
// A stall of the device thread longer than the server's whole queue underruns the stream.
// The server keeps the stream on the sink's time meanwhile and drops what comes too late, so
// the track goes on where the start time puts it: no phase fault, and the frames played follow
// the time since the start. Were the stream held until refilled, the track would play on
// 400 ms late and the phase watch would stop it. On PipeWire the graph's cycles go on without the
// stream, and the engine renders and drops what they would have played.
TEST_P(PulseOutput, AStalledDeviceThreadKeepsTheTrackOnTheStartTime) {
    SKIP_TIMING_UNDER_SANITIZER();
    const std::string flac = toneFlac(dir, "six.flac", 288000); // 6 s
    auto engine = readyMaster(flac);
    ASSERT_EQ(engine->state.load(), kStateReady) << status(*engine);
    const int64_t start = qr_now_us() + 300000;
    ASSERT_EQ(qr_schedule(engine.get(), start), 0);
    ASSERT_TRUE(waitForState(*engine, kStatePlaying, 3000000)) << status(*engine);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const pid_t deviceThread = engine->deviceThreadId.load();
    ASSERT_GT(deviceThread, 0);

    const int underrunsBefore = underruns();
    ASSERT_TRUE(holdThreadFor(deviceThread, 400, 1500));

    const std::string doc = status(*engine);
    EXPECT_GT(underruns(), underrunsBefore) << "the stall did not drain the stream: " << doc;
    if (GetParam() == SoundServerKind::PipeWire) {
        // The graph played on without the stream: the stream time says how much it missed.
        EXPECT_GT(engine->audioClock->framesMissed(), 0u) << doc;
    }
    ASSERT_EQ(engine->state.load(), kStatePlaying) << doc;
    EXPECT_LT(std::llabs(engine->phaseErrorMicros.load()), 2000) << doc;
    // Rendered frames run ahead of the heard ones by the server's queue (250 ms) and one request
    // (115 ms) at most.
    const double played = static_cast<double>(engine->playedFrames.load());
    const double sinceStart = static_cast<double>(qr_now_us() - start) * 48000.0 / 1e6;
    EXPECT_GE(played, sinceStart) << doc;
    EXPECT_LE(played, sinceStart + 0.4 * 48000.0) << doc;
}

TEST_P(PulseOutput, LosingTheServerStopsWithOutputLostAndTearsDown) {
    loseServer(ma_backend_pulseaudio);
}

// The ALSA path, on ALSA's PulseAudio plug-in, on PulseAudio only: the engine takes ALSA only when
// no pulse server answers, and a PipeWire server always answers (its own stream comes first).
// Through pipewire-pulse the plug-in's delay moves in whole graph cycles, stamped when the reply
// leaves, which no output of ours ever meets.
class PulseOutputThroughAlsa : public PulseOutput {};

// The PCM's status timestamp and delay.
TEST_P(PulseOutputThroughAlsa, StaysInStepWithThePcmClock) {
    SKIP_TIMING_UNDER_SANITIZER();
    routeThroughAlsa();
    playInStep(ma_backend_alsa);
}

TEST_P(PulseOutputThroughAlsa, LosingTheServerStopsWithOutputLost) {
    routeThroughAlsa();
    loseServer(ma_backend_alsa);
}

// One run of a master and its member (clock sync and audio over loopback) started together at
// the program's own lead: ready, then the master's clock plus 1.5 s. Each plays one side of the
// click track into the sink, and the sink's monitor hears both.
struct LeadRun {
    bool prepared = false;
    int32_t states[2] = {kStateIdle, kStateIdle};
    HeardClicks heard;
    int underruns = 0;
    std::string docs;
};

LeadRun playAtTheLead(const PrivateSoundServer& server, const TempDir& dir, const std::string& flac,
                      size_t clicks) {
    LeadRun run;
    const int underrunsBefore = server.underruns() + static_cast<int>(pipeWireStalls());
    MonitorRecorder recorder(server, dir.file("monitor.raw"));
    EnginePtr master = newEngine();
    EnginePtr member = newEngine();
    qr_output(master.get(), 1.0, 1, 0); // the left channel: the clicks on the quarter seconds
    qr_output(member.get(), 1.0, 2, 0); // the right: each 25 ms later
    const auto ready = [](Engine& engine) {
        const int64_t until = nowMicros() + 10000000;
        while (nowMicros() < until && engine.state.load() == kStatePreparing) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return engine.state.load() == kStateReady;
    };
    run.prepared =
        recorder.running() && qr_prepare_local(master.get(), flac.c_str(), "s", "t", 0) == 0 &&
        ready(*master) &&
        qr_prepare_remote(member.get(), "127.0.0.1", master->audioPort.load(), "s", "t") == 0 &&
        ready(*member);
    if (run.prepared) {
        const int64_t start = qr_now_us() + 1500000;
        run.prepared =
            qr_schedule(master.get(), start) == 0 && qr_schedule(member.get(), start) == 0;
        const int64_t until = start + 10000000;
        while (run.prepared && qr_now_us() < until &&
               (master->state.load() <= kStatePlaying || member->state.load() <= kStatePlaying)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    run.states[0] = master->state.load();
    run.states[1] = member->state.load();
    run.docs = status(*master) + "\n" + status(*member);
    master.reset();
    member.reset();
    run.heard = recorder.stopWhenHeard(clicks * 2, 5000);
    run.underruns = server.underruns() + static_cast<int>(pipeWireStalls()) - underrunsBefore;
    return run;
}

// The start at the program's lead on an idle sink. A null sink with nothing to play renders its
// whole latency, 2 s, ahead at once, and a stream that joins it is heard only when that block
// ends; the recorder keeps its default latency so as not to shrink the block. Five runs in a
// row: both devices complete, and the monitor hears both copies of every click, the two no more
// than 100 us apart. A stall of the machine longer than the server's queue costs audio (a
// logged underrun), which is not the engine's doing: such a run must still complete, but its
// clicks are not judged, and another run takes its place (three more at most). So is a run
// whose recording jumped (the recorder lost part of the monitor's audio).
TEST_P(PulseOutput, TwoEnginesStartTogetherAtTheProgramsLeadOnAnIdleSink) {
    SKIP_TIMING_UNDER_SANITIZER();
    if (!quorel::test::haveProgram("parec")) {
        GTEST_SKIP() << "parec is not installed";
    }
    constexpr uint64_t kFrames = 3 * 48000;
    const std::string flac = dir.file("clicks.flac");
    ASSERT_TRUE(quorel::test::writeClickTrack(flac, kFrames));
    const size_t clicks = quorel::test::clicksInTrack(kFrames);
    int judged = 0;
    std::string notJudged;
    for (int attempt = 1; attempt <= 8 && judged < 5; ++attempt) {
        // The sink goes back to its long block once the last stream has left.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const LeadRun run = playAtTheLead(*server, dir, flac, clicks);
        std::printf("%s: run %d: states %d/%d, %zu of %zu clicks heard twice, median %.1f us, "
                    "worst %.1f us, %d underruns, %zu recording jumps\n",
                    server->name(), attempt, run.states[0], run.states[1],
                    run.heard.separationsUs.size(), clicks, run.heard.medianUs(),
                    run.heard.worstUs(), run.underruns, run.heard.recordingJumps);
        ASSERT_TRUE(run.prepared) << run.docs;
        ASSERT_EQ(run.states[0], kStateCompleted) << run.docs;
        ASSERT_EQ(run.states[1], kStateCompleted) << run.docs;
        if (run.underruns > 0 || run.heard.recordingJumps > 0) {
            notJudged += (notJudged.empty() ? "" : ", ") + std::to_string(run.underruns) + "/" +
                         std::to_string(run.heard.recordingJumps);
            continue;
        }
        ASSERT_EQ(run.heard.separationsUs.size(), clicks)
            << run.heard.copies.size() << " copies heard; " << run.docs;
        EXPECT_LE(run.heard.worstUs(), 100.0) << run.docs;
        if (::testing::Test::HasFailure()) {
            return;
        }
        ++judged;
    }
    if (judged < 5) {
        GTEST_SKIP() << "only " << judged << " runs judged, the others underran or their "
                     << "recording jumped (" << notJudged << " underruns/jumps)";
    }
}

std::string serverName(const ::testing::TestParamInfo<SoundServerKind>& info) {
    return quorel::test::soundServerName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Servers, PulseOutput,
                         ::testing::Values(SoundServerKind::PulseAudio, SoundServerKind::PipeWire),
                         serverName);
INSTANTIATE_TEST_SUITE_P(Servers, PulseOutputThroughAlsa,
                         ::testing::Values(SoundServerKind::PulseAudio), serverName);

} // namespace
