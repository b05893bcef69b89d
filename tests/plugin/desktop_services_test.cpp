/*
 * Checks the plugin's desktop services against a private D-Bus bus, whose fake portal and logind
 * services report counters, and against a private PulseAudio server. Keep-awake is driven through
 * setPlaybackActive and releaseAudioFocus, the suspend notice through PrepareForSleep signals, and
 * output changes through pactl. Notices come back as onInterruption calls collected by the
 * harness. Because effects arrive asynchronously, tests poll the fake's state with spinUntil, and
 * use spinFor to wait out anything that should not happen.
 */
#include "plugin_harness.h"

#include "keep_awake.h"
#include "output_device_watcher.h"
#include "sleep_monitor.h"

#include <QDBusMessage>

#include <gtest/gtest.h>

using namespace quorel::test;
using quorel::toolkit::EncodableValue;
using quorel::toolkit::MethodResponse;
using quorel_platform::KeepAwake;

namespace {

// Points both the session bus and the system bus at the one private bus, so the portal and logind
// fakes are both reached there.
quorel_platform::PluginServices onBus(const PrivateDesktopBus& bus) {
    auto services = isolatedServices();
    services.sessionBusAddress = bus.address();
    services.systemBusAddress = bus.address();
    return services;
}

EncodableValue active(bool on) {
    return args({{"active", EncodableValue(on)}});
}

// A key the fake has not reported reads as 0.
int stateOf(PrivateDesktopBus& bus, const char* key) {
    return bus.state().value(key).toInt();
}

} // namespace

// Two activations make one portal request with flags 12, that is 4 for suspend plus 8 for idle. A
// non-boolean value, a missing argument or releaseAudioFocus each end it, and deactivating when
// nothing is held still succeeds.
TEST(KeepAwake, PortalHoldsOneRequestAndReleaseEndsIt) {
    PrivateDesktopBus bus;
    ASSERT_TRUE(bus.ok());
    PluginHarness h(onBus(bus));
    EXPECT_TRUE(h.call("setPlaybackActive", active(true)).ok());
    EXPECT_TRUE(h.call("setPlaybackActive", active(true)).ok());
    auto state = bus.state();
    EXPECT_EQ(state.value("portalCalls").toInt(), 1);
    EXPECT_EQ(state.value("portalLive").toInt(), 1);
    EXPECT_EQ(state.value("portalFlags").toUInt(), 12u) << "suspend and idle";
    EXPECT_EQ(state.value("portalReason").toString(), QString("奎若正在同步播放局域网音频"));
    EXPECT_EQ(h.plugin->keepAwake().holding(), KeepAwake::Holding::portal);

    // Anything but the boolean true means not active.
    for (const auto& value : {args({{"active", EncodableValue(int32_t{1})}}),
                              args({{"active", EncodableValue("true")}})}) {
        EXPECT_TRUE(h.call("setPlaybackActive", active(true)).ok());
        EXPECT_TRUE(h.call("setPlaybackActive", value).ok());
        EXPECT_TRUE(spinUntil([&] { return stateOf(bus, "portalLive") == 0; }));
    }
    EXPECT_TRUE(h.call("setPlaybackActive", active(true)).ok());
    EXPECT_TRUE(h.call("setPlaybackActive").ok());
    EXPECT_TRUE(spinUntil([&] { return stateOf(bus, "portalLive") == 0; }));
    EXPECT_TRUE(h.call("setPlaybackActive", active(true)).ok());
    EXPECT_TRUE(h.call("releaseAudioFocus").ok());
    EXPECT_TRUE(spinUntil([&] { return stateOf(bus, "portalLive") == 0; }));
    EXPECT_EQ(h.plugin->keepAwake().holding(), KeepAwake::Holding::none);
    EXPECT_TRUE(h.call("setPlaybackActive", active(false)).ok());
}

// The portal answers after 300 ms, so the deactivation arrives while the request is pending. The
// pending activation is still answered with success, the portal sees one request, and that request
// is released once granted, leaving nothing held.
TEST(KeepAwake, AReleaseWhileTheRequestIsPendingLeavesNone) {
    PrivateDesktopBus bus({"--portal-delay-ms", "300"});
    ASSERT_TRUE(bus.ok());
    PluginHarness h(onBus(bus));
    std::optional<MethodResponse> on;
    h.platform.invokeMethod("setPlaybackActive", active(true), [&](MethodResponse r) { on = r; });
    EXPECT_TRUE(h.call("setPlaybackActive", active(false)).ok());
    ASSERT_TRUE(spinUntil([&] { return on.has_value(); }));
    EXPECT_TRUE(on->ok());
    EXPECT_TRUE(spinUntil([&] { return stateOf(bus, "portalLive") == 0; }));
    EXPECT_EQ(stateOf(bus, "portalCalls"), 1);
    EXPECT_EQ(h.plugin->keepAwake().holding(), KeepAwake::Holding::none);

    // On, off, on while pending: one request, held at the end.
    h.platform.invokeMethod("setPlaybackActive", active(true), {});
    h.platform.invokeMethod("setPlaybackActive", active(false), {});
    EXPECT_TRUE(h.call("setPlaybackActive", active(true)).ok());
    EXPECT_EQ(stateOf(bus, "portalCalls"), 2);
    EXPECT_EQ(stateOf(bus, "portalLive"), 1);
    EXPECT_EQ(h.plugin->keepAwake().holding(), KeepAwake::Holding::portal);
}

// The count is read only after the sleep delay is live, so the one extra call expected is the
// keep-awake's idle block, which ends when deactivated.
TEST(KeepAwake, WithoutAPortalLogindHoldsAnIdleBlockUntilItsDescriptorCloses) {
    PrivateDesktopBus bus({"--no-portal"});
    ASSERT_TRUE(bus.ok());
    PluginHarness h(onBus(bus));
    ASSERT_TRUE(spinUntil([&] { return stateOf(bus, "sleepDelayLive") == 1; }));
    const int before = stateOf(bus, "logindCalls");
    EXPECT_TRUE(h.call("setPlaybackActive", active(true)).ok());
    EXPECT_TRUE(h.call("setPlaybackActive", active(true)).ok());
    auto state = bus.state();
    EXPECT_EQ(state.value("logindCalls").toInt(), before + 1);
    EXPECT_EQ(state.value("idleBlockLive").toInt(), 1);
    EXPECT_EQ(state.value("lastWho").toString(), QString("奎若"));
    EXPECT_EQ(state.value("lastWhy").toString(), QString("奎若正在同步播放局域网音频"));
    EXPECT_EQ(h.plugin->keepAwake().holding(), KeepAwake::Holding::logind);
    EXPECT_TRUE(h.call("setPlaybackActive", active(false)).ok());
    EXPECT_TRUE(spinUntil([&] { return stateOf(bus, "idleBlockLive") == 0; }));
}

// With no portal and logind refusing, the activation fails with logind's error name in the
// message. The plugin ends up neither holding nor waiting.
TEST(KeepAwake, NoServiceAnsweringGivesThePowerError) {
    PrivateDesktopBus bus({"--no-portal", "--logind-fails"});
    ASSERT_TRUE(bus.ok());
    PluginHarness h(onBus(bus));
    const auto r = h.call("setPlaybackActive", active(true));
    EXPECT_EQ(r.errorCode, "playback_power_error");
    EXPECT_EQ(r.errorMessage, "Unable to keep the system awake for playback "
                              "(org.freedesktop.DBus.Error.AccessDenied)");
    EXPECT_EQ(h.plugin->keepAwake().holding(), KeepAwake::Holding::none);
    EXPECT_FALSE(h.plugin->keepAwake().pending());
}

// The handler is replaced so the delay state is sampled while onInterruption runs. The notice must
// be seen with the delay still held, then the delay released and the keep-awake ended. On resume
// the delay is taken again without a second notice.
TEST(SuspendNotice, SuspendingGoesOutBeforeTheDelayIsReleased) {
    PrivateDesktopBus bus;
    ASSERT_TRUE(bus.ok());
    PluginHarness h(onBus(bus));
    ASSERT_TRUE(spinUntil([&] { return h.plugin->sleepMonitor().holdsDelay(); }));
    EXPECT_EQ(stateOf(bus, "sleepDelayLive"), 1);
    EXPECT_TRUE(h.call("setPlaybackActive", active(true)).ok());

    // What the application sees while it handles the notice: the delay still held.
    int delayWhileHandling = -1;
    h.platform.setMethodCallHandler([&](const quorel::toolkit::MethodCall& call,
                                        std::unique_ptr<quorel::toolkit::MethodResult> r) {
        if (call.method == "onInterruption" && call.arguments) {
            h.interruptions.push_back(*call.arguments->getIf<std::string>());
            delayWhileHandling = stateOf(bus, "sleepDelayLive");
        }
        r->success();
    });
    bus.emitPrepareForSleep(true);
    ASSERT_TRUE(spinUntil([&] { return !h.interruptions.empty(); }));
    EXPECT_EQ(h.interruptions, std::vector<std::string>{"suspending"});
    EXPECT_EQ(delayWhileHandling, 1);
    EXPECT_TRUE(spinUntil([&] { return stateOf(bus, "sleepDelayLive") == 0; }));
    EXPECT_TRUE(spinUntil([&] { return stateOf(bus, "portalLive") == 0; })) << "keep-awake ends";

    bus.emitPrepareForSleep(false);
    EXPECT_TRUE(spinUntil([&] { return stateOf(bus, "sleepDelayLive") == 1; }));
    spinFor(100);
    EXPECT_EQ(h.interruptions.size(), 1u);
}

// The signal comes from the test's own connection with logind's path, interface and member. It is
// ignored because its sender is not logind, and the delay stays held.
TEST(SuspendNotice, ASignalFromAnyoneButLogindIsIgnored) {
    PrivateDesktopBus bus;
    ASSERT_TRUE(bus.ok());
    PluginHarness h(onBus(bus));
    ASSERT_TRUE(spinUntil([&] { return h.plugin->sleepMonitor().holdsDelay(); }));
    auto spoof = QDBusMessage::createSignal("/org/freedesktop/login1",
                                            "org.freedesktop.login1.Manager", "PrepareForSleep");
    spoof << true;
    ASSERT_TRUE(bus.connection().send(spoof));
    spinFor(300);
    EXPECT_TRUE(h.interruptions.empty());
    EXPECT_EQ(stateOf(bus, "sleepDelayLive"), 1);
}

// Changes are made only after the watcher is watching. A new default sink is reported once as
// outputChanged, and 500 ms more show no repeat.
TEST(OutputChange, OnlyANewDefaultSinkIsReported) {
    PulseServer pulse;
    if (!pulse.ok()) {
        GTEST_SKIP() << "a private PulseAudio server cannot start here";
    }
    auto services = isolatedServices();
    services.pulseServer = pulse.server();
    PluginHarness h(services);
    ASSERT_TRUE(spinUntil([&] { return h.plugin->outputWatcher().watching(); }));

    ASSERT_TRUE(pulse.pactl({"set-default-sink", "quorel_b"}));
    ASSERT_TRUE(spinUntil([&] { return !h.interruptions.empty(); }));
    spinFor(500);
    EXPECT_EQ(h.interruptions, std::vector<std::string>{"outputChanged"});

    // A new default source, and setting again the sink that is already default, add no report.
    ASSERT_TRUE(pulse.pactl({"set-default-source", "quorel_b.monitor"}));
    ASSERT_TRUE(pulse.pactl({"set-default-sink", "quorel_b"}));
    spinFor(500);
    EXPECT_EQ(h.interruptions.size(), 1u);
}
