#include "quorel_audio/native_audio_session_port.h"
#include "quorel_platform.h"
#include "quorel_toolkit/binary_messenger.h"
#include "standin_fixture.h"

#include <gtest/gtest.h>

namespace quorel::audio::test {
namespace {

using namespace std::chrono_literals;

// Records the bracket around each preparation; `beginDelay` keeps the begin call pending.
class RecordingPreparation : public NativeOutputPreparation {
public:
    // Logs "begin", then sleeps for beginDelay if it is positive, so a stop issued meanwhile can
    // overtake the preparation before the engine is called; it always returns no token.
    QCoro::Task<std::optional<int64_t>> beginNativeOutputPreparation() override {
        log.push_back("begin");
        if (beginDelay.count() > 0) {
            QCoro::Task<void> waiting = QCoro::sleepFor(beginDelay);
            co_await waiting;
        }
        co_return std::nullopt;
    }
    QCoro::Task<void> endNativeOutputPreparation(std::optional<int64_t> token,
                                                 bool success) override {
        // Each end appends "end true" or "end false", plus " token" only when begin produced one,
        // so these tests never see that suffix.
        log.push_back(std::string("end ") + (success ? "true" : "false") + (token ? " token" : ""));
        co_return;
    }
    std::vector<std::string> log;
    // Zero means begin finishes without suspending.
    std::chrono::milliseconds beginDelay{0};
};

class NativeAudioSessionPortTest : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        // platform is declared before port, so it is built first and outlives the port, which is
        // reset explicitly in TearDown anyway.
        port = std::make_unique<NativeAudioSessionPort>(
            std::make_unique<NativeAudioEngine>(library()), platform);
    }
    void TearDown() override {
        settle(port->dispose());
        port.reset();
        StandinTest::TearDown();
    }
    RecordingPreparation platform;
    std::unique_ptr<NativeAudioSessionPort> port;
};

TEST_F(NativeAudioSessionPortTest, PrepareMasterReturnsThePortAndLengthOfThePreparedCopy) {
    standin::setAudioPort(41234);
    standin::setTotalFrames(480000);
    auto preparing =
        port->prepareMaster(PlayableTrack("i", "t", "/copies/a.flac", 10000, true), "s", "t1");
    AudioPreparation preparation = settle(preparing);
    EXPECT_EQ(preparation.audioPort, 41234);
    EXPECT_EQ(preparation.totalFrames, 480000);
    // The engine receives the track's prepared copy path, "/copies/a.flac", as its path.
    EXPECT_EQ(standin::prepares().at(0).pathOrAddress, "/copies/a.flac");
    EXPECT_EQ(platform.log, (std::vector<std::string>{"begin", "end true"}));
}

TEST_F(NativeAudioSessionPortTest, EngineFailuresPassThroughAfterTheBracketEndsWithFalse) {
    // A result of -1 with a text makes the engine call fail; the AudioException carries that text
    // verbatim, and the bracket still closes with false.
    standin::setPrepareResult(-1, "无法完成局域网时钟校准");
    EXPECT_EQ(outcomeOf(port->prepareFollower("10.0.0.2", 40000, "s", "t")),
              "AudioException: 无法完成局域网时钟校准");
    EXPECT_EQ(platform.log, (std::vector<std::string>{"begin", "end false"}));
}

TEST_F(NativeAudioSessionPortTest, StopWhileWaitingForReadinessCancelsThePreparation) {
    standin::setStateAfterPrepare(1);
    auto preparing = port->prepareFollower("10.0.0.2", 40000, "s", "t");
    spin(60);
    auto stopping = port->stop();
    // Cancelled during the readiness wait, the prepare fails with AudioException, whereas a
    // prepare overtaken before the engine call (next test) fails with StateError.
    EXPECT_EQ(outcomeOf(std::move(preparing)), "AudioException: 音频准备已取消");
    EXPECT_EQ(outcomeOf(std::move(stopping)), "none");
    EXPECT_EQ(platform.log, (std::vector<std::string>{"begin", "end false"}));
}

TEST_F(NativeAudioSessionPortTest, APreparationOvertakenBeforeTheEngineCallNeverReachesIt) {
    // The 80 ms delay keeps begin pending, so stop() lands before the engine call and prepares()
    // stays empty.
    platform.beginDelay = 80ms;
    auto preparing = port->prepareFollower("10.0.0.2", 40000, "s", "t");
    auto stopping = port->stop();
    EXPECT_EQ(outcomeOf(std::move(preparing)), "StateError: 音频准备已取消");
    EXPECT_EQ(outcomeOf(std::move(stopping)), "none");
    EXPECT_TRUE(standin::prepares().empty());
    EXPECT_EQ(platform.log, (std::vector<std::string>{"begin", "end false"}));
}

// Reads start as soon as a listener connects, even with no task. They are forwarded only while a
// prepared task exists, and after stop() forwarding ends again.
TEST_F(NativeAudioSessionPortTest, OnlyStatusesOfAPreparedTaskReachListeners) {
    std::vector<PlaybackAudioStatus> seen;
    QObject::connect(port.get(), &AudioSessionPort::statusRead,
                     [&](const PlaybackAudioStatus& status) { seen.push_back(status); });
    spin(250);
    EXPECT_TRUE(seen.empty()) << "no task is prepared";
    EXPECT_GT(standin::callCount("qr_status"), 0) << "the engine is read while someone listens";
    standin::setTotalFrames(96000);
    auto preparing = port->prepareFollower("10.0.0.2", 40000, "s", "t9");
    EXPECT_EQ(outcomeOf(std::move(preparing)), "none");
    ASSERT_TRUE(spinUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen.back().taskId, "t9");
    EXPECT_EQ(seen.back().state, PlaybackAudioState::ready);
    EXPECT_EQ(seen.back().totalFrames, 96000);
    auto stopping = port->stop();
    EXPECT_EQ(outcomeOf(std::move(stopping)), "none");
    seen.clear();
    spin(250);
    EXPECT_TRUE(seen.empty()) << "after stop no task is prepared";
}

TEST_F(NativeAudioSessionPortTest, AListenerLeavingByItsConnectionEndsTheReads) {
    QObject listener;
    const QMetaObject::Connection listening = QObject::connect(
        port.get(), &AudioSessionPort::statusRead, &listener, [](const PlaybackAudioStatus&) {});
    // Waits until polling has really started, so the later count shows that it stopped rather than
    // that it never began.
    ASSERT_TRUE(spinUntil([] { return standin::callCount("qr_status") > 0; }));
    // The session leaves this way at shutdown; the port must not ask Qt who still listens while
    // Qt holds its own lock.
    EXPECT_TRUE(QObject::disconnect(listening));
    // The 150 ms spin lets any read already in flight finish before the baseline count is taken.
    spin(150);
    const int reads = standin::callCount("qr_status");
    spin(250);
    EXPECT_EQ(standin::callCount("qr_status"), reads) << "nobody listens any more";
}

TEST_F(NativeAudioSessionPortTest, NobodyListeningMeansNoReads) {
    spin(250);
    EXPECT_EQ(standin::callCount("qr_status"), 0);
}

TEST_F(NativeAudioSessionPortTest, SessionChannelsMapByName) {
    // Each channel maps to its engine integer, and muted=true is sent as 1.
    const std::pair<quorel::AudioChannel, int32_t> cases[] = {
        {quorel::AudioChannel::stereo, 0},
        {quorel::AudioChannel::left, 1},
        {quorel::AudioChannel::right, 2},
    };
    for (auto [channel, expected] : cases) {
        port->setOutput(channel, true, 0.5);
        EXPECT_EQ(standin::lastOutput().channel, expected);
        EXPECT_EQ(standin::lastOutput().muted, 1);
    }
    // With a -1 schedule result, scheduleStart throws synchronously, so outcomeOfCall captures it
    // from a plain call.
    standin::setScheduleResult(-1);
    EXPECT_EQ(outcomeOfCall([&] { port->scheduleStart(5); }),
              "AudioException: 设备未就绪或预约开始时间已经过期");
}

TEST_F(NativeAudioSessionPortTest, AfterDisposeEveryEngineOperationFails) {
    // After dispose, both prepare and stop are refused with the same StateError text.
    EXPECT_EQ(outcomeOf(port->dispose()), "none");
    EXPECT_EQ(outcomeOf(port->prepareFollower("10.0.0.2", 40000, "s", "t")),
              "StateError: Audio engine has been disposed");
    EXPECT_EQ(outcomeOf(port->stop()), "StateError: Audio engine has been disposed");
}

} // namespace
} // namespace quorel::audio::test

namespace quorel::audio::test {
namespace {

// The port over the real platform client, whose bracket calls are answered without the plug-in.
TEST_F(StandinTest, ThePortPreparesThroughThePlatformClient) {
    // The bus supplies the messenger through which the real platform client answers the bracket
    // calls.
    quorel::toolkit::MessageBus bus;
    quorel::QuorelPlatform platform(bus.appMessenger());
    // The port is declared after platform, so it is destroyed first; its dispose is settled at the
    // end of the test body.
    NativeAudioSessionPort port(std::make_unique<NativeAudioEngine>(library()), platform);
    standin::setAudioPort(40999);
    auto preparing =
        port.prepareMaster(PlayableTrack("i", "t", "/copies/a.flac", 1000, true), "s", "t");
    EXPECT_EQ(settle(preparing).audioPort, 40999);
    EXPECT_EQ(outcomeOf(port.dispose()), "none");
}

} // namespace
} // namespace quorel::audio::test
