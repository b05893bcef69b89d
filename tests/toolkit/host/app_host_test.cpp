/*
 * Drives AppHost through a Host bundle whose members are declared in the order they must be built,
 * because AppHost is constructed from references to the engine, view and color scheme above it.
 * The color scheme is given a bus address that cannot exist, so no session bus is needed for these
 * tests.
 */
#include "event_loop.h"

#include "quorel_toolkit/engine.h"
#include "quorel_toolkit_host/app_host.h"
#include "quorel_toolkit_host/host_view.h"
#include "quorel_toolkit_host/system_color_scheme.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using quorel::toolkit::AppHost;

struct Host {
    quorel::toolkit::Engine engine;
    quorel::toolkit::HostView view;
    quorel::toolkit::SystemColorScheme scheme{QStringLiteral("unix:path=/nonexistent/bus")};
    AppHost host{engine, view, scheme, {QStringLiteral("a")}};
};

TEST(AppHostShutdown, DoneRunsExactlyOnceWhateverTheHandlerDoes) {
    struct Case {
        const char* name;
        AppHost::ShutdownHandler handler;
        bool doneAtOnce;
    };
    const Case cases[] = {
        {"no handler", {}, true},
        {"done at once", [](AppHost::ShutdownDone done) { done(); }, true},
        {"done later on the loop", [](AppHost::ShutdownDone done) { QTimer::singleShot(20, done); },
         false},
        {"done twice",
         [](AppHost::ShutdownDone done) {
             done();
             done();
         },
         true},
        {"throws before done",
         [](AppHost::ShutdownDone) { throw std::runtime_error("broken step"); }, true},
        {"throws after done",
         [](AppHost::ShutdownDone done) {
             done();
             throw 7;
         },
         true},
    };
    // Each case builds a fresh Host because a host is expected to run its handler only once. The
    // 60 ms spin outlasts the 20 ms timer of the delayed case, and after it done must have been
    // counted exactly once, whether the handler called it, called it twice, threw, or left it to
    // the loop.
    for (const auto& c : cases) {
        Host h;
        h.host.setShutdownHandler(c.handler);
        int calls = 0;
        h.host.runShutdown([&]() { ++calls; });
        EXPECT_EQ(calls, c.doneAtOnce ? 1 : 0) << c.name;
        quorel::test::spinFor(60);
        EXPECT_EQ(calls, 1) << c.name;
        // A second request does not run the handler again.
        int again = 0;
        // A repeated request is expected to call its own callback at once without running the
        // handler again; the 30 ms spin confirms that the first callback gets no further call.
        h.host.runShutdown([&]() { ++again; });
        EXPECT_EQ(again, 1) << c.name;
        quorel::test::spinFor(30);
        EXPECT_EQ(calls, 1) << c.name;
    }
}

TEST(AppHost, GivesTheModuleWhatTheRunnerHolds) {
    Host h;
    EXPECT_EQ(&h.host.engine(), &h.engine);
    EXPECT_EQ(&h.host.view(), &h.view);
    EXPECT_EQ(&h.host.qmlEngine(), h.view.engine());
    EXPECT_EQ(&h.host.colorScheme(), &h.scheme);
    EXPECT_EQ(h.host.arguments(), QStringList{QStringLiteral("a")});
}

} // namespace
