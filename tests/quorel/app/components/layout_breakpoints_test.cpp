#include <cmath>

#include <gtest/gtest.h>

#include "app/components/layout_breakpoints.h"

namespace quorel::app {
namespace {

TEST(LayoutBreakpointsTest, WidthsAroundEachBreakpoint) {
    const double nan = std::nan("");
    struct Row {
        double width;
        bool mobile, headingInOneRow, columnsSideBySide;
    };
    const Row rows[] = {
        {0, true, false, false},     {400, true, false, false},     {499, true, false, false},
        {499.9, true, false, false}, {500, true, true, false},      {859, true, true, false},
        {859.9, true, true, false},  {860, false, true, true},      {1280, false, true, true},
        {nan, false, true, true},    {INFINITY, false, true, true},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(isMobileLayout(r.width), r.mobile) << r.width;
        EXPECT_EQ(headingInOneRow(r.width), r.headingInOneRow) << r.width;
        EXPECT_EQ(columnsSideBySide(r.width), r.columnsSideBySide) << r.width;
    }
    // DesktopColumns takes its own breakpoint.
    EXPECT_TRUE(columnsSideBySide(700, 700));
    EXPECT_FALSE(columnsSideBySide(699.9, 700));
    EXPECT_DOUBLE_EQ(kSideColumnWidth, 300);
    EXPECT_DOUBLE_EQ(kColumnGap, 24);
    EXPECT_DOUBLE_EQ(kPageContentWidth, 1160);
}

} // namespace
} // namespace quorel::app
