#pragma once

#include "app/app_export.h"

namespace quorel::features::settings {

// The save button of the name section stands beside the field when the section is at least 420
// wide and 14 points at the user's text scale stay at most 20; otherwise under the field.
inline constexpr double kNameRowMinimumWidth = 420;
inline constexpr double kNameRowMaximumScaledText = 20;

QUOREL_APP_EXPORT bool nameButtonBesideField(double sectionWidth, double textScale) noexcept;

} // namespace quorel::features::settings
