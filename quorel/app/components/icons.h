/*
 * Maps icon names to glyph code points in the icon font. UiHelpers turns each entry into a
 * one-character string keyed by its name for QML. kIconFontFamily names the same family as
 * iconFontFamily().
 */
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quorel::app {

// Icons come from the "Material Icons" font by code point. The font has no outlined set: the
// filled glyphs stand in for outlined ones.
inline constexpr const char* kIconFontFamily = "Material Icons";

// One icon: the name QML asks for and the glyph's code point in the icon font.
struct IconCodePoint {
    // Read with QString::fromLatin1, so names must be plain Latin-1 text.
    std::string_view name;
    char32_t codePoint;
};

// The array size must match the entries: more initializers than the count do not compile, and
// fewer leave empty entries with code point zero. The names are kept in ascending order.
inline constexpr std::array<IconCodePoint, 59> kIcons = {{
    {"add", 0xe145},
    {"album", 0xe019},
    {"brightness_auto", 0xe1ab},
    {"check", 0xe5ca},
    {"check_box", 0xe834},
    {"check_box_outline_blank", 0xe835},
    {"check_circle", 0xe86c},
    {"checklist", 0xe6b1},
    {"chevron_right", 0xe5cc},
    {"close", 0xe5cd},
    {"computer", 0xe30a},
    {"content_copy", 0xe14d},
    {"dark_mode", 0xe51c},
    {"delete", 0xe872},
    {"devices", 0xe1b1},
    {"drive_file_move", 0xe675},
    {"edit", 0xe3c9},
    {"error", 0xe000},
    {"expand_less", 0xe5ce},
    {"expand_more", 0xe5cf},
    {"folder", 0xe2c7},
    {"folder_open", 0xe2c8},
    {"format_list_numbered", 0xe242},
    {"graphic_eq", 0xe1b8},
    {"headphones", 0xe310},
    {"info", 0xe88e},
    {"library_music", 0xe030},
    {"light_mode", 0xe518},
    {"link", 0xe157},
    {"logout", 0xe9ba},
    {"more_vert", 0xe5d4},
    {"movie", 0xe02c},
    {"music_note", 0xe405},
    {"palette", 0xe40a},
    {"pause", 0xe034},
    {"phone_android", 0xe324},
    {"play_arrow", 0xe037},
    {"playlist_play", 0xe05f},
    {"queue_music", 0xe03d},
    {"radar", 0xf04e},
    {"refresh", 0xe5d5},
    {"repeat", 0xe040},
    {"repeat_one", 0xe041},
    {"replay", 0xe042},
    {"search", 0xe8b6},
    {"search_off", 0xea76},
    {"sensors", 0xe51e},
    {"settings", 0xe8b8},
    {"shuffle", 0xe043},
    {"skip_next", 0xe044},
    {"skip_previous", 0xe045},
    {"speaker_group", 0xe32e},
    {"stop", 0xe047},
    {"swap_horiz", 0xe8d4},
    {"sync", 0xe627},
    {"tune", 0xe429},
    {"volume_off", 0xe04f},
    {"volume_up", 0xe050},
    {"warning", 0xe002},
}};

} // namespace quorel::app
