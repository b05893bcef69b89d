#include "quorel_audio/native_audio_engine.h"
#include "standin_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace quorel::audio::test {
namespace {

using namespace std::chrono_literals;

class NativeAudioEngineTest : public StandinTest {
protected:
    // A shorter readyTimeout lets the timeout test finish quickly. Other tests use the 25-second
    // default so they never time out.
    std::unique_ptr<NativeAudioEngine> makeEngine(std::chrono::milliseconds readyTimeout = 25s) {
        NativeAudioEngine::Timing timing;
        timing.readyTimeout = readyTimeout;
        return std::make_unique<NativeAudioEngine>(library(), timing);
    }
    void TearDown() override {
        if (engine) {
            settle(engine->dispose());
        }
        StandinTest::TearDown();
    }
    // The position of `name` in the stand-in's call log, or -1.
    static long indexOf(const std::string& name, long from = 0) {
        // Works on a snapshot of the log, so positions found by separate calls can be compared.
        auto calls = standin::calls();
        auto it = std::find(calls.begin() + from, calls.end(), name);
        return it == calls.end() ? -1 : long(it - calls.begin());
    }
    std::unique_ptr<NativeAudioEngine> engine;
};

TEST_F(NativeAudioEngineTest, ANullHandleFailsTheConstructor) {
    standin::setCreateFails(true);
    EXPECT_EQ(outcomeOfCall([&] { makeEngine(); }), "AudioException: 无法创建音频内核");
}

// A local prepare sends port 0 so the engine chooses it. The future completes only once the state
// is ready, and only then does the task id show up in status.
TEST_F(NativeAudioEngineTest, PrepareLocalCompletesWhenReadyAndOwnsTheTaskId) {
    engine = makeEngine();
    EXPECT_FALSE(engine->status().taskId) << "a status read before any prepare has no task id";
    EXPECT_EQ(outcomeOf(engine->prepareLocal("/copies/a.flac", "s1", "t1")), "none");
    auto prepares = standin::prepares();
    ASSERT_EQ(prepares.size(), 1u);
    EXPECT_EQ(prepares[0].pathOrAddress, "/copies/a.flac");
    EXPECT_EQ(prepares[0].port, 0) << "the engine picks the port";
    EXPECT_EQ(prepares[0].sessionId, "s1");
    EXPECT_EQ(prepares[0].taskId, "t1");
    AudioStatus status = engine->status();
    EXPECT_EQ(status.state, AudioState::ready);
    EXPECT_EQ(status.taskId, "t1");
}

TEST_F(NativeAudioEngineTest, PrepareFailuresCarryTheEnginesText) {
    struct Case {
        int32_t result;
        std::string engineError;
        int32_t stateAfter; // for a prepare that succeeds
        std::string errorAfter;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {-1, "无法打开当前音频输出设备", 2, "", "AudioException: 无法打开当前音频输出设备"},
        {-1, "", 2, "", "AudioException: "},
        {0, "", 6, "音频连接中断", "AudioException: 音频连接中断"},
        {0, "", 6, "", "AudioException: 音频准备失败"},
    };
    for (const Case& c : cases) {
        standin::reset();
        engine = makeEngine();
        standin::setPrepareResult(c.result, c.engineError);
        standin::setStateAfterPrepare(c.stateAfter, c.errorAfter);
        EXPECT_EQ(outcomeOf(engine->prepareRemote("10.0.0.2", 40000, "s", "t")), c.expected);
        settle(engine->dispose());
        EXPECT_EQ(standin::documentsIssued(), standin::documentsFreed());
    }
    // The loop already disposed this engine, so TearDown gets nothing to dispose.
    engine.reset();
}

TEST_F(NativeAudioEngineTest, StopInterruptsABlockedPrepareBeforeItsStopIsQueued) {
    engine = makeEngine();
    standin::setPrepareBlocks(true);
    auto prepare = engine->prepareRemote("10.0.0.2", 40000, "s", "t");
    ASSERT_TRUE(spinUntil(standin::prepareIsBlocked));
    auto stop = engine->stop();
    EXPECT_EQ(outcomeOf(std::move(prepare)), "AudioException: ")
        << "an interrupted prepare has no engine text";
    EXPECT_EQ(outcomeOf(std::move(stop)), "none");
    const long interrupt = indexOf("qr_interrupt");
    const long returned = indexOf("qr_prepare_remote returned");
    const long stopCall = indexOf("qr_stop");
    ASSERT_GE(interrupt, 0);
    EXPECT_LT(interrupt, returned) << "the interrupt releases the blocked prepare";
    EXPECT_LT(returned, stopCall) << "the queued stop runs after the prepare step";
    EXPECT_FALSE(engine->status().taskId);
}

// State 1 keeps the engine waiting for readiness, and spin(80) lets the prepare reach that wait
// before the stop cancels it.
TEST_F(NativeAudioEngineTest, StopWhileWaitingForReadinessCancelsThePrepare) {
    engine = makeEngine();
    standin::setStateAfterPrepare(1); // stays preparing
    auto prepare = engine->prepareLocal("/copies/a.flac", "s", "t");
    spin(80);
    auto stop = engine->stop();
    EXPECT_EQ(outcomeOf(std::move(prepare)), "AudioException: 音频准备已取消");
    EXPECT_EQ(outcomeOf(std::move(stop)), "none");
}

// When the 200 ms wait ends, the engine interrupts, then calls qr_stop exactly once and clears the
// task id.
TEST_F(NativeAudioEngineTest, ReadinessTimesOutAfterStoppingTheEngine) {
    engine = makeEngine(200ms);
    standin::setStateAfterPrepare(1);
    EXPECT_EQ(outcomeOf(engine->prepareLocal("/copies/a.flac", "s", "t")),
              "AudioException: 音频准备超时");
    EXPECT_EQ(standin::callCount("qr_stop"), 1);
    EXPECT_LT(indexOf("qr_interrupt"), indexOf("qr_stop"));
    EXPECT_FALSE(engine->status().taskId);
}

// The second prepare cancels the first while it is blocked. Once the first is released it reports
// cancellation, and only the second sets the task id.
TEST_F(NativeAudioEngineTest, TwoPreparesInARowTheFirstIsCancelledAndNeverOwnsTheTask) {
    engine = makeEngine();
    standin::setPrepareBlocks(true);
    auto first = engine->prepareLocal("/copies/a.flac", "s", "t1");
    ASSERT_TRUE(spinUntil(standin::prepareIsBlocked));
    auto second = engine->prepareLocal("/copies/b.flac", "s", "t2");
    standin::setPrepareBlocks(false);
    standin::releasePrepare(0);
    EXPECT_EQ(outcomeOf(std::move(first)), "AudioException: 音频准备已取消");
    EXPECT_EQ(outcomeOf(std::move(second)), "none");
    EXPECT_EQ(engine->status().taskId, "t2");
    EXPECT_EQ(standin::prepares().size(), 2u) << "the second ran after the first left the chain";
}

TEST_F(NativeAudioEngineTest, AQueuedPrepareThatWasOvertakenNeverReachesTheEngine) {
    engine = makeEngine();
    standin::setPrepareBlocks(true);
    auto first = engine->prepareLocal("/copies/a.flac", "s", "t1");
    ASSERT_TRUE(spinUntil(standin::prepareIsBlocked));
    auto stale = engine->prepareLocal("/copies/stale.flac", "s", "t2");
    auto latest = engine->prepareLocal("/copies/c.flac", "s", "t3");
    standin::setPrepareBlocks(false);
    standin::releasePrepare(0);
    EXPECT_EQ(outcomeOf(std::move(first)), "AudioException: 音频准备已取消");
    EXPECT_EQ(outcomeOf(std::move(stale)), "AudioException: 音频准备已取消");
    EXPECT_EQ(outcomeOf(std::move(latest)), "none");
    auto prepares = standin::prepares();
    ASSERT_EQ(prepares.size(), 2u);
    EXPECT_EQ(prepares[0].pathOrAddress, "/copies/a.flac");
    EXPECT_EQ(prepares[1].pathOrAddress, "/copies/c.flac")
        << "the stale prepare must not open ports and devices";
    EXPECT_EQ(engine->status().taskId, "t3");
}

// Ports outside 1..65535 throw RangeError before anything is queued, so the earlier task id t
// stays and no new prepare is recorded.
TEST_F(NativeAudioEngineTest, PortsOutsideTheirRangeFailBeforeAnythingIsQueued) {
    engine = makeEngine();
    ASSERT_EQ(outcomeOf(engine->prepareLocal("/copies/a.flac", "s", "t")), "none");
    for (int port : {0, -1, 65536}) {
        EXPECT_EQ(outcomeOf(engine->prepareRemote("10.0.0.2", port, "s", "u")),
                  "RangeError: port: Invalid value: Not in inclusive range 1..65535: " +
                      std::to_string(port));
    }
    EXPECT_EQ(standin::prepares().size(), 1u);
    EXPECT_EQ(engine->status().taskId, "t") << "the generation did not move";
}

TEST_F(NativeAudioEngineTest, ScheduleAndOutputGoStraightToTheEngine) {
    engine = makeEngine();
    EXPECT_EQ(outcomeOfCall([&] { engine->scheduleStart(123); }), "none");
    standin::setScheduleResult(-1);
    EXPECT_EQ(outcomeOfCall([&] { engine->scheduleStart(123); }),
              "AudioException: 设备未就绪或预约开始时间已经过期");
    struct Case {
        AudioChannel channel;
        bool muted;
        double volume;
        double expectedVolume;
        int32_t expectedChannel;
    };
    const Case cases[] = {
        {AudioChannel::stereo, false, 1.7, 1.0, 0},
        {AudioChannel::left, true, -0.2, 0.0, 1},
        {AudioChannel::right, false, 0.25, 0.25, 2},
    };
    for (const Case& c : cases) {
        engine->setOutput(c.channel, c.muted, c.volume);
        auto output = standin::lastOutput();
        EXPECT_EQ(output.volume, c.expectedVolume);
        EXPECT_EQ(output.channel, c.expectedChannel);
        EXPECT_EQ(output.muted, c.muted ? 1 : 0);
    }
}

// base holds every key except state and error. An error that is empty, null or absent all mean no
// error. A null document means the engine ran out of memory. state must be an integer in 0..6, so
// "4" and 4.0 are refused. The last case has no state but still fails on UTF-8, so encoding is
// checked before any key. State 4 reads as playing.
TEST_F(NativeAudioEngineTest, StatusDocumentsAreParsedStrictly) {
    const std::string base =
        "\"audioPort\":41000,\"bufferedFrames\":5,\"playedFrames\":6,\"totalFrames\":7,"
        "\"clockOffsetMicros\":-8,\"clockRttMicros\":9,\"latencyCompensationMicros\":0,"
        "\"hardwarePositionMicros\":0,\"hardwareTimestampMicros\":0,\"hardwareClockSource\":1,"
        "\"hardwareClockValid\":true,\"hardwareRateWindows\":0,\"hardwareRatePpm\":1.5,"
        "\"outputUnderruns\":0,\"outputSampleRate\":48000,\"callbackFrames\":240,"
        "\"phaseErrorMicros\":0,\"driftPpm\":-3";
    struct Case {
        std::optional<std::string> document;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"{\"state\":4," + base + ",\"error\":\"\"}", "none"},
        {"{\"state\":4," + base + ",\"error\":null}", "none"},
        {"{\"state\":4," + base + "}", "none"},
        {std::nullopt, "AudioException: 原生音频内存不足"},
        {"{\"state\":7," + base + "}",
         "RangeError: state: Invalid value: Not in inclusive range 0..6: 7"},
        {"{\"state\":-1," + base + "}",
         "RangeError: state: Invalid value: Not in inclusive range 0..6: -1"},
        {"{" + base + "}", "TypeError: key \"state\" is missing or not an integer"},
        {"{\"state\":\"4\"," + base + "}", "TypeError: key \"state\" is missing or not an integer"},
        {"{\"state\":4.0," + base + "}", "TypeError: key \"state\" is missing or not an integer"},
        {"{\"state\":4," + base + ",\"error\":3}",
         "TypeError: key \"error\" is missing or not a text"},
        {"{\"state\":4,\"bufferedFrames\":null}",
         "TypeError: key \"bufferedFrames\" is missing or not an integer"},
        {"{\"state\":4,\"bufferedFrames\":18446744073709551615}",
         "TypeError: key \"bufferedFrames\" is missing or not a 64-bit integer"},
        {"[1,2]", "TypeError: engine document is not a JSON object"},
        {"{\"state\":", "FormatException: engine document is not valid JSON"},
        {"{\"error\":\"\xff\"}", "FormatException: engine document is not valid UTF-8"},
    };
    engine = makeEngine();
    for (const Case& c : cases) {
        // The next qr_status call returns this document, and nullopt stands for a null pointer.
        standin::queueDocument("qr_status", c.document);
        AudioStatus status;
        EXPECT_EQ(outcomeOfCall([&] { status = engine->status(); }), c.expected)
            << c.document.value_or("null");
        if (c.expected == "none") {
            EXPECT_EQ(status.state, AudioState::playing);
            EXPECT_EQ(status.audioPort, 41000);
            EXPECT_EQ(status.clockOffsetMicros, -8);
            EXPECT_EQ(status.hardwareRatePpm, 1.5);
            EXPECT_EQ(status.driftPpm, -3.0) << "a double key may hold an integer";
            EXPECT_TRUE(status.hardwareClockValid);
            EXPECT_FALSE(status.error);
        }
    }
}

// Statuses are polled only while statusRead has a receiver. No reads happen for 350 ms before the
// connect, and the count stops growing after the disconnect.
TEST_F(NativeAudioEngineTest, StatusesAreReadOnlyWhileSomeoneListens) {
    engine = makeEngine();
    spin(350);
    EXPECT_EQ(standin::callCount("qr_status"), 0) << "nobody listens, nothing is read";
    int received = 0;
    auto connection = QObject::connect(engine.get(), &NativeAudioEngine::statusRead,
                                       [&](const AudioStatus&) { ++received; });
    ASSERT_TRUE(spinUntil([&] { return received >= 3; }));
    QObject::disconnect(connection);
    const int reads = standin::callCount("qr_status");
    spin(250);
    EXPECT_EQ(standin::callCount("qr_status"), reads);
}

// The null and broken documents both fail inside the timer without escaping it, so at least three
// reads happen before the first status arrives.
TEST_F(NativeAudioEngineTest, AFailedReadInTheTimerDoesNotEscapeAndTheNextTickReadsAgain) {
    engine = makeEngine();
    standin::queueDocument("qr_status", std::nullopt);
    standin::queueDocument("qr_status", "{\"state\":\"broken\"}");
    int received = 0;
    QObject::connect(engine.get(), &NativeAudioEngine::statusRead,
                     [&](const AudioStatus&) { ++received; });
    ASSERT_TRUE(spinUntil([&] { return received >= 1; }));
    EXPECT_GE(standin::callCount("qr_status"), 3);
}

// Dispose interrupts the blocked prepare before destroying the engine and emits statusesClosed. A
// second dispose completes without destroying again. After that, synchronous calls throw
// StateError and asynchronous ones complete with it.
TEST_F(NativeAudioEngineTest, DisposeDestroysOnceClosesTheStreamAndRefusesEverythingElse) {
    engine = makeEngine();
    int received = 0;
    bool closed = false;
    QObject::connect(engine.get(), &NativeAudioEngine::statusRead,
                     [&](const AudioStatus&) { ++received; });
    QObject::connect(engine.get(), &NativeAudioEngine::statusesClosed, [&] { closed = true; });
    standin::setPrepareBlocks(true);
    auto prepare = engine->prepareLocal("/copies/a.flac", "s", "t");
    ASSERT_TRUE(spinUntil(standin::prepareIsBlocked));
    auto dispose = engine->dispose();
    EXPECT_EQ(outcomeOf(std::move(prepare)), "AudioException: ");
    EXPECT_EQ(outcomeOf(std::move(dispose)), "none");
    EXPECT_TRUE(closed);
    EXPECT_LT(indexOf("qr_interrupt"), indexOf("qr_destroy"));
    EXPECT_EQ(outcomeOf(engine->dispose()), "none");
    EXPECT_EQ(standin::callCount("qr_destroy"), 1) << "the second dispose destroys nothing";
    const int before = received;
    spin(250);
    EXPECT_EQ(received, before) << "no statuses after dispose";
    const std::string disposed = "StateError: Audio engine has been disposed";
    EXPECT_EQ(outcomeOfCall([&] { engine->status(); }), disposed);
    EXPECT_EQ(outcomeOfCall([&] { engine->scheduleStart(1); }), disposed);
    EXPECT_EQ(outcomeOfCall([&] { engine->setOutput(AudioChannel::stereo, false, 1); }), disposed);
    EXPECT_EQ(outcomeOf(engine->prepareLocal("/a", "s", "t")), disposed);
    EXPECT_EQ(outcomeOf(engine->prepareRemote("10.0.0.2", 1, "s", "t")), disposed);
    EXPECT_EQ(outcomeOf(engine->stop()), disposed);
}

} // namespace
} // namespace quorel::audio::test
