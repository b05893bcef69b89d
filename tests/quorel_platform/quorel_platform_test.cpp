/*
 * Tests QuorelPlatform over an in-process message bus, against a scripted plug-in on the
 * "quorel_platform" channel and once against the real plug-in through PluginHarness.
 * ScriptedPlugin records each MethodCall and answers through a function each test can replace. run
 * and runVoid drive a QCoro task on the event loop for up to 15 seconds and turn a thrown
 * exception into its text. The tests cover the encoded method names and arguments, the defaults
 * for empty answers, error propagation, which operations never leave the process, and
 * interruptions up to dispose.
 */
#include "media_fixtures.h"
#include "plugin_harness.h"

#include "platform_channel_error.h"
#include "quorel_platform.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace quorel::test;
using quorel::PlatformInterruption;
using quorel::QuorelPlatform;
using quorel::toolkit::EncodableValue;
using quorel::toolkit::MethodCall;
using quorel::toolkit::MethodResult;

namespace {

// Runs a task on the event loop to its end; a failure comes back as its text.
template <typename T>
std::pair<std::optional<T>, std::string> run(QCoro::Task<T> task) {
    // spinUntil's result is not checked, so a task still running after 15 seconds comes back as an
    // empty value with an empty error.
    bool done = false;
    std::optional<T> value;
    std::string error;
    auto wrapper = [&]() -> QCoro::Task<void> {
        try {
            value = co_await std::move(task);
        } catch (const std::exception& e) {
            error = e.what();
        }
        done = true;
    };
    auto running = wrapper();
    spinUntil([&] { return done; }, 15000);
    return {value, error};
}

std::string runVoid(QCoro::Task<void> task) {
    bool done = false;
    // The error starts as "<not finished>" and is cleared only after the awaited task completes. A
    // timeout therefore shows as that text instead of as success.
    std::string error = "<not finished>";
    auto wrapper = [&]() -> QCoro::Task<void> {
        try {
            co_await std::move(task);
            error.clear();
        } catch (const std::exception& e) {
            error = e.what();
        }
        done = true;
    };
    auto running = wrapper();
    spinUntil([&] { return done; }, 15000);
    return error;
}

// A stand-in plug-in that records the calls and answers as the test says.
struct ScriptedPlugin {
    quorel::toolkit::MessageBus bus;
    // This is the plug-in side of the bus; calls sent through the app messenger reach the handler
    // registered below.
    quorel::toolkit::MethodChannel channel{bus.platformMessenger(), "quorel_platform"};
    std::vector<MethodCall> calls;
    // By default the plug-in succeeds with no value. The tests expect QuorelPlatform to turn that
    // into false or an empty map.
    std::function<void(const MethodCall&, MethodResult&)> answer =
        [](const MethodCall&, MethodResult& r) { r.success(); };
    ScriptedPlugin() {
        channel.setMethodCallHandler(
            [this](const MethodCall& call, std::unique_ptr<MethodResult> r) {
                calls.push_back(call);
                // The answer must reply during this call, because the MethodResult is owned by the
                // handler's unique_ptr and goes away when the handler returns.
                answer(call, *r);
            });
    }
    // Sends onInterruption from the plug-in side to the app, with no reply handler.
    void interrupt(const EncodableValue& arg) { channel.invokeMethod("onInterruption", arg, {}); }
};

} // namespace

TEST(QuorelPlatform, SendsInitializeAndEncodesEachCall) {
    ScriptedPlugin plugin;
    QuorelPlatform platform(plugin.bus.appMessenger());
    // The constructor sends initialize by itself, so the test waits for that first call before
    // counting later ones.
    ASSERT_TRUE(spinUntil([&] { return plugin.calls.size() == 1; }));
    EXPECT_EQ(plugin.calls[0].method, "initialize");

    EXPECT_EQ(runVoid(platform.setPlaybackActive(true)), "");
    EXPECT_EQ(runVoid(platform.extractAudio("/媒体/a.ogg", "/t/a.ogg.source.wav")), "");
    EXPECT_EQ(runVoid(platform.cancelMediaExtraction()), "");
    // There are four calls in all: initialize plus the three awaited above.
    ASSERT_EQ(plugin.calls.size(), 4u);
    EXPECT_EQ(plugin.calls[1].method, "setPlaybackActive");
    EXPECT_EQ(*plugin.calls[1].arguments, args({{"active", EncodableValue(true)}}));
    EXPECT_EQ(*plugin.calls[2].arguments,
              args({{"input", EncodableValue("/媒体/a.ogg")},
                    {"output", EncodableValue("/t/a.ogg.source.wav")}}));
    EXPECT_EQ(plugin.calls[3].method, "cancelMediaExtraction");
}

TEST(QuorelPlatform, NoneAnswersBecomeFalseAndAnEmptyMap) {
    ScriptedPlugin plugin;
    QuorelPlatform platform(plugin.bus.appMessenger());
    auto [focus, e1] = run(platform.acquireAudioFocus());
    EXPECT_EQ(focus, false);
    auto [info, e2] = run(platform.inspectMedia("/a.wma"));
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->isEmpty());

    plugin.answer = [](const MethodCall& call, MethodResult& r) {
        if (call.method == "acquireAudioFocus") {
            r.success(EncodableValue(true));
        } else {
            r.success(EncodableValue(quorel::toolkit::EncodableMap{
                {EncodableValue("sampleRate"), EncodableValue(int32_t{22050})},
                {EncodableValue("codec"), EncodableValue("system audio")}}));
        }
    };
    EXPECT_EQ(run(platform.acquireAudioFocus()).first, true);
    info = run(platform.inspectMedia("/a.wma")).first;
    ASSERT_TRUE(info);
    EXPECT_EQ(info->value("sampleRate").toInt(), 22050);
    EXPECT_EQ(info->value("codec").toString(), QString("system audio"));
}

TEST(QuorelPlatform, ErrorsAndAMissingPluginReachTheCaller) {
    ScriptedPlugin plugin;
    QuorelPlatform platform(plugin.bus.appMessenger());
    plugin.answer = [](const MethodCall&, MethodResult& r) {
        // The caller's text carries only the message, prefixed by the exception kind; the
        // "media_error" code does not appear in it.
        r.error("media_error", "Conversion cancelled");
    };
    EXPECT_EQ(runVoid(platform.extractAudio("/a", "/b")),
              "PlatformException: Conversion cancelled");

    // A bus with no plug-in handler makes every call fail with a "No implementation found" text.
    quorel::toolkit::MessageBus lonely;
    QuorelPlatform orphan(lonely.appMessenger());
    EXPECT_NE(runVoid(orphan.releaseAudioFocus()).find("No implementation found"),
              std::string::npos);
}

TEST(QuorelPlatform, LocalOperationsSendNothing) {
    ScriptedPlugin plugin;
    QuorelPlatform platform(plugin.bus.appMessenger());
    ASSERT_TRUE(spinUntil([&] { return plugin.calls.size() == 1; }));
    // These five operations are answered inside QuorelPlatform. The later spinFor(50) lets any
    // stray message arrive before the test checks that only initialize was sent.
    EXPECT_EQ(run(platform.resumeLocalAudioFocus()).first, true);
    EXPECT_EQ(run(platform.acquirePreviewAudioFocus()).first, true);
    EXPECT_EQ(runVoid(platform.releasePreviewAudioFocus()), "");
    EXPECT_FALSE(run(platform.beginNativeOutputPreparation()).first->isValid());
    EXPECT_EQ(runVoid(platform.endNativeOutputPreparation(QVariant(), true)), "");
    spinFor(50);
    EXPECT_EQ(plugin.calls.size(), 1u);
}

TEST(QuorelPlatform, InterruptionsArriveByNameAfterTheCallAndStopAtDispose) {
    ScriptedPlugin plugin;
    QuorelPlatform platform(plugin.bus.appMessenger());
    std::vector<PlatformInterruption> seen;
    QObject::connect(&platform, &QuorelPlatform::interruption,
                     [&](PlatformInterruption v) { seen.push_back(v); });
    plugin.interrupt(EncodableValue("suspending"));
    // An unknown name and a non-string argument are both dropped, so only the two recognised
    // interruptions arrive, in the order sent.
    plugin.interrupt(EncodableValue("noSuchThing"));
    plugin.interrupt(EncodableValue(int32_t{9}));
    plugin.interrupt(EncodableValue("outputChanged"));
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 2; }));
    // The extra spin gives any late delivery of the dropped values a chance to show up before the
    // exact comparison.
    spinFor(50);
    EXPECT_EQ(seen, (std::vector<PlatformInterruption>{PlatformInterruption::suspending,
                                                       PlatformInterruption::outputChanged}));

    EXPECT_EQ(runVoid(platform.dispose()), "");
    EXPECT_TRUE(platform.closed());
    // dispose sends releaseAudioFocus as its last call. Interruptions sent afterwards no longer
    // reach the `interruption` signal.
    EXPECT_EQ(plugin.calls.back().method, "releaseAudioFocus");
    plugin.interrupt(EncodableValue("suspending"));
    spinFor(50);
    EXPECT_EQ(seen.size(), 2u);
}

TEST(QuorelPlatform, AgainstTheRealPlugin) {
    TempDir dir;
    PluginHarness h;
    QuorelPlatform platform(h.engine.appMessenger());
    const std::string tone = dir.file("tone.wav");
    // 22050 mono frames at 22050 Hz last one second, which is why durationSeconds is expected near
    // 1.0.
    writeWav16(tone, 22050, 1, sineTone(22050, 1, 22050));
    auto [info, error] = run(platform.inspectMedia(QString::fromStdString(tone)));
    ASSERT_TRUE(info) << error;
    EXPECT_EQ(info->value("sampleRate").toInt(), 22050);
    EXPECT_EQ(info->value("channels").toInt(), 1);
    EXPECT_NEAR(info->value("durationSeconds").toDouble(), 1.0, 0.01);

    const std::string out = dir.file("tone.wav.source.wav");
    EXPECT_EQ(
        runVoid(platform.extractAudio(QString::fromStdString(tone), QString::fromStdString(out))),
        "");
    EXPECT_TRUE(std::filesystem::exists(out));
    // Extracting onto the input's own path is refused with the plug-in's message.
    EXPECT_EQ(
        runVoid(platform.extractAudio(QString::fromStdString(tone), QString::fromStdString(tone))),
        "PlatformException: Conversion cannot overwrite original");
    EXPECT_EQ(run(platform.acquireAudioFocus()).first, true);
    EXPECT_EQ(runVoid(platform.dispose()), "");
}
