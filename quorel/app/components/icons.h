#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quorel::app {

// Icons come from the "Material Icons" font by code point. The font has no outlined set: the
// filled glyphs stand in for outlined ones.
inline constexpr const char* kIconFontFamily = "Material Icons";

struct IconCodePoint {
    std::string_view name;
    char32_t codePoint;
};

inline constexpr std::array<IconCodePoint, 51> kIcons = {{
    {"add", 0xe145},           {"brightness_auto", 0xe1ab},
    {"check", 0xe5ca},         {"checklist", 0xe6b1},
    {"chevron_right", 0xe5cc}, {"close", 0xe5cd},
    {"computer", 0xe30a},      {"content_copy", 0xe14d},
    {"dark_mode", 0xe51c},     {"delete", 0xe872},
    {"devices", 0xe1b1},       {"edit", 0xe3c9},
    {"error", 0xe000},         {"expand_more", 0xe5cf},
    {"folder_open", 0xe2c8},   {"graphic_eq", 0xe1b8},
    {"info", 0xe88e},          {"library_music", 0xe030},
    {"light_mode", 0xe518},    {"logout", 0xe9ba},
    {"movie", 0xe02c},         {"music_note", 0xe405},
    {"palette", 0xe40a},       {"pause", 0xe034},
    {"phone_android", 0xe324}, {"play_arrow", 0xe037},
    {"queue_music", 0xe03d},   {"refresh", 0xe5d5},
    {"repeat", 0xe040},        {"repeat_one", 0xe041},
    {"replay", 0xe042},        {"search", 0xe8b6},
    {"settings", 0xe8b8},      {"shuffle", 0xe043},
    {"stop", 0xe047},          {"sync", 0xe627},
    {"tune", 0xe429},          {"volume_off", 0xe04f},
    {"volume_up", 0xe050},     {"warning", 0xe002},
    // Devices and playback pages.
    {"album", 0xe019},         {"check_circle", 0xe86c},
    {"format_list_numbered", 0xe242}, {"link", 0xe157},
    {"more_vert", 0xe5d4},     {"radar", 0xf04e},
    {"sensors", 0xe51e},       {"skip_next", 0xe044},
    {"skip_previous", 0xe045}, {"speaker_group", 0xe32e},
    {"swap_horiz", 0xe8d4},
}};

} // namespace quorel::app
