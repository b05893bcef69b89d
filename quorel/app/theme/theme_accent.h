#pragma once

#include "app/app_export.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorel::app {

// The six seed colours a user picks from, in the order the picker shows them.
enum class ThemeAccent { forest, mist, lilac, rose, sand, graphite };

inline constexpr std::array<ThemeAccent, 6> kThemeAccents = {
    ThemeAccent::forest, ThemeAccent::mist, ThemeAccent::lilac,
    ThemeAccent::rose,   ThemeAccent::sand, ThemeAccent::graphite};

// Stored name ("forest"), display name ("松柏绿") and seed colour (ARGB).
QUOREL_APP_EXPORT std::string_view accentName(ThemeAccent accent);
QUOREL_APP_EXPORT std::string_view accentLabel(ThemeAccent accent);
QUOREL_APP_EXPORT uint32_t accentColor(ThemeAccent accent);
// Exact, case-sensitive match of a stored name.
QUOREL_APP_EXPORT std::optional<ThemeAccent> accentFromName(std::string_view name);

} // namespace quorel::app
