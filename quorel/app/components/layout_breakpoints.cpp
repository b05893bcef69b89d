/*
 * Decides the layout from widths and places the page content inside the page area, using the
 * constants from the header.
 */
#include "app/components/layout_breakpoints.h"

#include <algorithm>
#include <cmath>

namespace quorel::app {

// Any comparison with NaN is false, so the explicit check makes NaN give the desktop layout.
bool isMobileLayout(double windowWidth) noexcept {
    return !std::isnan(windowWidth) && windowWidth < kLayoutBreakpoint;
}

bool headingInOneRow(double availableWidth) noexcept {
    return std::isnan(availableWidth) || availableWidth >= kHeadingBreakpoint;
}

bool columnsSideBySide(double availableWidth, double breakpoint) noexcept {
    return std::isnan(availableWidth) || availableWidth >= breakpoint;
}

PageContentSpan pageContentSpan(double areaWidth, bool mobile) noexcept {
    const double margin = mobile ? kPageSideMarginMobile : kPageSideMarginDesktop;
    // Example on the desktop (margin 32): an area of 2000 gives width 1160 at x 420, and an area
    // of 1000 gives width 936 at x 32. A non-finite area, or one of 64 or less, gives width 0 at x
    // equal to the margin.
    if (!std::isfinite(areaWidth) || areaWidth <= 2 * margin) {
        return {margin, 0};
    }
    const double width = std::min(kPageContentWidth, areaWidth - 2 * margin);
    return {std::max(margin, (areaWidth - width) / 2), width};
}

double pageTopMargin(bool mobile) noexcept {
    return mobile ? kPageTopMarginMobile : kPageTopMarginDesktop;
}

} // namespace quorel::app
