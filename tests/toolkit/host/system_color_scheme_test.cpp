/*
 * Runs SystemColorScheme against the fake portal on a private bus, skipping when dbus-daemon
 * cannot be found. Each case starts a new bus and scheme, expects the answer to be pending right
 * after construction, and then waits up to 10 s for it. Only scheme 1 is expected to read as dark;
 * other values, a failed Read and a missing portal all read as light.
 */
#include "event_loop.h"
#include "portal_bus.h"
#include "test_support.h"

#include "quorel_toolkit_host/system_color_scheme.h"

#include <gtest/gtest.h>

namespace {

using quorel::test::PortalBus;
using quorel::toolkit::SystemColorScheme;

bool haveDbusDaemon() {
    return quorel::test::haveProgram("dbus-daemon");
}

TEST(SystemColorScheme, ReadsThePortalAnswer) {
    if (!haveDbusDaemon()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    struct Case {
        const char* name;
        QStringList options;
        bool dark;
    };
    const Case cases[] = {
        {"dark, wrapped twice as the portal answers", {"--scheme", "1"}, true},
        {"dark, wrapped once", {"--scheme", "1", "--wrap", "1"}, true},
        {"light preferred", {"--scheme", "2"}, false},
        {"light preferred, wrapped once", {"--scheme", "2", "--wrap", "1"}, false},
        {"no preference", {"--scheme", "0"}, false},
        {"unknown value", {"--scheme", "7"}, false},
        {"the read fails", {"--scheme", "1", "--error"}, false},
        {"no portal on the bus", {"--scheme", "1", "--no-portal"}, false},
    };
    for (const auto& c : cases) {
        PortalBus bus(c.options);
        ASSERT_TRUE(bus.ok()) << c.name;
        SystemColorScheme scheme(bus.address());
        EXPECT_FALSE(scheme.known()) << c.name << ": the answer comes later, never blocking";
        ASSERT_TRUE(quorel::test::spinUntil([&]() { return scheme.known(); }, 10000)) << c.name;
        EXPECT_EQ(scheme.dark(), c.dark) << c.name;
    }
}

// With no bus to reach, the scheme is expected to settle on light during construction rather than
// later.
TEST(SystemColorScheme, NoBusAtAllMeansLight) {
    SystemColorScheme scheme(QStringLiteral("unix:path=/nonexistent/quorel-test-bus"));
    EXPECT_TRUE(scheme.known());
    EXPECT_FALSE(scheme.dark());
}

TEST(SystemColorScheme, FollowsChangesOfColorSchemeOnly) {
    if (!haveDbusDaemon()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    PortalBus bus({"--scheme", "0"});
    ASSERT_TRUE(bus.ok());
    SystemColorScheme scheme(bus.address());
    ASSERT_TRUE(quorel::test::spinUntil([&]() { return scheme.known(); }, 10000));
    // Counting starts after the first answer has arrived, so the initial read is not counted as a
    // change.
    int notices = 0;
    QObject::connect(&scheme, &SystemColorScheme::darkChanged, [&]() { ++notices; });

    // Another key of the same namespace, and the same key of another namespace: no change.
    bus.emitChange(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 1);
    bus.emitChange(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"),
                   1);
    // The 300 ms wait gives the two unrelated signals time to arrive before the test checks that
    // they changed nothing.
    quorel::test::spinFor(300);
    EXPECT_FALSE(scheme.dark());
    EXPECT_EQ(notices, 0);

    bus.emitChange(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1);
    ASSERT_TRUE(quorel::test::spinUntil([&]() { return scheme.dark(); }, 5000));
    EXPECT_EQ(notices, 1);

    // A value of 2 reads as light, so switching back from 1 is a second change and should give a
    // second darkChanged.
    bus.emitChange(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2);
    ASSERT_TRUE(quorel::test::spinUntil([&]() { return !scheme.dark(); }, 5000));
    EXPECT_EQ(notices, 2);
}

} // namespace
