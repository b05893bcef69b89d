#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace quorel::data {

// The path key of a file: its absolute path (relative ones against the working folder) with
// "." and ".." removed and no trailing separator. Links are not resolved, and letter case is
// kept: Linux file systems tell `Rock/` from `rock/`.
std::string pathKey(const std::filesystem::path& path);

// The stored source key: the compact JSON array [pathKey, size, modifiedMs].
std::string sourceKey(const std::string& pathKey, int64_t size, int64_t modifiedMs);

} // namespace quorel::data
