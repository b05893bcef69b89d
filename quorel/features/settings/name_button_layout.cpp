#include "features/settings/name_button_layout.h"

namespace quorel::features::settings {

bool nameButtonBesideField(double sectionWidth, double textScale) noexcept {
    // Comparisons with NaN are false: an unknown width or scale puts the button under the field.
    return sectionWidth >= kNameRowMinimumWidth && 14.0 * textScale <= kNameRowMaximumScaledText;
}

} // namespace quorel::features::settings
