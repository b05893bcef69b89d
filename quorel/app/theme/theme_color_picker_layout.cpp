/*
 * Computes the accent picker's grid: the minimum option width from the measured label, how many
 * options fit in one row (at least one, at most six), and the equal width each option then gets.
 */
#include "app/theme/theme_color_picker_layout.h"

#include <algorithm>
#include <cmath>

namespace quorel::app {

PickerLayout pickerLayout(double availableWidth, double labelWidth) {
    PickerLayout layout;
    // A non-finite label width counts as 0, so the minimum stays at 76.
    layout.minOptionWidth = std::max(76.0, (std::isfinite(labelWidth) ? labelWidth : 0.0) + 24);
    // A negative or non-finite width counts as 0, which gives one option per row and an option
    // width of 0.
    if (!std::isfinite(availableWidth) || availableWidth < 0) {
        availableWidth = 0;
    }
    // Adding one gap to both sides counts n options with n-1 gaps. For example, a width of 400 and
    // a label of 40 give a minimum of 76, then floor(408/84) = 4 per row, then (400-24)/4 = 94
    // each.
    const double fit =
        std::floor((availableWidth + kPickerSpacing) / (layout.minOptionWidth + kPickerSpacing));
    layout.perRow = static_cast<int>(std::clamp(fit, 1.0, 6.0));
    layout.optionWidth =
        std::max(0.0, (availableWidth - (layout.perRow - 1) * kPickerSpacing) / layout.perRow);
    return layout;
}

} // namespace quorel::app
