#pragma once

#include <optional>
#include <string_view>

namespace quorel::app {

// Follow the system's light or dark setting, or force one. Stored by these names.
enum class ThemeMode { system, light, dark };

std::string_view themeModeName(ThemeMode mode);
// Exact, case-sensitive match: "Dark" is not a mode.
std::optional<ThemeMode> themeModeFromName(std::string_view name);

} // namespace quorel::app
