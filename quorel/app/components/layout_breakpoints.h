#pragma once

#include "app/app_export.h"

namespace quorel::app {

// Layout constants the shell and the pages share (logical pixels).
inline constexpr double kLayoutBreakpoint = 860;
inline constexpr double kSideColumnWidth = 300;
inline constexpr double kColumnGap = 24;
inline constexpr double kHeadingBreakpoint = 500;
inline constexpr double kPageContentWidth = 1160;

// The mobile layout below 860; not a number gives the desktop layout.
QUOREL_APP_EXPORT bool isMobileLayout(double windowWidth) noexcept;
// PageHeading: title and action in one row at 500 and above (or not a number), else stacked.
QUOREL_APP_EXPORT bool headingInOneRow(double availableWidth) noexcept;
// DesktopColumns: side by side at `breakpoint` and above (or not a number), else stacked.
QUOREL_APP_EXPORT bool columnsSideBySide(double availableWidth,
                                         double breakpoint = kLayoutBreakpoint) noexcept;

} // namespace quorel::app
