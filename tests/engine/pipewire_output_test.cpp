// The engine's own PipeWire output, on a private PipeWire (pipewire, wireplumber and its pulse
// server) that each test starts itself, and, where the choice of output is the point, on a
// private PulseAudio beside it.
#include "engine_fixtures.h"
#include "monotonic_clock.h"
#include "output_clock.h"
#include "pipewire_output.h"
#include "sound_server.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

using namespace quorel::engine;
using namespace quorel::engine::fixtures;
using quorel::test::PrivateSoundServer;
using quorel::test::SoundServerKind;
using quorel::test::TempDir;

namespace {

// A sanitizer's slowdown keeps the stream from being fed in real time: the held thread's case
// judges the phase, which only the release run does.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kTimed = false;
#else
constexpr bool kTimed = true;
#endif

bool waitFor(const std::function<bool()>& done, int64_t limitMicros) {
    const int64_t until = nowMicros() + limitMicros;
    while (!done() && nowMicros() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// Shared objects of PipeWire's that only a PipeWire connection loads: its support plug-ins and
// the client's protocol module. libpipewire itself is linked into the engine.
bool pipeWireLoaded() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("/spa-0.2/") != std::string::npos ||
            line.find("libpipewire-module-") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Holds whichever thread receives it for 2.5 s, in the middle of whatever it was doing.
class PipeWireOutput : public ::testing::Test {
protected:
    std::unique_ptr<PrivateSoundServer> start(SoundServerKind kind, const TempDir& folder) {
        auto server = std::make_unique<PrivateSoundServer>(kind, folder.path());
        EXPECT_TRUE(server->ready()) << server->failure();
        return server;
    }

    TempDir dir;
};

// The output follows the server: PipeWire's pulse server names itself, and there the engine
// plays on PipeWire's own stream with its clock; on PulseAudio it keeps the PulseAudio stream,
// and nothing of PipeWire is loaded into the process. A process that has once connected to
// PipeWire keeps its plug-ins loaded, so PulseAudio comes first, this test first in the file (and
// CTest runs each test in a process of its own).
TEST_F(PipeWireOutput, TheServersNameChoosesTheOutput) {
    const std::string flac = toneFlac(dir, "one.flac", 48000);
    const bool loadedBefore = pipeWireLoaded();
    const struct {
        SoundServerKind kind;
        ma_backend backend;
        bool pipeWire;
    } cases[] = {
        {SoundServerKind::PulseAudio, ma_backend_pulseaudio, false},
        {SoundServerKind::PipeWire, kPipeWireBackend, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(quorel::test::soundServerName(c.kind));
        TempDir serverDir;
        auto server = start(c.kind, serverDir);
        ASSERT_TRUE(server->ready());
        auto engine = newEngine();
        ASSERT_EQ(qr_prepare_local(engine.get(), flac.c_str(), "s", "t", 0), 0) << status(*engine);
        EXPECT_EQ(engine->context.backend, c.backend);
        ASSERT_NE(engine->audioClock, nullptr);
        if (c.pipeWire || !loadedBefore) {
            EXPECT_EQ(pipeWireLoaded(), c.pipeWire);
        }
        EXPECT_EQ(pipeWireStreamTime(engine->device) != nullptr, c.pipeWire);
        qr_stop(engine.get());
    }
}

// Right after the server has come up with its null sink as the default, every preparation opens
// the output: ten in a row, two devices at once each time (as a master and its member prepare),
// each stream linked to the sink and fed by its first buffers.
TEST_F(PipeWireOutput, TenPreparationsInARowOnAFreshServerAllOpenTheOutput) {
    TempDir serverDir;
    const std::string flac = toneFlac(dir, "one.flac", 48000);
    auto server = start(SoundServerKind::PipeWire, serverDir);
    ASSERT_TRUE(server->ready());
    for (int round = 1; round <= 10; ++round) {
        EnginePtr engines[2] = {newEngine(), newEngine()};
        int32_t results[2] = {-1, -1};
        std::thread other(
            [&] { results[1] = qr_prepare_local(engines[1].get(), flac.c_str(), "s", "t", 0); });
        results[0] = qr_prepare_local(engines[0].get(), flac.c_str(), "s", "t", 0);
        other.join();
        for (int i = 0; i < 2; ++i) {
            Engine& engine = *engines[i];
            ASSERT_EQ(results[i], 0) << "round " << round << ": " << status(engine);
            EXPECT_EQ(engine.context.backend, kPipeWireBackend);
            ASSERT_NE(engine.audioClock, nullptr);
            EXPECT_TRUE(waitFor([&] { return engine.hardwareClockSource.load() == 1; }, 2000000))
                << "round " << round << ": no device-clock reading: " << status(engine);
            EXPECT_TRUE(waitFor([&] { return engine.state.load() == kStateReady; }, 5000000))
                << status(engine);
        }
    }
}

// The default sink changes while a track plays: both servers move a stream that was not routed
// by hand to the new default (PipeWire's session manager does it), and playback stops with the
// output lost, as the PulseAudio stream's move notice makes it, rather than going on at another
// sink's time.
TEST_F(PipeWireOutput, MovingTheStreamToAnotherSinkStopsAsRerouted) {
    const std::string flac = toneFlac(dir, "ten.flac", 480000);
    for (const SoundServerKind kind : {SoundServerKind::PulseAudio, SoundServerKind::PipeWire}) {
        SCOPED_TRACE(quorel::test::soundServerName(kind));
        TempDir serverDir;
        auto server = start(kind, serverDir);
        ASSERT_TRUE(server->ready());
        auto engine = newEngine();
        ASSERT_EQ(qr_prepare_local(engine.get(), flac.c_str(), "s", "t", 0), 0) << status(*engine);
        ASSERT_TRUE(waitFor([&] { return engine->state.load() == kStateReady; }, 5000000));
        ASSERT_EQ(qr_schedule(engine.get(), qr_now_us() + 300000), 0);
        ASSERT_TRUE(waitFor([&] { return engine->state.load() == kStatePlaying; }, 3000000))
            << status(*engine);
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"pactl", "load-module", "module-null-sink",
                                       "sink_name=other", "rate=48000", "channels=2"},
              std::vector<std::string>{"pactl", "set-default-sink", "other"}}) {
            const auto result = quorel::test::runCommand(command);
            ASSERT_EQ(result.exitCode, 0) << result.output;
        }
        ASSERT_TRUE(waitFor([&] { return engine->state.load() == kStateFailed; }, 3000000))
            << status(*engine);
        EXPECT_EQ(engine->stopReason.load(), kStopOutputLost);
        EXPECT_EQ(field(status(*engine), "error"), "音频输出中断或发生变化，已停止出声");
        qr_stop(engine.get());
        EXPECT_EQ(engine->state.load(), kStateIdle);
    }
}

// The device thread is held for seconds while the track plays (as a page-in or a busy machine
// may hold it): the graph plays on without the stream, and when the thread is back the track goes
// on where the start time puts it, with the seconds it missed dropped. Resumed where it stopped,
// the track would play seconds late and the phase watch would stop it, and with it the group.
TEST_F(PipeWireOutput, ADeviceThreadHeldForSecondsKeepsTheTrackOnTheStartTime) {
    if (!kTimed) {
        GTEST_SKIP() << "real-time output is not timed under a sanitizer";
    }
    TempDir serverDir;
    const std::string flac = toneFlac(dir, "eight.flac", 384000); // 8 s
    auto server = start(SoundServerKind::PipeWire, serverDir);
    ASSERT_TRUE(server->ready());
    auto engine = newEngine();
    ASSERT_EQ(qr_prepare_local(engine.get(), flac.c_str(), "s", "t", 0), 0) << status(*engine);
    ASSERT_TRUE(waitFor([&] { return engine->state.load() == kStateReady; }, 5000000));
    const int64_t start = qr_now_us() + 300000;
    ASSERT_EQ(qr_schedule(engine.get(), start), 0);
    ASSERT_TRUE(waitFor([&] { return engine->state.load() == kStatePlaying; }, 3000000))
        << status(*engine);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const pid_t deviceThread = engine->deviceThreadId.load();
    ASSERT_GT(deviceThread, 0);

    ASSERT_TRUE(holdThreadFor(deviceThread, 2500, 3000));

    const std::string doc = status(*engine);
    // The graph played on without the stream: the stream time says it missed the 2.5 s.
    EXPECT_GE(engine->audioClock->framesMissed(), 2 * 48000u) << doc;
    ASSERT_EQ(engine->state.load(), kStatePlaying) << doc;
    EXPECT_LT(std::llabs(engine->phaseErrorMicros.load()), 2000) << doc;
    const double played = static_cast<double>(engine->playedFrames.load());
    const double sinceStart = static_cast<double>(qr_now_us() - start) * 48000.0 / 1e6;
    EXPECT_GE(played, sinceStart - 0.1 * 48000.0) << doc;
    EXPECT_LE(played, sinceStart + 0.1 * 48000.0) << doc;
    ASSERT_TRUE(waitFor([&] { return engine->state.load() == kStateCompleted; }, 8000000))
        << status(*engine);
}

} // namespace
