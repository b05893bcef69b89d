#include "quorel_audio/native_media.h"
#include "standin_fixture.h"

#include <gtest/gtest.h>

namespace quorel::audio::test {
namespace {

using namespace std::chrono_literals;

class NativeMediaTest : public StandinTest {
protected:
    NativeMedia media() { return NativeMedia(library(), NativeConversion::Timing{20ms}); }
    static std::string outcomeOfDone(NativeConversion& conversion) {
        return outcomeOf(conversion.done());
    }
};

TEST_F(NativeMediaTest, ProbeAnswersAndFailures) {
    struct Case {
        std::optional<std::string> document;
        std::string expected;
    };
    // Cases in order: a full document succeeds; an "error" key becomes an AudioException with that
    // text; a null document becomes the out-of-memory text; a missing or mistyped key becomes a
    // TypeError naming the key; text that is not JSON becomes a FormatException.
    const std::vector<Case> cases = {
        {"{\"codec\":\"flac\",\"sampleRate\":48000,\"channels\":2,\"bitsPerSample\":16,"
         "\"totalFrames\":96000,\"verified\":true}",
         "none"},
        {"{\"error\":\"无法读取文件\"}", "AudioException: 无法读取文件"},
        {std::nullopt, "AudioException: 原生音频内存不足"},
        {"{\"codec\":\"flac\",\"sampleRate\":48000,\"channels\":2,\"bitsPerSample\":16,"
         "\"totalFrames\":96000}",
         "TypeError: key \"verified\" is missing or not a boolean"},
        {"{\"codec\":7}", "TypeError: key \"codec\" is missing or not a text"},
        {"{\"error\":5}", "TypeError: key \"error\" is missing or not a text"},
        {"not json", "FormatException: engine document is not valid JSON"},
    };
    auto native = media();
    for (const Case& c : cases) {
        // Queues the next qr_probe answer, so each loop iteration consumes exactly one document.
        standin::queueDocument("qr_probe", c.document);
        MediaInfo info;
        auto probing = native.probe("/music/a.flac", true);
        EXPECT_EQ(outcomeOfCall([&] { info = settle(probing); }), c.expected)
            << c.document.value_or("null");
        if (c.expected == "none") {
            EXPECT_EQ(info.codec, "flac");
            EXPECT_EQ(info.totalFrames, 96000);
            EXPECT_TRUE(info.verified);
        }
    }
    EXPECT_EQ(standin::callCount("qr_probe /music/a.flac 1"), int(cases.size()));
    auto unverified = native.probe("/music/b.wav");
    EXPECT_FALSE(settle(unverified).verified);
    EXPECT_EQ(standin::callCount("qr_probe /music/b.wav 0"), 1);
}

TEST_F(NativeMediaTest, ARefusedJobFailsAtOnce) {
    // A refused job makes convert throw synchronously; since no job handle exists, nothing is
    // destroyed.
    standin::setConvertRefuses(true);
    auto native = media();
    EXPECT_EQ(outcomeOfCall([&] { native.convert("/a.wav", "/a.flac"); }),
              "AudioException: 转换目标必须是尚不存在的独立文件");
    EXPECT_EQ(standin::callCount("qr_conversion_destroy"), 0);
}

TEST_F(NativeMediaTest, AJobThatIsDoneAtTheFirstPollSucceedsWithItsFinalProgress) {
    standin::setJobState(1, 1.0);
    auto conversion = media().convert("/a.wav", "/a.flac");
    EXPECT_EQ(standin::convertArguments(), (std::vector<std::string>{"/a.wav", "/a.flac"}));
    EXPECT_EQ(outcomeOfDone(*conversion), "none");
    EXPECT_EQ(conversion->progress(), 1.0);
    EXPECT_TRUE(conversion->finished());
    EXPECT_EQ(standin::callCount("qr_conversion_status"), 1);
    EXPECT_EQ(standin::callCount("qr_conversion_destroy"), 1);
    conversion->cancel();
    EXPECT_EQ(standin::callCount("qr_conversion_cancel"), 0) << "cancel after the end is a no-op";
}

TEST_F(NativeMediaTest, FailedAndCancelledJobsFailDoneWithTheirText) {
    // State 2 is a failed job whose error text becomes the AudioException text of done().
    standin::setJobState(2, 0.5, "音频解码失败");
    auto failed = media().convert("/a.wav", "/a.flac");
    EXPECT_EQ(outcomeOfDone(*failed), "AudioException: 音频解码失败");
    EXPECT_EQ(standin::callCount("qr_conversion_destroy"), 1);

    // Resets the call counts and job state so the second half counts its own destroy.
    standin::reset();
    standin::setJobState(0, 0.25);
    auto cancelled = media().convert("/a.wav", "/b.flac");
    // Waits until progress 0.25 has been polled, which proves the job is running before cancel()
    // is called.
    ASSERT_TRUE(spinUntil([&] { return cancelled->progress() == 0.25; }));
    cancelled->cancel();
    EXPECT_EQ(outcomeOfDone(*cancelled), "AudioException: 转换已取消");
    EXPECT_EQ(standin::callCount("qr_conversion_destroy"), 1);
    EXPECT_FALSE(standin::destroyWaitedForRunningJob());
}

TEST_F(NativeMediaTest, AnUnreadableStatusCancelsTheJobBeforeDestroyingIt) {
    struct Case {
        std::optional<std::string> document;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "AudioException: 原生音频内存不足"},
        {"{\"state\":0}", "TypeError: key \"progress\" is missing or not a number"},
        {"{\"state\":\"1\",\"progress\":1}",
         "TypeError: key \"state\" is missing or not an integer"},
        {"{\"state\":2,\"progress\":1,\"error\":null}",
         "TypeError: key \"error\" is missing or not a text"},
    };
    for (const Case& c : cases) {
        standin::reset();
        standin::setJobState(0, 0.1); // still converting when its status cannot be read
        // The queued answer replaces the first status read, so the failure hits a job that is
        // still running.
        standin::queueDocument("qr_conversion_status", c.document);
        auto conversion = media().convert("/a.wav", "/a.flac");
        EXPECT_EQ(outcomeOfDone(*conversion), c.expected);
        auto calls = standin::calls();
        auto cancel = std::find(calls.begin(), calls.end(), "qr_conversion_cancel");
        auto destroy = std::find(calls.begin(), calls.end(), "qr_conversion_destroy");
        ASSERT_NE(destroy, calls.end());
        // If cancel were never called, find would return end(), which is not less than destroy, so
        // this also fails when cancel is missing.
        EXPECT_LT(cancel, destroy);
        EXPECT_FALSE(standin::destroyWaitedForRunningJob())
            << "destroying must not wait for the whole conversion";
        EXPECT_EQ(standin::documentsIssued(), standin::documentsFreed());
    }
}

// The done() future is copied out and the conversion object is destroyed at the end of the block.
// Polling still sees the job turn to state 1, resolves done, and destroys the job once.
TEST_F(NativeMediaTest, TheWatchOutlivesItsObjectAndStillDestroysTheJob) {
    standin::setJobState(0, 0.1);
    QFuture<void> done;
    {
        auto conversion = media().convert("/a.wav", "/a.flac");
        done = conversion->done();
    }
    spin(60);
    standin::setJobState(1, 1.0);
    EXPECT_EQ(outcomeOf(done), "none");
    EXPECT_EQ(standin::callCount("qr_conversion_destroy"), 1);
}

} // namespace
} // namespace quorel::audio::test
