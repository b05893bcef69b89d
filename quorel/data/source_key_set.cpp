/*
 * Parses stored source-key texts into a map from path key to (size, modified) pairs and answers
 * membership from those parts. insert accepts a text only when sourceKey rebuilds exactly the same
 * text from the parsed parts.
 */
#include "data/source_key_set.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "data/source_key.h"

namespace quorel::data {

bool SourceKeySet::insert(const std::string& stored) {
    // Parsing without exceptions: invalid JSON yields a discarded value, which fails the array
    // check below.
    const nlohmann::json parsed = nlohmann::json::parse(stored, nullptr, false);
    if (!parsed.is_array() || parsed.size() != 3 || !parsed[0].is_string() ||
        !parsed[1].is_number_integer() || !parsed[2].is_number_integer()) {
        return false;
    }
    const auto& path = parsed[0].get_ref<const std::string&>();
    const int64_t size = parsed[1].get<int64_t>();
    const int64_t modified = parsed[2].get<int64_t>();
    // Only the form sourceKey writes: "[ \"a\" ...]" or "1e3" never matched a computed key.
    if (sourceKey(path, size, modified) != stored) {
        return false;
    }
    auto& pairs = byPath_[path];
    // A repeated key is stored once, and insert still returns true for it.
    if (std::find(pairs.begin(), pairs.end(), std::pair{size, modified}) == pairs.end()) {
        pairs.emplace_back(size, modified);
    }
    return true;
}

bool SourceKeySet::contains(const std::string& pathKey, int64_t size, int64_t modifiedMs) const {
    const auto found = byPath_.find(pathKey);
    if (found == byPath_.end()) {
        return false;
    }
    const auto& pairs = found->second;
    return std::find(pairs.begin(), pairs.end(), std::pair{size, modifiedMs}) != pairs.end();
}

} // namespace quorel::data
