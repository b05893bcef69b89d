#pragma once

#include <cstdint>
#include <string>

namespace quorel::data {

// A named, ordered group of library items; listed by sortOrder, then id.
struct LibraryGroup {
    std::string id;
    std::string name;
    int64_t sortOrder = 0;

    LibraryGroup copyWith(std::string newName) const { return {id, std::move(newName), sortOrder}; }

    bool operator==(const LibraryGroup&) const = default;
};

} // namespace quorel::data
