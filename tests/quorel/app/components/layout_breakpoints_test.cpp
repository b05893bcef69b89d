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

// Every page's content: at most 1160 wide and centred, never nearer the sides than the margin
// (32 on the desktop, 16 on mobile).
TEST(LayoutBreakpointsTest, PageContentSpanAcrossTheArea) {
    struct Row {
        double areaWidth;
        bool mobile;
        PageContentSpan span;
    };
    const Row rows[] = {
        {1072, false, {32, 1008}},  // a 1280 window beside the 208 side bar
        {1224, false, {32, 1160}},  // exactly the widest content and its margins
        {1712, false, {276, 1160}}, // a 1920 window: centred
        {420, true, {16, 388}},     {859, true, {16, 827}},
        {20, true, {16, 0}},        {std::nan(""), false, {32, 0}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(pageContentSpan(r.areaWidth, r.mobile), r.span) << r.areaWidth;
    }
    EXPECT_DOUBLE_EQ(pageTopMargin(false), 24);
    EXPECT_DOUBLE_EQ(pageTopMargin(true), 12);
}

} // namespace
} // namespace quorel::app
