// The engine's own PipeWire output, on a private PipeWire (pipewire, wireplumber and its pulse
// server) that each test starts itself, and, where the choice of output is the point, on a
// private PulseAudio beside it.
#include "engine_fixtures.h"
#include "monotonic_clock.h"
#include "output_clock.h"
#include "pipewire_output.h"
#include "sound_server.h"

#include <gtest/gtest.h>

#include <chrono>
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

} // namespace
