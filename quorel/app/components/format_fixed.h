#pragma once

#include "app/app_export.h"

#include <QString>

namespace quorel::app {

// The one number format of the screens: `decimals` (0..20) digits after the point, rounded half
// away from zero on the exact binary value (1.25 -> "1.3", -1.25 -> "-1.3", 0.125 -> "0.13").
// A value that rounds to zero has no minus sign. Not finite: "NaN", "Infinity", "-Infinity".
QUOREL_APP_EXPORT QString formatFixed(double value, int decimals);

} // namespace quorel::app
