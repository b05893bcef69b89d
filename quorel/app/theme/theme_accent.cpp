/*
 * Keeps each accent's stored name, display label and seed colour in one constant table, indexed by
 * the accent's enumeration value. The lookups read a row directly; accentFromName searches the
 * names instead.
 */
#include "app/theme/theme_accent.h"

namespace quorel::app {

namespace {

struct AccentInfo {
    std::string_view name;
    std::string_view label;
    uint32_t color;
};

constexpr std::array<AccentInfo, 6> kInfo = {{
    {"forest", "松柏绿", 0xFF25664C},
    {"mist", "雾霭蓝", 0xFF496780},
    {"lilac", "丁香紫", 0xFF716081},
    {"rose", "玫瑰灰", 0xFF8A5B6A},
    {"sand", "暖沙棕", 0xFF80674B},
    {"graphite", "石墨灰", 0xFF59666B},
}};

const AccentInfo& info(ThemeAccent accent) {
    // The index is the enumerator's underlying value, so the table's rows must stay in the same
    // order as ThemeAccent.
    return kInfo[static_cast<size_t>(accent)];
}

} // namespace

std::string_view accentName(ThemeAccent accent) {
    return info(accent).name;
}

std::string_view accentLabel(ThemeAccent accent) {
    return info(accent).label;
}

uint32_t accentColor(ThemeAccent accent) {
    return info(accent).color;
}

std::optional<ThemeAccent> accentFromName(std::string_view name) {
    // A linear search through the six accents. The first exact name match wins, and any other
    // string, including the empty one, gives nullopt.
    for (const ThemeAccent accent : kThemeAccents) {
        if (accentName(accent) == name) {
            return accent;
        }
    }
    return std::nullopt;
}

} // namespace quorel::app
