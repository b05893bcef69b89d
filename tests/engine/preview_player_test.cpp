// The preview player through its C interface, on miniaudio's null back-end (a device clocked in
// real time) so that no sound card is needed.
#include "preview_player.h"
#include "preview_test_hooks.h"
#include "quorel_audio.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

using namespace quorel::test;
using quorel::engine::PreviewPlayer;

namespace {

// Parsed status document. state stays -1 when sscanf matches nothing, and error holds either the
// text between the quotes or the word null, so tests can compare it with a literal.
struct PreviewStatus {
    int state = -1;
    uint64_t positionMs = 0;
    uint64_t durationMs = 0;
    std::string error; // "null" when the document says null
};

// Copies the C string from qr_preview_status and then releases it with qr_free, so the caller
// never holds the player's memory. A null return is recorded as a test failure and becomes an
// empty string.
std::string statusText(QrPreviewPlayer* player) {
    char* doc = qr_preview_status(player);
    EXPECT_NE(doc, nullptr);
    const std::string text = doc != nullptr ? doc : "";
    qr_free(doc);
    return text;
}

PreviewStatus status(QrPreviewPlayer* player) {
    const std::string text = statusText(player);
    // {"state":n,"positionMs":n,"durationMs":n,"error":null|"..."}, keys in this order.
    PreviewStatus s;
    unsigned long long position = 0;
    unsigned long long duration = 0;
    int consumed = 0;
    // The %n directive is not counted as a conversion, so a fully matched prefix returns 3 and
    // sets consumed to the offset just past the error key.
    const int fields = std::sscanf(
        text.c_str(), "{\"state\":%d,\"positionMs\":%llu,\"durationMs\":%llu,\"error\":%n",
        &s.state, &position, &duration, &consumed);
    const std::string rest = fields == 3 ? text.substr(static_cast<size_t>(consumed)) : "";
    // consumed > 0 rules out the case where the three numbers matched but the error key did not,
    // because %n is never reached then. The rest must be exactly null} or a quoted string closed
    // by "}.
    const bool shaped =
        consumed > 0 && (rest == "null}" || (rest.size() >= 3 && rest.front() == '"' &&
                                             rest.compare(rest.size() - 2, 2, "\"}") == 0));
    EXPECT_TRUE(shaped) << text;
    s.positionMs = position;
    s.durationMs = duration;
    // Strips the leading quote and the trailing "} without unescaping anything. For example, a
    // rest of "x"} has size 4, and substr(1, 1) gives x.
    s.error = rest == "null}" ? "null" : rest.size() >= 3 ? rest.substr(1, rest.size() - 3) : "";
    return s;
}

// done is tested before the deadline, so a condition that turns true just as the limit passes
// still counts. Between checks the loop sleeps 5 ms.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Reinterprets the opaque handle as the engine's PreviewPlayer, so tests can read and set its
// atomics directly. Every use depends on qr_preview_create returning a pointer to a PreviewPlayer.
PreviewPlayer& inner(QrPreviewPlayer* player) {
    return *reinterpret_cast<PreviewPlayer*>(player);
}

class Preview : public ::testing::Test {
protected:
    // The null-output switch is set before create, so the player never opens a real sound device.
    // A null handle fails SetUp fatally, and the test body does not run.
    void SetUp() override {
        quorel::engine::setPreviewNullOutputForTests(true);
        player = qr_preview_create();
        ASSERT_NE(player, nullptr);
    }
    void TearDown() override { qr_preview_destroy(player); }

    // Writes a 16-bit, stereo, 48 kHz sine file of the given length into the fixture's temp
    // folder. At 48 frames per millisecond, 4800 frames make 100 ms.
    std::string wav(const std::string& name, uint64_t frames) {
        const std::string path = dir.file(name);
        writeWav16(path, 48000, 2, sineTone(48000, 2, frames));
        return path;
    }
    // The generation the next command carries, without superseding anything.
    int64_t current() { return static_cast<int64_t>(inner(player).generation.load()); }

    TempDir dir;
    QrPreviewPlayer* player = nullptr;
};

// The error text the player reports when play or seek is called with no file open, as the tests
// below check.
constexpr const char* kNothingOpen = "请先选择要预览的音频";

TEST_F(Preview, NewPlayerReportsIdle) {
    EXPECT_EQ(statusText(player), "{\"state\":0,\"positionMs\":0,\"durationMs\":0,\"error\":null}");
    // Destroying a null handle must simply return.
    qr_preview_destroy(nullptr);
}

// A command that fails returns -1, sets state 5 and stores the error text. A later stop clears
// both, back to the exact idle document with error null.
TEST_F(Preview, CommandsBeforeOpenFail) {
    EXPECT_EQ(qr_preview_play(player, current()), -1);
    PreviewStatus s = status(player);
    EXPECT_EQ(s.state, 5);
    EXPECT_EQ(s.error, kNothingOpen);
    qr_preview_stop(player);
    EXPECT_EQ(qr_preview_seek(player, 1000, current()), -1);
    EXPECT_EQ(status(player).error, kNothingOpen);
    qr_preview_stop(player);
    EXPECT_EQ(statusText(player), "{\"state\":0,\"positionMs\":0,\"durationMs\":0,\"error\":null}");
}

// Every rejected open returns -1, reports state 5 with zero duration and leaves no file open, so a
// following play reports the nothing-open text instead. The first five cases are a null path and
// names that are not valid UTF-8 (stray bytes, overlong form, surrogate, cut sequence). The last
// three are paths that cannot be previewed: a missing file, a text file and a folder.
TEST_F(Preview, UnusablePathsFailAndLeaveNothingOpen) {
    const std::string text = dir.file("notes.txt");
    writeBytes(text, std::vector<unsigned char>(4000, 'x'));
    const struct {
        std::string path;
        bool null;
        const char* error;
    } cases[] = {
        {"", true, "音频文件路径无效"},
        {dir.file("bad\xff\xfe.wav"), false, "音频文件路径无效"},
        {dir.file("overlong\xc0\xaf.wav"), false, "音频文件路径无效"},
        {dir.file("surrogate\xed\xa0\x80.wav"), false, "音频文件路径无效"},
        {dir.file("cut\xe4\xb8"), false, "音频文件路径无效"},
        {dir.file("missing.wav"), false, "无法预览此音频，请检查文件或先生成播放副本"},
        {text, false, "无法预览此音频，请检查文件或先生成播放副本"},
        {dir.path().string(), false, "无法预览此音频，请检查文件或先生成播放副本"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(qr_preview_open(player, c.null ? nullptr : c.path.c_str()), -1);
        const PreviewStatus s = status(player);
        EXPECT_EQ(s.state, 5);
        EXPECT_EQ(s.error, c.error);
        EXPECT_EQ(s.durationMs, 0u);
        EXPECT_EQ(qr_preview_play(player, current()), -1);
        EXPECT_EQ(status(player).error, kNothingOpen);
    }
    // A later open may succeed, and clears the failure; Chinese names are valid UTF-8.
    EXPECT_EQ(qr_preview_open(player, wav("预览 试听.wav", 4800).c_str()), 0);
    const PreviewStatus s = status(player);
    // A successful open leaves the player in state 2 until play is called.
    EXPECT_EQ(s.state, 2);
    EXPECT_EQ(s.error, "null");
    EXPECT_EQ(s.durationMs, 100u);
}

// Milliseconds come from frames by integer division by 48. So 100 frames report 2 ms rather than
// 2.08, and a 1000 ms seek sets positionFrames to exactly 48000.
TEST_F(Preview, DurationAndPositionTruncateToMilliseconds) {
    ASSERT_EQ(qr_preview_open(player, wav("short.wav", 100).c_str()), 0);
    EXPECT_EQ(status(player).durationMs, 2u); // 100 / 48

    ASSERT_EQ(qr_preview_open(player, wav("long.wav", 48000 * 3).c_str()), 0);
    PreviewStatus s = status(player);
    EXPECT_EQ(s.state, 2);
    EXPECT_EQ(s.positionMs, 0u);
    EXPECT_EQ(s.durationMs, 3000u);
    ASSERT_EQ(qr_preview_seek(player, 1000, current()), 0);
    EXPECT_EQ(inner(player).positionFrames.load(), 48000);
    EXPECT_EQ(status(player).positionMs, 1000u);
}

// A seek keeps state 2 unless it lands on the 2000 ms end, which gives state 4; the last case
// shows that a seek back inside the file returns to 2. Negative values, down to INT64_MIN, clamp
// to 0, and large ones, up to INT64_MAX, clamp to 2000.
TEST_F(Preview, SeeksAreClampedToTheFile) {
    ASSERT_EQ(qr_preview_open(player, wav("tone.wav", 48000 * 2).c_str()), 0);
    const struct {
        int64_t ms;
        int state;
        uint64_t positionMs;
    } cases[] = {
        {1500, 2, 1500}, {-5000, 2, 0},         {std::numeric_limits<int64_t>::min(), 2, 0},
        {2000, 4, 2000}, {10'000'000, 4, 2000}, {std::numeric_limits<int64_t>::max(), 4, 2000},
        {500, 2, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(qr_preview_seek(player, c.ms, current()), 0);
        const PreviewStatus s = status(player);
        EXPECT_EQ(s.state, c.state);
        EXPECT_EQ(s.positionMs, c.positionMs);
        EXPECT_EQ(s.error, "null");
    }
}

// Playback on the null device runs in real time, so positions grow with wall time. Play while
// already playing returns 0, pause freezes the position, and a seek while playing keeps state 3
// from the target onward.
TEST_F(Preview, PlaysPausesAndSeeksWhilePlaying) {
    ASSERT_EQ(qr_preview_open(player, wav("tone.wav", 48000 * 5).c_str()), 0);
    ASSERT_EQ(qr_preview_play(player, current()), 0);
    EXPECT_EQ(status(player).state, 3);
    EXPECT_EQ(qr_preview_play(player, current()), 0); // already playing
    ASSERT_TRUE(
        waitUntil([&] { return status(player).positionMs >= 100; }, std::chrono::seconds(3)));

    qr_preview_pause(player);
    PreviewStatus paused = status(player);
    EXPECT_EQ(paused.state, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(status(player).positionMs, paused.positionMs);

    ASSERT_EQ(qr_preview_play(player, current()), 0);
    ASSERT_EQ(qr_preview_seek(player, 3000, current()), 0);
    PreviewStatus s = status(player);
    EXPECT_EQ(s.state, 3); // resumed at the target
    EXPECT_GE(s.positionMs, 3000u);
    ASSERT_TRUE(
        waitUntil([&] { return status(player).positionMs > 3050; }, std::chrono::seconds(3)));

    // A seek to the end while playing completes there and does not resume.
    ASSERT_EQ(qr_preview_seek(player, 60'000, current()), 0);
    s = status(player);
    EXPECT_EQ(s.state, 4);
    EXPECT_EQ(s.positionMs, 5000u);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(status(player).state, 4);
}

// 14400 frames make 300 ms. After completion, play restarts below 300 ms and completes again at
// exactly 300.
TEST_F(Preview, PlayAfterTheEndStartsAgain) {
    ASSERT_EQ(qr_preview_open(player, wav("short.wav", 48000 * 3 / 10).c_str()), 0);
    ASSERT_EQ(qr_preview_play(player, current()), 0);
    ASSERT_TRUE(waitUntil([&] { return status(player).state == 4; }, std::chrono::seconds(5)));
    EXPECT_EQ(status(player).positionMs, 300u);

    ASSERT_EQ(qr_preview_play(player, current()), 0);
    const PreviewStatus s = status(player);
    EXPECT_EQ(s.state, 3);
    EXPECT_LT(s.positionMs, 300u);
    ASSERT_TRUE(waitUntil([&] { return status(player).state == 4; }, std::chrono::seconds(5)));
    EXPECT_EQ(status(player).positionMs, 300u);
}

// A command carrying a generation older than the current one returns 1 and leaves state and
// position unchanged. qr_preview_interrupt raises the generation by one and returns the new value.
TEST_F(Preview, StaleGenerationsChangeNothing) {
    ASSERT_EQ(qr_preview_open(player, wav("tone.wav", 48000 * 2).c_str()), 0);
    const int64_t old = current();
    const int64_t fresh = qr_preview_interrupt(player);
    EXPECT_EQ(fresh, old + 1);
    EXPECT_EQ(qr_preview_play(player, old), 1);
    EXPECT_EQ(qr_preview_seek(player, 700, old), 1);
    PreviewStatus s = status(player);
    EXPECT_EQ(s.state, 2);
    EXPECT_EQ(s.positionMs, 0u);

    ASSERT_EQ(qr_preview_play(player, fresh), 0);
    EXPECT_EQ(status(player).state, 3);
    // An interrupt while playing silences the output: the position stops moving.
    qr_preview_interrupt(player);
    // After a 40 ms grace period the position is sampled, and it must stay the same over the next
    // 80 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    const uint64_t heldAt = status(player).positionMs;
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(status(player).positionMs, heldAt);
}

// The interrupt comes from another thread while the open is under way, at the point where the
// decoder is open and the device not yet: a thread racing the open could miss it altogether on a
// loaded machine, so the open's own test hook lets the interrupt in there and waits for it.
TEST_F(Preview, InterruptDuringOpenSupersedesIt) {
    const std::string path = wav("tone.wav", 48000);
    struct Interrupt {
        QrPreviewPlayer* player;
        int64_t generation = 0;
    } interrupt{player};
    // The hook runs on the thread doing the open. Starting and joining a second thread there makes
    // the interrupt arrive from another thread while the open is held at that point.
    quorel::engine::setPreviewOpenHookForTests(
        [](void* user) {
            auto* request = static_cast<Interrupt*>(user);
            std::thread other(
                [request] { request->generation = qr_preview_interrupt(request->player); });
            other.join();
        },
        &interrupt);
    const int32_t result = qr_preview_open(player, path.c_str());
    quorel::engine::setPreviewOpenHookForTests(nullptr, nullptr);
    EXPECT_GT(interrupt.generation, 0);
    // A superseded open returns 1, like a stale command. It leaves the player idle with error null
    // rather than failed, and with zero duration.
    EXPECT_EQ(result, 1);
    const PreviewStatus s = status(player);
    EXPECT_EQ(s.state, 0);
    EXPECT_EQ(s.durationMs, 0u);
    EXPECT_EQ(s.error, "null");
    // Nothing stayed open: the next command, with the current generation, finds no file.
    EXPECT_EQ(qr_preview_play(player, current()), -1);
    EXPECT_EQ(status(player).error, kNothingOpen);
}

// NaN stores 0, and infinities clamp to the ends of the 0 to 1 range. Stored values are compared
// as float, and 0.25 converts exactly.
TEST_F(Preview, VolumeIsClamped) {
    const struct {
        double in;
        float stored;
    } cases[] = {
        {1.5, 1.0f},
        {-0.2, 0.0f},
        {0.25, 0.25f},
        {std::nan(""), 0.0f},
        {std::numeric_limits<double>::infinity(), 1.0f},
        {-std::numeric_limits<double>::infinity(), 0.0f},
        {1.0, 1.0f},
    };
    for (const auto& c : cases) {
        qr_preview_volume(player, c.in);
        EXPECT_EQ(inner(player).volume.load(), c.stored) << c.in;
    }
}

// Calls renderPreview directly on a ring holding 300 stereo frames, with playGeneration equal to
// generation and state playing. This makes the output callback's effect visible without a device.
// Volume 0.5 halves each sample: 0.5 becomes 0.25, and -0.25 becomes -0.125.
TEST_F(Preview, RenderScalesTheRingAndFallsSilentOnInterrupt) {
    PreviewPlayer& p = inner(player);
    for (uint64_t i = 0; i < 300; ++i) {
        p.ring[2 * i] = 0.5f;
        p.ring[2 * i + 1] = -0.25f;
    }
    p.writtenFrames.store(300);
    p.playGeneration.store(p.generation.load());
    p.state.store(quorel::engine::kPreviewPlaying);
    qr_preview_volume(player, 0.5);

    std::vector<float> out(2 * 256, 1.0f);
    quorel::engine::renderPreview(p, out.data(), 256);
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[511], -0.125f);
    EXPECT_EQ(p.readFrames.load(), 256u);
    EXPECT_EQ(p.positionFrames.load(), 256);

    // Fewer frames waiting than asked: the rest is silence; at the end of the file, completed.
    p.decodeEnded.store(true);
    quorel::engine::renderPreview(p, out.data(), 256);
    // Only 44 frames remain (300 - 256), so frame 43 still carries sound and frame 44 is the first
    // silent one. With decodeEnded set, running dry moves the state to completed.
    EXPECT_EQ(out[2 * 43], 0.25f);
    EXPECT_EQ(out[2 * 44], 0.0f);
    EXPECT_EQ(p.readFrames.load(), 300u);
    EXPECT_EQ(p.state.load(), quorel::engine::kPreviewCompleted);

    // After an interrupt nothing is consumed and the buffer is silent.
    p.writtenFrames.store(600);
    p.state.store(quorel::engine::kPreviewPlaying);
    // The interrupt leaves playGeneration behind the current generation. With that, render outputs
    // silence and reads nothing, even though frames are waiting and the state says playing.
    qr_preview_interrupt(player);
    std::fill(out.begin(), out.end(), 1.0f);
    quorel::engine::renderPreview(p, out.data(), 256);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(p.readFrames.load(), 300u);
    // Returns the hand-set state to idle before TearDown destroys the player.
    p.state.store(quorel::engine::kPreviewIdle);
}

// A poller reads the status and sets the volume every millisecond from a second thread while the
// main thread runs open, play, seek, pause and stop three times. The final open and play leave the
// player playing for TearDown.
TEST_F(Preview, StatusAndVolumeFromOtherThreadsWhileCommandsRun) {
    const std::string path = wav("tone.wav", 48000 * 2);
    std::atomic<bool> running{true};
    std::thread poller([&] {
        while (running.load()) {
            status(player);
            qr_preview_volume(player, 0.7);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(qr_preview_open(player, path.c_str()), 0);
        ASSERT_EQ(qr_preview_play(player, current()), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(qr_preview_seek(player, 1000 + 200 * round, current()), 0);
        qr_preview_pause(player);
        qr_preview_stop(player);
    }
    ASSERT_EQ(qr_preview_open(player, path.c_str()), 0);
    ASSERT_EQ(qr_preview_play(player, current()), 0);
    running.store(false);
    poller.join();
    // Destroying a playing player stops and frees it (TearDown).
}

} // namespace
