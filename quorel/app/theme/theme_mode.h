#pragma once

#include "app/app_export.h"

#include <optional>
#include <string_view>

namespace quorel::app {

// Follow the system's light or dark setting, or force one. Stored by these names.
enum class ThemeMode { system, light, dark };

QUOREL_APP_EXPORT std::string_view themeModeName(ThemeMode mode);
// Exact, case-sensitive match: "Dark" is not a mode.
QUOREL_APP_EXPORT std::optional<ThemeMode> themeModeFromName(std::string_view name);

} // namespace quorel::app
