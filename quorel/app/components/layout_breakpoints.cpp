#include "app/components/layout_breakpoints.h"

#include <cmath>

namespace quorel::app {

bool isMobileLayout(double windowWidth) noexcept {
    return !std::isnan(windowWidth) && windowWidth < kLayoutBreakpoint;
}

bool headingInOneRow(double availableWidth) noexcept {
    return std::isnan(availableWidth) || availableWidth >= kHeadingBreakpoint;
}

bool columnsSideBySide(double availableWidth, double breakpoint) noexcept {
    return std::isnan(availableWidth) || availableWidth >= breakpoint;
}

} // namespace quorel::app
