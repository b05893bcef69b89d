/*
 * Checks lifecycleStateFor as a pure table and LifecycleBridge against a real QWindow. The table
 * expects detachment to win over everything, a suspended application to give paused, a hidden or
 * minimized window or a hidden application to give hidden, and an active or inactive application
 * with a visible window to give resumed or inactive. The bridge is expected to track the window
 * until detach() or the window's destruction, and to stay detached after that.
 */
#include "event_loop.h"

#include "quorel_toolkit/lifecycle.h"
#include "quorel_toolkit_host/lifecycle_bridge.h"

#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>

#include <vector>

namespace {

using quorel::toolkit::Lifecycle;
using quorel::toolkit::lifecycleStateFor;
using State = Lifecycle::State;

TEST(LifecycleMapping, FollowsTheApplicationStateAndTheWindow) {
    struct Case {
        Qt::ApplicationState application;
        QWindow::Visibility visibility;
        bool attached;
        State expected;
    };
    const Case cases[] = {
        {Qt::ApplicationActive, QWindow::Windowed, true, State::resumed},
        {Qt::ApplicationActive, QWindow::Maximized, true, State::resumed},
        {Qt::ApplicationActive, QWindow::FullScreen, true, State::resumed},
        {Qt::ApplicationActive, QWindow::AutomaticVisibility, true, State::resumed},
        {Qt::ApplicationInactive, QWindow::Windowed, true, State::inactive},
        {Qt::ApplicationActive, QWindow::Minimized, true, State::hidden},
        {Qt::ApplicationInactive, QWindow::Minimized, true, State::hidden},
        {Qt::ApplicationActive, QWindow::Hidden, true, State::hidden},
        {Qt::ApplicationHidden, QWindow::Windowed, true, State::hidden},
        {Qt::ApplicationSuspended, QWindow::Windowed, true, State::paused},
        {Qt::ApplicationSuspended, QWindow::Hidden, true, State::paused},
        {Qt::ApplicationActive, QWindow::Windowed, false, State::detached},
        {Qt::ApplicationSuspended, QWindow::Hidden, false, State::detached},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lifecycleStateFor(c.application, c.visibility, c.attached), c.expected)
            << "application " << c.application << ", visibility " << c.visibility << ", attached "
            << c.attached;
    }
}

TEST(LifecycleBridge, FollowsTheWindowUntilDetachedAndThenStaysDetached) {
    Lifecycle lifecycle;
    std::vector<State> seen;
    QObject::connect(&lifecycle, &Lifecycle::stateChanged,
                     [&](State state) { seen.push_back(state); });
    QWindow window;
    quorel::toolkit::LifecycleBridge bridge(lifecycle, window);
    // Before the window is shown, the bridge is expected to leave the initial resumed state alone,
    // so no change is reported.
    quorel::test::spinFor(50);
    EXPECT_EQ(lifecycle.state(), State::resumed) << "a window not shown yet was not hidden";
    EXPECT_TRUE(seen.empty());

    window.show();
    ASSERT_TRUE(quorel::test::spinUntil([&]() { return window.isExposed(); }));
    quorel::test::spinFor(50);
    // Whether the shown window counts as resumed or inactive depends on whether the application is
    // active at that moment, so the test only demands agreement with lifecycleStateFor for the
    // current application state and visibility.
    const State shown = lifecycle.state();
    EXPECT_TRUE(shown == State::resumed || shown == State::inactive);
    EXPECT_EQ(shown, lifecycleStateFor(QGuiApplication::applicationState(), window.visibility()));

    window.hide();
    ASSERT_TRUE(quorel::test::spinUntil([&]() { return lifecycle.state() == State::hidden; }));

    // detach() is expected to set detached at once, without an event loop turn; showing the window
    // again must not bring the state back, and the 100 ms spin gives time for that to show.
    bridge.detach();
    EXPECT_EQ(lifecycle.state(), State::detached);
    window.show();
    quorel::test::spinFor(100);
    EXPECT_EQ(lifecycle.state(), State::detached);
    EXPECT_EQ(seen.back(), State::detached);
}

TEST(LifecycleBridge, AWindowThatGoesDetaches) {
    Lifecycle lifecycle;
    auto window = std::make_unique<QWindow>();
    quorel::toolkit::LifecycleBridge bridge(lifecycle, *window);
    // Destroying the window alone is expected to detach the bridge synchronously, with no event
    // loop turn in between.
    window.reset();
    EXPECT_EQ(lifecycle.state(), State::detached);
    EXPECT_TRUE(bridge.detached());
}

} // namespace
