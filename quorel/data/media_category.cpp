/*
 * Classifies a path as video or audio by its extension. lowerExtension cuts the base name at its
 * last dot and lower-cases it. mediaCategory looks the result up in two fixed lists, video first.
 */
#include "data/media_category.h"

#include <algorithm>
#include <array>

namespace quorel::data {

namespace {

constexpr std::array<std::string_view, 16> kVideoExtensions{
    ".mp4", ".mkv",  ".mov", ".webm", ".avi", ".m4v",  ".wmv", ".3gp",
    ".3g2", ".mpeg", ".mpg", ".ts",   ".mts", ".m2ts", ".flv", ".vob"};
constexpr std::array<std::string_view, 16> kAudioExtensions{
    ".mp3",  ".flac", ".wav",  ".m4a", ".aac", ".ogg", ".opus", ".wma",
    ".aiff", ".aif",  ".alac", ".amr", ".ape", ".ac3", ".caf",  ".m4b"};

bool listed(const auto& list, std::string_view extension) {
    return std::find(list.begin(), list.end(), extension) != list.end();
}

} // namespace

std::string lowerExtension(std::string_view path) {
    const auto slash = path.find_last_of('/');
    // Only the part after the last slash counts, so a dot in a folder name such as "a.b/readme"
    // gives no extension.
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    // dot == 0 covers hidden names: ".mp3" alone has no extension, while "x.tar.MP3" gives ".mp3".
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    std::string extension(name.substr(dot));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return extension;
}

std::optional<std::string> mediaCategory(std::string_view path) {
    const std::string extension = lowerExtension(path);
    if (extension.empty()) {
        return std::nullopt;
    }
    if (listed(kVideoExtensions, extension)) {
        return std::string(kVideoCategory);
    }
    if (listed(kAudioExtensions, extension)) {
        return std::string(kAudioCategory);
    }
    return std::nullopt;
}

} // namespace quorel::data
