/*
 * Shows a HostView and closes it twice, expecting each close to be refused and the window to stay
 * visible, with closeRequested emitted only for the first; the 50 ms spin lets any late second
 * notice arrive.
 */
#include "event_loop.h"

#include "quorel_toolkit_host/host_view.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(HostView, TheFirstCloseIsReportedAndNoCloseClosesTheWindow) {
    quorel::toolkit::HostView view;
    int requests = 0;
    QObject::connect(&view, &quorel::toolkit::HostView::closeRequested, [&]() { ++requests; });
    view.resize(320, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    EXPECT_FALSE(view.close());
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(view.isVisible());
    EXPECT_TRUE(view.closeRequestSeen());

    EXPECT_FALSE(view.close());
    quorel::test::spinFor(50);
    EXPECT_EQ(requests, 1) << "only the first close is reported";
    EXPECT_TRUE(view.isVisible());
}

} // namespace
