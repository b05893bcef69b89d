// The engine object through its C interface: status document, settings, prepare failures.
#include "engine_fixtures.h"
#include "monotonic_clock.h"
#include "quorel_audio.h"
#include "simulated_output.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <thread>

using namespace quorel::engine;
using namespace quorel::engine::fixtures;
using quorel::test::TempDir;

namespace {

// The exact document a fresh engine reports, compared byte for byte, so it fixes the key order and
// spelling as well as the values: twenty keys, every number zero, the one flag false and the error
// an empty string. SetErrorIsSilentWhileStopping reuses it to show that nothing changed.
constexpr const char* kNewEngineStatus =
    "{\"state\":0,\"audioPort\":0,\"bufferedFrames\":0,\"playedFrames\":0,\"totalFrames\":0,"
    "\"clockOffsetMicros\":0,\"clockRttMicros\":0,\"latencyCompensationMicros\":0,"
    "\"hardwarePositionMicros\":0,\"hardwareTimestampMicros\":0,\"hardwareClockSource\":0,"
    "\"hardwareClockValid\":false,\"hardwareRateWindows\":0,\"hardwareRatePpm\":0,"
    "\"outputUnderruns\":0,\"outputSampleRate\":0,\"callbackFrames\":0,\"phaseErrorMicros\":0,"
    "\"driftPpm\":0,\"error\":\"\"}";

// Tests that encode their input with the flac program call this first, and skip rather than fail
// on machines without it.
bool haveFlac() {
    return quorel::test::haveProgram("flac");
}

// Goes through the raw C interface rather than newEngine, so the document is the one a caller of
// qr_create sees. The string from qr_status is released with qr_free, and the last call checks
// that destroying a null handle returns without crashing.
TEST(EngineApi, NewEngineReportsTwentyKeysAllZero) {
    void* engine = qr_create();
    ASSERT_NE(engine, nullptr);
    char* doc = qr_status(engine);
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(doc, kNewEngineStatus);
    qr_free(doc);
    qr_destroy(engine);
    qr_destroy(nullptr);
}

TEST(EngineApi, OutputSettingsAreClamped) {
    struct Case {
        double volume;
        int32_t channel;
        int32_t muted;
        double wantVolume;
        int32_t wantChannel;
        bool wantMuted;
    };
    // Each row is applied to the same engine and sets all three values, so no row depends on the
    // one before. Traced: NaN and infinity volumes become 0.0, 1.7 is cut to 1.0 and -0.5 is
    // raised to 0.0. Channel is held to 0..2, so 7 gives 2 and -3 gives 0. Any nonzero muted
    // value, including -5 and 2, counts as muted.
    const Case cases[] = {
        {std::nan(""), 0, 0, 0.0, 0, false},
        {std::numeric_limits<double>::infinity(), 1, 1, 0.0, 1, true},
        {1.7, 7, -5, 1.0, 2, true},
        {-0.5, -3, 0, 0.0, 0, false},
        {0.25, 2, 2, 0.25, 2, true},
    };
    // newEngine hands out the engine object itself, so the test can read the atomics that
    // qr_output writes. Its deleter tears the session down under controlLock before deleting.
    auto engine = newEngine();
    for (const auto& c : cases) {
        qr_output(engine.get(), c.volume, c.channel, c.muted);
        EXPECT_EQ(engine->volume.load(), c.wantVolume) << c.volume;
        EXPECT_EQ(engine->channel.load(), c.wantChannel) << c.channel;
        EXPECT_EQ(engine->muted.load(), c.wantMuted) << c.muted;
    }
}

// Each call returns the value held before it, and the new value is held to plus or minus 250000
// us. So 400000 is stored as 250000 and the next call returns that, and -999999 is stored as
// -250000. 1234 lies inside the range and comes back unchanged, and the final 0 is what the status
// document then shows.
TEST(EngineApi, LatencyCompensationIsClampedAndReturnsPrevious) {
    auto engine = newEngine();
    EXPECT_EQ(qr_latency_compensation(engine.get(), 400000), 0);
    EXPECT_EQ(qr_latency_compensation(engine.get(), -999999), 250000);
    EXPECT_EQ(qr_latency_compensation(engine.get(), 1234), -250000);
    EXPECT_EQ(qr_latency_compensation(engine.get(), 0), 1234);
    EXPECT_EQ(field(status(*engine), "latencyCompensationMicros"), "0");
}

TEST(EngineApi, StopReasonTextWinsOverErrorText) {
    auto engine = newEngine();
    // setError is ignored while a stop is requested (see SetErrorIsSilentWhileStopping), so the
    // flag is cleared first to let the error text and state 6 take effect.
    engine->stopRequested.store(false);
    setError(*engine, "音频解码失败");
    EXPECT_EQ(field(status(*engine), "error"), "音频解码失败");
    EXPECT_EQ(field(status(*engine), "state"), "6");
    // Each stop reason from 1 to 3 has its own fixed text, which the document shows in place of
    // the decoding error set above. The loop leaves reason 3 stored for the checks that follow.
    const std::pair<int32_t, const char*> reasons[] = {
        {1, "播放缓冲耗尽，已停止出声"},
        {2, "音频输出中断或发生变化，已停止出声"},
        {3, "音频时间轴持续失同步，已停止出声"},
    };
    for (const auto& [reason, text] : reasons) {
        engine->stopReason.store(reason);
        EXPECT_EQ(field(status(*engine), "error"), text);
    }
    // Also with no error text at all.
    {
        // errorText is guarded by stateLock. Emptying it shows that the reason text is drawn from
        // stopReason alone and needs no error text beside it.
        std::lock_guard<std::mutex> lock(engine->stateLock);
        engine->errorText.clear();
    }
    EXPECT_EQ(field(status(*engine), "error"), "音频时间轴持续失同步，已停止出声");
    // The next prepare clears both.
    EXPECT_EQ(qr_prepare_remote(engine.get(), "not-an-address", 5000, "s", "t"), -1);
    EXPECT_EQ(field(status(*engine), "error"), "音频地址必须是 IPv4 地址");
}

TEST(EngineApi, SetErrorIsSilentWhileStopping) {
    auto engine = newEngine();
    // qr_interrupt marks the engine as stopping, and from then on setError leaves state and error
    // untouched, so the document stays identical to a fresh engine's.
    qr_interrupt(engine.get());
    setError(*engine, "音频连接中断");
    EXPECT_EQ(status(*engine), kNewEngineStatus);
}

// fnv1a64 is checked against known FNV-1a 64-bit values. resetSession stores the hash of each
// identifier and moves the engine to preparing, and the empty task identifier hashes to the same
// value as fnv1a64("").
TEST(EngineApi, HashesAreFnv1a64) {
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
    auto engine = newEngine();
    resetSession(*engine, "foobar", "");
    EXPECT_EQ(engine->sessionHash, 0x85944171f73967e8ULL);
    EXPECT_EQ(engine->taskHash, 0xcbf29ce484222325ULL);
    EXPECT_EQ(engine->state.load(), kStatePreparing);
}

TEST(EngineApi, PrepareLocalRefusesWhatIsNotAPlaybackCopy) {
    if (!haveFlac()) {
        GTEST_SKIP() << "flac is not installed";
    }
    TempDir dir;
    // 4410 frames at 44100 Hz is a valid 0.1 s FLAC that is refused only for its format. The
    // missing file and the directory both fail when the file is read.
    const std::string wrongRate = toneFlac(dir, "44k.flac", 4410, 44100);
    const struct {
        std::string path;
        const char* error;
    } cases[] = {
        {wrongRate, "播放副本必须是 FLAC / 48 kHz / 16-bit / 双声道"},
        {dir.file("missing.flac"), "无法读取文件"},
        {dir.path().string(), "无法读取文件"},
    };
    auto engine = newEngine();
    useSimulatedOutput(*engine, 0.0);
    // Each refusal returns -1 and puts the engine in state 6 with the matching text. No audio port
    // is opened, so audioPort stays 0.
    for (const auto& c : cases) {
        EXPECT_EQ(qr_prepare_local(engine.get(), c.path.c_str(), "s", "t", 0), -1);
        const std::string doc = status(*engine);
        EXPECT_EQ(field(doc, "state"), "6") << c.path;
        EXPECT_EQ(field(doc, "error"), c.error) << c.path;
        EXPECT_EQ(field(doc, "audioPort"), "0") << c.path;
    }
}

// What a name would resolve to listens on loopback, by UDP (clock sync) and TCP (transport):
// a refused address reaches neither, before or after the call returns.
TEST(EngineApi, PrepareRemoteRefusesHostNamesBeforeSendingAnything) {
    // Both sockets are nonblocking so that recv and accept in nothingArrived return at once when
    // there is nothing to take.
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(udp, 0);
    ASSERT_GE(tcp, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 lets the system pick a free UDP port, and getsockname reads it back into
    // address. The TCP socket is then bound to that same port, so one port number reaches both
    // listeners.
    ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(udp, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_EQ(bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(tcp, 4), 0);
    const int port = ntohs(address.sin_port);
    // True only when no datagram is queued on the UDP socket and no connection is waiting on the
    // TCP one. An accepted connection is closed at once.
    auto nothingArrived = [&] {
        char byte = 0;
        const bool datagram = recv(udp, &byte, 1, MSG_DONTWAIT) >= 0;
        const int peer = accept(tcp, nullptr, nullptr);
        if (peer >= 0) {
            close(peer);
        }
        return !datagram && peer < 0;
    };

    auto engine = newEngine();
    // A host name, an IPv6 literal, a dotted string with five parts and an empty string: none is a
    // dotted IPv4 address. Each must be refused with the address error while nothing reaches the
    // loopback port.
    for (const char* name : {"localhost", "::1", "127.0.0.1.5", ""}) {
        EXPECT_EQ(qr_prepare_remote(engine.get(), name, port, "s", "t"), -1) << name;
        EXPECT_EQ(field(status(*engine), "error"), "音频地址必须是 IPv4 地址") << name;
        EXPECT_TRUE(nothingArrived()) << name;
    }
    // Checking once more after qr_stop catches any packet or connection that work started by a
    // refused call could have sent after the call returned.
    qr_stop(engine.get());
    EXPECT_TRUE(nothingArrived());
    close(udp);
    close(tcp);
}

TEST(EngineApi, InterruptEndsCalibrationAgainstSilentAddress) {
    // A bound UDP socket that never answers.
    const int silent = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    auto engine = newEngine();
    int32_t result = 0;
    int64_t returnedAt = 0;
    // qr_prepare_remote blocks while it calibrates the clock against a socket that never replies.
    // So it runs on its own thread, and the main thread interrupts it.
    std::thread prepare([&] {
        result = qr_prepare_remote(engine.get(), "127.0.0.1", port, "s", "t");
        returnedAt = nowMicros();
    });
    // 300 ms lets the call get into calibration before the interrupt arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int64_t interruptedAt = nowMicros();
    qr_interrupt(engine.get());
    prepare.join();
    close(silent);
    EXPECT_EQ(result, -1);
    // The blocked call must return within 300 ms of qr_interrupt.
    EXPECT_LE(returnedAt - interruptedAt, 300000);
    const std::string doc = status(*engine);
    // An interrupted prepare leaves state 0 and no error text, so being interrupted is not
    // reported as a failure.
    EXPECT_EQ(field(doc, "state"), "0");
    EXPECT_EQ(field(doc, "error"), "");
}

// Volume, channel, muted flag and latency compensation are kept across qr_stop and across a failed
// prepare, which resets only the session. qr_stop afterwards leaves state 0.
TEST(EngineApi, SettingsSurviveStopAndNextPrepare) {
    auto engine = newEngine();
    qr_output(engine.get(), 0.5, 2, 1);
    qr_latency_compensation(engine.get(), -1000);
    qr_stop(engine.get());
    EXPECT_EQ(qr_prepare_remote(engine.get(), "bad", 1, "s", "t"), -1);
    qr_stop(engine.get());
    EXPECT_EQ(engine->volume.load(), 0.5);
    EXPECT_EQ(engine->channel.load(), 2);
    EXPECT_TRUE(engine->muted.load());
    EXPECT_EQ(qr_latency_compensation(engine.get(), 0), -1000);
    EXPECT_EQ(field(status(*engine), "state"), "0");
}

// A whole local session on the simulated device: prepare, ready, schedule, play, complete.
class LocalSession : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveFlac()) {
            GTEST_SKIP() << "flac is not installed";
        }
    }

    // Polls every 5 ms until the deadline. The last check after the loop still counts a state
    // reached just as time runs out.
    static bool waitForState(Engine& engine, int32_t state, int64_t limitMicros) {
        const int64_t until = nowMicros() + limitMicros;
        while (nowMicros() < until) {
            if (engine.state.load() == state) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return engine.state.load() == state;
    }

    // A fresh temporary directory holds each test's FLAC files.
    TempDir dir;
};

TEST_F(LocalSession, PlaysToCompletionAndStopResetsTheSession) {
    const std::string flac = toneFlac(dir, "short.flac", 14400); // 0.3 s
    auto engine = newEngine();
    useSimulatedOutput(*engine, 0.0);
    qr_output(engine.get(), 0.8, 0, 0);
    ASSERT_EQ(qr_prepare_local(engine.get(), flac.c_str(), "session", "task", 0), 0)
        << status(*engine);
    // The whole 14400-frame track fits the buffer, so bufferedFrames equals totalFrames once
    // ready. A nonzero audioPort shows that a local prepare also opens the port that GroupPlayback
    // passes to a member's qr_prepare_remote.
    ASSERT_TRUE(waitForState(*engine, kStateReady, 5000000)) << status(*engine);
    std::string doc = status(*engine);
    EXPECT_EQ(field(doc, "totalFrames"), "14400");
    EXPECT_EQ(field(doc, "bufferedFrames"), "14400");
    EXPECT_NE(field(doc, "audioPort"), "0");
    EXPECT_EQ(field(doc, "outputSampleRate"), "48000");

    // Start times are given on the qr_now_us clock, here 200 ms ahead of now.
    ASSERT_EQ(qr_schedule(engine.get(), qr_now_us() + 200000), 0);
    EXPECT_EQ(qr_schedule(engine.get(), qr_now_us() + 200000), -1); // already scheduled
    ASSERT_TRUE(waitForState(*engine, kStateCompleted, 3000000)) << status(*engine);
    doc = status(*engine);
    EXPECT_EQ(field(doc, "playedFrames"), "14400");
    // On the simulated output the hardware clock source reads 1, and all 14400 frames count as
    // played by completion.
    EXPECT_EQ(field(doc, "hardwareClockSource"), "1");
    EXPECT_EQ(field(doc, "error"), "");

    // qr_stop clears the session state, total and port, but keeps the volume set before the
    // prepare.
    qr_stop(engine.get());
    doc = status(*engine);
    EXPECT_EQ(field(doc, "state"), "0");
    EXPECT_EQ(field(doc, "totalFrames"), "0");
    EXPECT_EQ(field(doc, "audioPort"), "0");
    EXPECT_EQ(engine->volume.load(), 0.8);
}

TEST_F(LocalSession, StreamInfoWithoutLengthIsCountedByDecoding) {
    const std::string flac = toneFlac(dir, "unknown.flac", 12345);
    // A total of 0 in STREAMINFO marks the length as unknown, so the engine must count frames by
    // decoding. The 12345 is already set when qr_prepare_local returns, before the ready state.
    patchStreamInfoFrames(flac, 0);
    auto engine = newEngine();
    useSimulatedOutput(*engine, 0.0);
    ASSERT_EQ(qr_prepare_local(engine.get(), flac.c_str(), "s", "t", 0), 0) << status(*engine);
    EXPECT_EQ(engine->totalFrames.load(), 12345u);
    EXPECT_TRUE(waitForState(*engine, kStateReady, 5000000)) << status(*engine);
}

TEST_F(LocalSession, DestroyWhilePlayingJoinsEverything) {
    // 96000 frames is two seconds, so playback is still under way when qr_destroy runs. The engine
    // comes from qr_create rather than newEngine so that only qr_destroy tears it down, and the
    // test passes if that call returns.
    const std::string flac = toneFlac(dir, "long.flac", 96000);
    void* engine = qr_create();
    useSimulatedOutput(*static_cast<Engine*>(engine), 0.0);
    ASSERT_EQ(qr_prepare_local(engine, flac.c_str(), "s", "t", 0), 0);
    ASSERT_TRUE(waitForState(*static_cast<Engine*>(engine), kStateReady, 5000000));
    ASSERT_EQ(qr_schedule(engine, qr_now_us() + 200000), 0);
    ASSERT_TRUE(waitForState(*static_cast<Engine*>(engine), kStatePlaying, 1000000));
    qr_destroy(engine);
}

TEST(EngineApi, TestVariantExportsTheSameFunctions) {
    // Reads the defined dynamic symbols with nm, one address, kind and name per line. Only code
    // (T), weak (W) and data (D, B) entries are kept.
    auto symbols = [](const char* library) {
        const auto result = quorel::test::runCommand({"nm", "-D", "--defined-only", library});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        std::istringstream lines(result.output);
        std::set<std::string> names;
        std::string address, kind, name;
        while (lines >> address >> kind >> name) {
            if (kind == "T" || kind == "W" || kind == "D" || kind == "B") {
                names.insert(name);
            }
        }
        return names;
    };
    const auto deliverable = symbols(QUOREL_AUDIO_SO);
    // A known function must be present, so two empty lists cannot make the comparison below pass.
    EXPECT_TRUE(deliverable.count("qr_schedule"));
    EXPECT_EQ(symbols(QUOREL_AUDIO_TESTING_SO), deliverable);
}

TEST_F(LocalSession, TestVariantPlaysThroughItsCInterfaceWithoutASoundDevice) {
    const std::string flac = toneFlac(dir, "variant.flac", 9600);
    // Looking each function up through this handle reaches the testing library's copy, even though
    // the test binary has its own qr_* functions. RTLD_LOCAL keeps the library's symbols from
    // resolving anything else.
    void* library = dlopen(QUOREL_AUDIO_TESTING_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto bind = [library](const char* name) { return dlsym(library, name); };
    auto create = reinterpret_cast<void* (*)()>(bind("qr_create"));
    auto destroy = reinterpret_cast<void (*)(void*)>(bind("qr_destroy"));
    auto prepare =
        reinterpret_cast<int32_t (*)(void*, const char*, const char*, const char*, int32_t)>(
            bind("qr_prepare_local"));
    auto schedule = reinterpret_cast<int32_t (*)(void*, int64_t)>(bind("qr_schedule"));
    auto statusOf = reinterpret_cast<char* (*)(void*)>(bind("qr_status"));
    auto release = reinterpret_cast<void (*)(void*)>(bind("qr_free"));
    auto now = reinterpret_cast<int64_t (*)()>(bind("qr_now_us"));
    // Every lookup must succeed before any of the pointers is called.
    ASSERT_TRUE(create && destroy && prepare && schedule && statusOf && release && now);
    // Copies the document before releasing it. A null document becomes an empty string, for which
    // field returns "<missing>".
    auto stateOf = [&](void* engine, const char* key) {
        char* doc = statusOf(engine);
        std::string text = doc ? doc : "";
        release(doc);
        return field(text, key);
    };
    // No simulated output is installed here. The test waits up to 5 s for state 2 before
    // scheduling, then up to 3 s for state 5, at which all 9600 frames count as played on clock
    // source 1.
    void* engine = create();
    ASSERT_EQ(prepare(engine, flac.c_str(), "s", "t", 0), 0) << stateOf(engine, "error");
    int64_t until = now() + 5000000;
    while (stateOf(engine, "state") != "2" && now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(schedule(engine, now() + 200000), 0);
    until = now() + 3000000;
    while (stateOf(engine, "state") != "5" && now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(stateOf(engine, "state"), "5");
    EXPECT_EQ(stateOf(engine, "hardwareClockSource"), "1");
    EXPECT_EQ(stateOf(engine, "playedFrames"), "9600");
    destroy(engine);
    dlclose(library);
}

} // namespace
