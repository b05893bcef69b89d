// The whole stack on a real sound server: two headless devices on the real engine, each in a
// network namespace of its own, form a group and play a two-track click queue into one null
// sink of a private server, PulseAudio and PipeWire alike. The sink's monitor hears every click
// of both tracks from both devices. Root only (the namespaces); skips otherwise.

#include "click_track.h"
#include "monitor_recorder.h"
#include "peer/click_pair.h"
#include "sound_server.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>

namespace quorel::test {

// The server's name where a test's parameter is printed.
void PrintTo(SoundServerKind kind, std::ostream* out) {
    *out << soundServerName(kind);
}

namespace {

using std::chrono::milliseconds;

constexpr uint64_t kTrackFrames = 3 * 48000;

class SoundServerGroup : public ::testing::TestWithParam<SoundServerKind> {
protected:
    void SetUp() override {
        for (const char* tool : {"parec", "flac"}) {
            if (!haveProgram(tool)) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        bridge_ = std::make_unique<NamespaceBridge>(2);
        if (!bridge_->ok()) {
            GTEST_SKIP() << bridge_->why();
        }
        server_ = std::make_unique<PrivateSoundServer>(GetParam(), dir_.path() / "server");
        if (!server_->ready()) {
            const std::string why = server_->failure();
            server_.reset();
            GTEST_SKIP() << "the sound server could not start here: " << why;
        }
        for (const char* name : {"one.flac", "two.flac"}) {
            tracks_.push_back(dir_.file(name));
            ASSERT_TRUE(writeClickTrack(tracks_.back(), kTrackFrames));
        }
    }

    void TearDown() override {
        server_.reset();
        bridge_.reset();
    }

    TempDir dir_;
    std::unique_ptr<NamespaceBridge> bridge_;
    std::unique_ptr<PrivateSoundServer> server_;
    std::vector<std::string> tracks_;
};

// Both devices end the queue with the master's "播放列表已完成", and every click of both tracks
// is heard twice, the copies no more than 100 us apart: each device's start at the program's
// own lead (1.5 s), on a sink idle before the queue and held between its tracks, its presentation
// time and its drift control, through the session's preparation and common start. A stall of the
// machine longer than the server's queue costs audio (a logged underrun), which is not the devices'
// doing: the queue is then played again, three times at most, and a skip says when no play ran
// without one; so is a queue whose recording jumped (the recorder lost part of the monitor's
// audio, which moves both devices' later clicks alike). On PipeWire the devices play on streams of
// their own, whose stalls no server log sees and which this test cannot count in the devices'
// processes: a stall there fails the play.
TEST_P(SoundServerGroup, TwoDevicesPlayAClickQueueThatTheSinkHearsTwiceInStep) {
    ClickPair pair(QUOREL_SESSION_PEER, QUOREL_AUDIO_SO, *bridge_);
    std::string why;
    ASSERT_TRUE(pair.form(why)) << why;
    const size_t clicks = 2 * clicksInTrack(kTrackFrames);
    std::string notJudged;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const int underrunsBefore = server_->underruns();
        MonitorRecorder recorder(*server_, dir_.file("monitor.raw"));
        ASSERT_TRUE(recorder.running());
        ASSERT_TRUE(pair.playQueue(tracks_, milliseconds(40000))) << pair.ending();
        const HeardClicks heard = recorder.stopWhenHeard(clicks * 2, 5000);
        const int underruns = server_->underruns() - underrunsBefore;
        std::string prepared;
        for (double ms : pair.preparedMs()) {
            prepared += (prepared.empty() ? "" : " and ") + std::to_string(std::lround(ms)) + " ms";
        }
        std::printf(
            "%s: queue %d: %zu of %zu clicks heard twice, median %.1f us, worst %.1f us, "
            "%d underruns, %zu recording jumps; the tracks prepared in %s, each then started 1.5 s "
            "on\n",
            server_->name(), attempt, heard.separationsUs.size(), clicks, heard.medianUs(),
            heard.worstUs(), underruns, heard.recordingJumps, prepared.c_str());
        if (underruns > 0 || heard.recordingJumps > 0) {
            notJudged += (notJudged.empty() ? "" : ", ") + std::to_string(underruns) + "/" +
                         std::to_string(heard.recordingJumps);
            continue;
        }
        EXPECT_EQ(heard.separationsUs.size(), clicks) << heard.copies.size() << " copies heard";
        EXPECT_LE(heard.worstUs(), 100.0);
        return;
    }
    GTEST_SKIP() << "not judged, every queue underran or its recording jumped (" << notJudged
                 << " underruns/jumps)";
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundServerGroup,
                         ::testing::Values(SoundServerKind::PulseAudio, SoundServerKind::PipeWire),
                         [](const ::testing::TestParamInfo<SoundServerKind>& info) {
                             return std::string(soundServerName(info.param));
                         });

} // namespace
} // namespace quorel::test
