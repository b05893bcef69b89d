#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorel::data {

// The library's stored originals by size, looked at once per import run, so a duplicate search
// stats and hashes only the items whose size matches. Ids in library order, newest first.
struct DuplicateIndex {
    bool built = false;
    std::unordered_map<int64_t, std::vector<std::string>> bySize;

    // An item stored during the run, in front of the older ones.
    void addNewest(int64_t size, const std::string& id) {
        if (built) {
            auto& ids = bySize[size];
            ids.insert(ids.begin(), id);
        }
    }
};

} // namespace quorel::data
