/*
 * Drives the plugin's media channel through PluginHarness to check argument errors, worker
 * threads, answer order, cancellation and shutdown. SlowSource feeds a named pipe slowly, so an
 * extraction reading it keeps running while the test acts. start() issues a call without waiting
 * and stores the answer in a shared slot that spinUntil polls. Several tests end by checking that
 * workerThreads() is back to zero, and the shutdown test checks that the caller still gets an
 * answer.
 */
#include "media_fixtures.h"
#include "plugin_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace quorel::test;
using quorel::toolkit::EncodableValue;
using quorel::toolkit::MethodResponse;

namespace {

// A named pipe fed slowly with a WAV stream from a thread, so that an extraction reading it
// is still running while the test acts.
class SlowSource {
public:
    // SIGPIPE is ignored process-wide, so a write after the reader closes fails with an error that
    // ends the loop instead of killing the test.
    explicit SlowSource(std::string path) : path_(std::move(path)) {
        ::signal(SIGPIPE, SIG_IGN);
        ::mkfifo(path_.c_str(), 0600);
        // Opening for writing blocks until an extraction, or the destructor, opens the FIFO for
        // reading.
        thread_ = std::thread([this] {
            const int fd = ::open(path_.c_str(), O_WRONLY);
            if (fd < 0) {
                return;
            }
            uint8_t header[44] = {'R', 'I', 'F',  'F',  0xFF, 0xFF, 0xFF, 0x7F, 'W',  'A',  'V',
                                  'E', 'f', 'm',  't',  ' ',  16,   0,    0,    0,    1,    0,
                                  2,   0,   0x80, 0xBB, 0,    0,    0x00, 0xEE, 0x02, 0,    4,
                                  0,   16,  0,    'd',  'a',  't',  'a',  0xFF, 0xFF, 0xFF, 0x7F};
            (void)!::write(fd, header, sizeof header);
            // A 4096-byte block every 5 ms keeps data arriving slowly and without end, so a reader
            // never reaches end of input before stop_ is set.
            std::vector<uint8_t> chunk(4096, 0x11);
            while (!stop_.load()) {
                if (::write(fd, chunk.data(), chunk.size()) < 0) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ::close(fd);
            done_.store(true);
        });
    }
    ~SlowSource() {
        // Set first, so the writer leaves its loop after its current write returns.
        stop_.store(true);
        // Unblock a writer still waiting for a reader.
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        // Drain, so that a writer blocked on a full pipe sees the stop flag.
        char sink[65536];
        // Reads whatever is buffered each millisecond until the writer reports done_.
        while (!done_.load()) {
            if (fd >= 0) {
                (void)!::read(fd, sink, sizeof sink);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Reached only after done_ is set, so the join does not wait on a blocked writer.
        thread_.join();
        if (fd >= 0) {
            ::close(fd);
        }
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The answer lives behind a shared_ptr, so it outlives the Pending returned by start and every
// copy sees the callback's write.
struct Pending {
    std::shared_ptr<std::optional<MethodResponse>> response =
        std::make_shared<std::optional<MethodResponse>>();
};

// Returns before the plugin answers. When order is given, the tag is appended as each answer
// arrives, which records completion order; order must outlive the call.
Pending start(PluginHarness& h, const std::string& method, EncodableValue arguments,
              std::vector<std::string>* order = nullptr, std::string tag = {}) {
    Pending p;
    h.platform.invokeMethod(method, std::move(arguments),
                            [r = p.response, order, tag](MethodResponse response) {
                                *r = std::move(response);
                                if (order != nullptr) {
                                    order->push_back(tag);
                                }
                            });
    return p;
}

} // namespace

TEST(MediaChannel, ArgumentFailuresAreAnsweredAtOnceWithoutAThread) {
    PluginHarness h;
    struct Case {
        const char* method;
        std::optional<EncodableValue> arguments;
        const char* text;
    };
    // The cases cover no argument value, a null or list value instead of a map, a missing or
    // non-string path, and for extraction a missing or non-string output; each gets media_error
    // with its own text.
    const std::vector<Case> cases = {
        {"inspectMedia", std::nullopt, "Missing arguments"},
        {"inspectMedia", EncodableValue(), "Invalid arguments"},
        {"inspectMedia", EncodableValue(quorel::toolkit::EncodableList{}), "Invalid arguments"},
        {"inspectMedia", args({{"input", EncodableValue("/a.ogg")}}), "Missing path"},
        {"inspectMedia", args({{"path", EncodableValue(int32_t{3})}}), "Missing path"},
        {"extractAudio", args({{"input", EncodableValue("/a.ogg")}}), "Missing path"},
        {"extractAudio",
         args({{"input", EncodableValue("/a.ogg")}, {"output", EncodableValue(true)}}),
         "Missing path"},
    };
    for (const auto& c : cases) {
        const auto r = h.call(c.method, c.arguments);
        EXPECT_EQ(r.kind, MethodResponse::Kind::error);
        EXPECT_EQ(r.errorCode, "media_error");
        EXPECT_EQ(r.errorMessage, c.text);
        // Checked after every case, so a rejected call must not have started a worker by the time
        // it is answered.
        EXPECT_EQ(h.plugin->workerThreads(), 0u);
    }
}

TEST(MediaChannel, AnswersComeInTheOrderTheJobsFinishAndThreadsAreJoined) {
    TempDir dir;
    PluginHarness h;
    SlowSource slow(dir.file("slow.wav"));
    std::vector<std::string> order;
    auto first = start(h, "extractAudio",
                       args({{"input", EncodableValue(slow.path())},
                             {"output", EncodableValue(dir.file("slow-out.wav"))}}),
                       &order, "slow");
    // The missing file fails while the slow extraction is still reading, so this answer arrives
    // first although it was sent second.
    auto second =
        start(h, "inspectMedia", args({{"path", EncodableValue(dir.file("missing.ogg"))}}), &order,
              "missing");
    ASSERT_TRUE(spinUntil([&] { return second.response->has_value(); }));
    EXPECT_FALSE(first.response->has_value());
    EXPECT_EQ((*second.response)->errorCode, "media_error");
    // rfind at position 0 is a prefix test; the decoder's code follows the prefix.
    EXPECT_EQ((*second.response)->errorMessage.rfind("System media decoder failed (-", 0), 0u);
    // The finished inspection's thread is already joined, and only the blocked extraction's
    // remains.
    EXPECT_EQ(h.plugin->workerThreads(), 1u);

    // Cancel answers at once; the extraction then ends, replies, and deletes its partial output.
    EXPECT_TRUE(h.call("cancelMediaExtraction").ok());
    ASSERT_TRUE(spinUntil([&] { return first.response->has_value(); }));
    EXPECT_EQ((*first.response)->errorMessage, "Conversion cancelled");
    EXPECT_EQ(order, (std::vector<std::string>{"missing", "slow"}));
    EXPECT_FALSE(std::filesystem::exists(dir.file("slow-out.wav")));
    EXPECT_EQ(h.plugin->workerThreads(), 0u);
}

TEST(MediaChannel, OneCancelStopsEveryRunningExtractionAndTheNextStartsCleared) {
    TempDir dir;
    PluginHarness h;
    SlowSource a(dir.file("a.wav"));
    SlowSource b(dir.file("b.wav"));
    auto ea = start(h, "extractAudio",
                    args({{"input", EncodableValue(a.path())},
                          {"output", EncodableValue(dir.file("a-out.wav"))}}));
    auto eb = start(h, "extractAudio",
                    args({{"input", EncodableValue(b.path())},
                          {"output", EncodableValue(dir.file("b-out.wav"))}}));
    // Waiting for both output files makes sure both extractions are running before the single
    // cancel.
    ASSERT_TRUE(spinUntil([&] {
        return std::filesystem::exists(dir.file("a-out.wav")) &&
               std::filesystem::exists(dir.file("b-out.wav"));
    }));
    EXPECT_TRUE(h.call("cancelMediaExtraction").ok());
    ASSERT_TRUE(spinUntil([&] { return ea.response->has_value() && eb.response->has_value(); }));
    EXPECT_EQ((*ea.response)->errorMessage, "Conversion cancelled");
    EXPECT_EQ((*eb.response)->errorMessage, "Conversion cancelled");
    EXPECT_FALSE(std::filesystem::exists(dir.file("a-out.wav")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("b-out.wav")));

    // The flag stays set until the next extraction clears it; inspection ignores it.
    const std::string tone = dir.file("tone.wav");
    // 4800 frames of two channels at 48000 Hz.
    writeWav16(tone, 48000, 2, sineTone(48000, 2, 4800));
    // A cancel with nothing running still sets the flag.
    EXPECT_TRUE(h.call("cancelMediaExtraction").ok());
    const auto inspected = h.call("inspectMedia", args({{"path", EncodableValue(tone)}}));
    ASSERT_TRUE(inspected.ok()) << inspected.errorMessage;
    const auto extracted = h.call(
        "extractAudio",
        args({{"input", EncodableValue(tone)}, {"output", EncodableValue(dir.file("t.wav"))}}));
    EXPECT_TRUE(extracted.ok()) << extracted.errorMessage;
    EXPECT_TRUE(extracted.value.isNull());
    const auto wav = readWav(dir.file("t.wav"));
    ASSERT_TRUE(wav);
    // 4800 frames × 2 channels × 2 bytes per 16-bit sample = 19200 bytes, so the extraction was
    // not cut short.
    EXPECT_EQ(wav->dataSize, 4800u * 4);
}

TEST(MediaChannel, ALongScanLeavesNoThreadsBehind) {
    TempDir dir;
    PluginHarness h;
    const std::string tone = dir.file("tone.wav");
    writeWav16(tone, 44100, 1, sineTone(44100, 1, 4410));
    std::vector<Pending> calls;
    // Forty inspections of the same file run at once; each must report 44100 Hz, and no thread may
    // remain once the last answer is in.
    for (int i = 0; i < 40; ++i) {
        calls.push_back(start(h, "inspectMedia", args({{"path", EncodableValue(tone)}})));
    }
    ASSERT_TRUE(spinUntil([&] {
        return std::all_of(calls.begin(), calls.end(),
                           [](const Pending& p) { return p.response->has_value(); });
    }));
    for (const auto& p : calls) {
        ASSERT_TRUE((*p.response)->ok());
        const auto* map = (*p.response)->value.getIf<quorel::toolkit::EncodableMap>();
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(*quorel::toolkit::findKey(*map, "sampleRate"), EncodableValue(int32_t{44100}));
    }
    EXPECT_EQ(h.plugin->workerThreads(), 0u);
}

TEST(MediaChannel, ShutdownStopsARunningExtractionAndTheCallerStillHearsBack) {
    TempDir dir;
    SlowSource slow(dir.file("slow.wav"));
    Pending p;
    {
        // The harness lives in an inner scope so it is destroyed right after the checks, while the
        // SlowSource outlives it.
        auto h = std::make_unique<PluginHarness>();
        p = start(*h, "extractAudio",
                  args({{"input", EncodableValue(slow.path())},
                        {"output", EncodableValue(dir.file("out.wav"))}}));
        // The output file appears once the extraction is writing, so shutdown meets a job in
        // progress.
        ASSERT_TRUE(spinUntil([&] { return std::filesystem::exists(dir.file("out.wav")); }));
        // Application side: keep a bus alive beyond the plug-in to see what arrives.
        h->engine.shutdown();
        // The partial output is already gone when shutdown returns.
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.wav")));
        // The wait's result is ignored; the assert below reports a missing answer.
        spinUntil([&] { return p.response->has_value(); }, 2000);
        ASSERT_TRUE(p.response->has_value());
        // The pending caller is answered with no_reply rather than left hanging.
        EXPECT_EQ((*p.response)->errorCode, "no_reply");
    }
}
