/*
 * Maps ThemeMode values to their stored names and back. The enumerator's numeric value indexes one
 * name table.
 */
#include "app/theme/theme_mode.h"

#include <array>

namespace quorel::app {

namespace {
// The order must match the enumerators: system, light, dark.
constexpr std::array<std::string_view, 3> kNames = {"system", "light", "dark"};
}

std::string_view themeModeName(ThemeMode mode) {
    return kNames[static_cast<size_t>(mode)];
}

std::optional<ThemeMode> themeModeFromName(std::string_view name) {
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == name) {
            return static_cast<ThemeMode>(i);
        }
    }
    return std::nullopt;
}

} // namespace quorel::app
