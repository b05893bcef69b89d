#pragma once

#include "app/app_export.h"

namespace quorel::app {

// Layout constants the shell and the pages share (logical pixels).
inline constexpr double kLayoutBreakpoint = 860;
inline constexpr double kSideColumnWidth = 300;
inline constexpr double kColumnGap = 24;
inline constexpr double kHeadingBreakpoint = 500;
inline constexpr double kPageContentWidth = 1160;
// The page area's margins: wider on the desktop than on mobile.
inline constexpr double kPageSideMarginDesktop = 32;
inline constexpr double kPageSideMarginMobile = 16;
inline constexpr double kPageTopMarginDesktop = 24;
inline constexpr double kPageTopMarginMobile = 12;

// Where a page's content stands across the page area: at most kPageContentWidth wide, centred,
// never closer to the sides than the margin. Every page, list pages included, uses it.
struct PageContentSpan {
    double x = 0;
    double width = 0;
    bool operator==(const PageContentSpan&) const = default;
};

// The mobile layout below 860; not a number gives the desktop layout.
QUOREL_APP_EXPORT bool isMobileLayout(double windowWidth) noexcept;
// PageHeading: title and action in one row at 500 and above (or not a number), else stacked.
QUOREL_APP_EXPORT bool headingInOneRow(double availableWidth) noexcept;
// DesktopColumns: side by side at `breakpoint` and above (or not a number), else stacked.
QUOREL_APP_EXPORT bool columnsSideBySide(double availableWidth,
                                         double breakpoint = kLayoutBreakpoint) noexcept;

QUOREL_APP_EXPORT PageContentSpan pageContentSpan(double areaWidth, bool mobile) noexcept;
QUOREL_APP_EXPORT double pageTopMargin(bool mobile) noexcept;

} // namespace quorel::app
