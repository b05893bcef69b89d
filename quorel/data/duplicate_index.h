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
    // Where each item was last seen in the controller's list, less `shift`: an insertion at the
    // front moves every item by one, so it only grows `shift`. A position is a hint, checked
    // against the id before use, so the lookup of the current record stays cheap in a large
    // library without ever trusting a stale place.
    std::unordered_map<std::string, int64_t> positions;
    int64_t shift = 0;

    // An item stored during the run, in front of the older ones.
    void addNewest(int64_t size, const std::string& id) {
        ++shift;
        positions[id] = -shift;
        if (built) {
            auto& ids = bySize[size];
            ids.insert(ids.begin(), id);
        }
    }
};

} // namespace quorel::data
