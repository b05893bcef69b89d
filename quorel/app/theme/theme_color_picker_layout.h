#pragma once

#include "app/app_export.h"

namespace quorel::app {

// How the accent picker lays out its six options in the width it is given.
struct PickerLayout {
    double minOptionWidth = 0;
    int perRow = 1;
    double optionWidth = 0;
};

inline constexpr double kPickerSpacing = 8;

// `labelWidth` is the width of "松柏绿" at 13 pixels in the user's font. The minimum option width
// is the larger of 76 and that width plus 24; as many options per row as fit (1..6), each taking
// an equal share of the width less the 8-pixel gaps.
QUOREL_APP_EXPORT PickerLayout pickerLayout(double availableWidth, double labelWidth);

} // namespace quorel::app
