// Between two sessions of one engine on a private PulseAudio server: the closed stream's sink is
// held at that stream's latency until the next stream plays, as the server's own lists show. A
// null sink left without a stream renders 2 s ahead at once, and the next track of a queue
// would wait that block out again before it is heard. (PipeWire has no such block, and the
// engine plays there on a stream of its own: nothing is held.)
#include "engine_fixtures.h"
#include "monotonic_clock.h"
#include "sound_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

using namespace quorel::engine;
using namespace quorel::engine::fixtures;
using quorel::test::PrivateSoundServer;
using quorel::test::SoundServerKind;
using quorel::test::TempDir;

namespace {

// What the server says of its null sink and the streams on it.
struct SinkView {
    int streams = 0;
    int corked = 0;
    long configuredLatencyMicros = -1;
    std::string text; // for messages
};

SinkView viewSink() {
    SinkView view;
    const auto inputs = quorel::test::runCommand({"pactl", "list", "sink-inputs"});
    const auto sinks = quorel::test::runCommand({"pactl", "list", "sinks"});
    view.text = inputs.output + sinks.output;
    std::istringstream lines(inputs.output);
    for (std::string line; std::getline(lines, line);) {
        view.streams += line.rfind("Sink Input #", 0) == 0 ? 1 : 0;
        view.corked += line.find("Corked: yes") != std::string::npos ? 1 : 0;
    }
    // "Latency: 1234 usec, configured 10000 usec"
    const size_t at = sinks.output.find("configured ");
    if (at != std::string::npos) {
        view.configuredLatencyMicros = std::stol(sinks.output.substr(at + 11));
    }
    return view;
}

class PulseSinkHold : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"pactl", "flac"}) {
            if (!quorel::test::haveProgram(tool)) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        server = std::make_unique<PrivateSoundServer>(SoundServerKind::PulseAudio, dir.path());
        if (!server->ready()) {
            const std::string why = server->failure();
            server.reset();
            GTEST_SKIP() << "the sound server could not start here: " << why;
        }
        flac = toneFlac(dir, "tone.flac", 2 * 48000);
    }

    void TearDown() override { server.reset(); }

    // Prepares `engine` on the server's sink; true once it is ready, its stream heard.
    bool prepared(Engine& engine) {
        if (qr_prepare_local(&engine, flac.c_str(), "s", "t", 0) != 0) {
            return false;
        }
        const int64_t until = nowMicros() + 5000000;
        while (nowMicros() < until && engine.state.load() == kStatePreparing) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return engine.state.load() == kStateReady;
    }

    static SinkView waitForStreams(int streams, int64_t limitMicros) {
        const int64_t until = nowMicros() + limitMicros;
        SinkView view = viewSink();
        while (view.streams != streams && nowMicros() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            view = viewSink();
        }
        return view;
    }

    TempDir dir;
    std::unique_ptr<PrivateSoundServer> server;
    std::string flac;
};

// After a stop, one corked stream of ours keeps the sink at the stream's latency (10 ms, where
// the idle sink would take 2 s); the next prepare's stream lets it go once it is heard; an
// engine destroyed leaves nothing behind, and a hold that no stream follows goes by itself.
TEST_F(PulseSinkHold, TheSinkKeepsTheStreamsLatencyUntilTheNextStreamPlays) {
    EnginePtr engine = newEngine();
    ASSERT_TRUE(prepared(*engine)) << status(*engine);
    qr_stop(engine.get());
    SinkView view = viewSink();
    EXPECT_EQ(view.streams, 1) << view.text;
    EXPECT_EQ(view.corked, 1) << view.text;
    EXPECT_GT(view.configuredLatencyMicros, 0) << view.text;
    EXPECT_LE(view.configuredLatencyMicros, 50000) << view.text;

    ASSERT_TRUE(prepared(*engine)) << status(*engine);
    view = viewSink();
    EXPECT_EQ(view.streams, 1) << view.text;
    EXPECT_EQ(view.corked, 0) << view.text;

    qr_destroy(engine.release());
    view = viewSink();
    EXPECT_EQ(view.streams, 0) << view.text;

    EnginePtr stopped = newEngine();
    ASSERT_TRUE(prepared(*stopped)) << status(*stopped);
    qr_stop(stopped.get());
    EXPECT_EQ(viewSink().streams, 1);
    view = waitForStreams(0, 10000000);
    EXPECT_EQ(view.streams, 0) << view.text;
}

} // namespace
