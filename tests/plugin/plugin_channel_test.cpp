/*
 * Exercises the platform channel's plain methods, the keep-awake error without desktop services,
 * and the message hook around shutdown. It also loads the plugin as a shared library through its C
 * export and checks how ProcessLauncher reports start, exit and programs that keep running.
 */
#include "plugin_harness.h"

#include "quorel_platform_plugin_c_api.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

using namespace quorel::test;
using quorel::toolkit::EncodableValue;
using quorel::toolkit::MethodResponse;

TEST(PlatformChannel, AnswersOfTheSimpleMethods) {
    PluginHarness h;
    const auto init = h.call("initialize");
    EXPECT_TRUE(init.ok());
    EXPECT_TRUE(init.value.isNull());
    const auto focus = h.call("acquireAudioFocus");
    EXPECT_EQ(focus.value, EncodableValue(true));
    EXPECT_TRUE(h.call("releaseAudioFocus").ok());
    EXPECT_TRUE(h.call("cancelMediaExtraction").ok());
    // Not active in every form: nothing is requested, nothing can fail.
    EXPECT_TRUE(h.call("setPlaybackActive", args({{"active", EncodableValue(false)}})).ok());
    EXPECT_TRUE(h.call("setPlaybackActive").ok());
    // These names, and inspectMedia sent to the platform channel through scan, answer
    // notImplemented.
    for (const char* name :
         {"resumeLocalAudioFocus", "acquirePreviewAudioFocus", "releasePreviewAudioFocus",
          "beginNativeOutputPreparation", "endNativeOutputPreparation", "onInterruption"}) {
        EXPECT_EQ(h.call(name).kind, MethodResponse::Kind::notImplemented) << name;
    }
    EXPECT_EQ(h.scan("inspectMedia").kind, MethodResponse::Kind::notImplemented);
}

TEST(PlatformChannel, KeepAwakeWithoutAnyServiceIsAPowerError) {
    PluginHarness h;
    // The default harness provides no keep-awake service, so asking to stay awake fails with
    // playback_power_error and a message beginning with this prefix.
    const auto r = h.call("setPlaybackActive", args({{"active", EncodableValue(true)}}));
    EXPECT_EQ(r.errorCode, "playback_power_error");
    EXPECT_EQ(r.errorMessage.rfind("Unable to keep the system awake for playback (", 0), 0u);
}

TEST(PlatformChannel, NoNoticeLeavesAfterShutdown) {
    auto h = std::make_unique<PluginHarness>();
    // A dispatched output-change message arrives as one "outputChanged" interruption.
    h->engine.messageHook().dispatch(quorel_platform::kOutputChangedMessage, 0, 0);
    ASSERT_TRUE(spinUntil([&] { return h->interruptions.size() == 1; }));
    EXPECT_EQ(h->interruptions[0], "outputChanged");
    h->engine.shutdown();
    h->engine.messageHook().dispatch(quorel_platform::kOutputChangedMessage, 0, 0);
    // Waits 50 ms so a notice sent after shutdown would have had time to arrive.
    spinFor(50);
    EXPECT_EQ(h->interruptions.size(), 1u);
    // An empty drain is handled and does nothing.
    PluginHarness other;
    // Draining media results with none queued still counts as handled and returns 0.
    EXPECT_EQ(other.engine.messageHook().dispatch(quorel_platform::kMediaResultsMessage, 0, 0),
              std::optional<intptr_t>(0));
}

TEST(PlatformChannel, TheSharedLibraryRegistersThroughItsCExport) {
    // RTLD_LOCAL keeps the plugin's symbols out of the global namespace, so the export is looked
    // up through this handle.
    void* library = dlopen(QUOREL_PLUGIN_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto* registerPlugin =
        reinterpret_cast<decltype(&QuorelPlatformPluginCApiRegisterWithRegistrar)>(
            dlsym(library, "QuorelPlatformPluginCApiRegisterWithRegistrar"));
    ASSERT_NE(registerPlugin, nullptr);
    {
        // The engine is shut down and destroyed inside this block, before dlclose unloads the code
        // its channels call into.
        quorel::toolkit::Engine engine;
        registerPlugin(engine.registrarForPlugin("QuorelPlatformPluginCApi")->handle());
        quorel::toolkit::MethodChannel platform(engine.appMessenger(), "quorel_platform");
        quorel::toolkit::MethodChannel scan(engine.appMessenger(), "quorel_media_scan");
        EXPECT_EQ(PluginHarness::await(platform, "acquireAudioFocus", std::nullopt, 5000).value,
                  EncodableValue(true));
        EXPECT_TRUE(PluginHarness::await(scan, "defaultFolders", std::nullopt, 5000).ok());
        engine.shutdown();
    }
    dlclose(library);
}

TEST(ProcessLauncher, ReportsStartExitAndAProgramThatLivesOn) {
    quorel_platform::ProcessLauncher launcher;
    QObject context;
    struct Case {
        QString program;
        QStringList arguments;
        int answerAfterMs;
        bool started;
        int exitCode;
        bool stillRunning;
    };
    // An exit code passes through, and echo's output shows the argument went unsplit and without a
    // shell. A missing program is reported as not started with exit -1. With answerAfterMs 100, a
    // long sleep is answered as still running with exit 0, while -1 waits for the exit.
    const std::vector<Case> cases = {
        {"/bin/sh", {"-c", "exit 3"}, -1, true, 3, false},
        {"/bin/echo", {"a b; $(x)"}, -1, true, 0, false},
        {"/nonexistent/xdg-open", {}, -1, false, -1, false},
        {"/bin/sleep", {"3"}, 100, true, 0, true},
    };
    for (const auto& c : cases) {
        std::optional<quorel_platform::LaunchResult> result;
        launcher.run(c.program, c.arguments, &context, c.answerAfterMs,
                     [&](quorel_platform::LaunchResult r) { result = r; });
        ASSERT_TRUE(spinUntil([&] { return result.has_value(); }, 2000)) << c.program.toStdString();
        EXPECT_EQ(result->started, c.started);
        EXPECT_EQ(result->exitCode, c.exitCode);
        EXPECT_EQ(result->stillRunning, c.stillRunning);
        if (c.program == "/bin/echo") {
            EXPECT_EQ(result->output, QByteArray("a b; $(x)\n")) << "one argument, no shell";
        }
    }
}
