#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorel::data {

inline constexpr const char* kAudioCategory = "audio";
inline constexpr const char* kVideoCategory = "video";

// The extension of a path's base name from its last dot, lower-cased (ASCII), dot included;
// empty when there is none or when the only dot is the name's first character.
std::string lowerExtension(std::string_view path);

// "video" or "audio" by the lower-cased extension, or nothing for any other file.
std::optional<std::string> mediaCategory(std::string_view path);

} // namespace quorel::data
