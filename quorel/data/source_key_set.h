#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorel::data {

// Stored source keys, looked up by their parts: asking whether a file is among them builds no
// key text. Holds the same answers as comparing the texts: a stored key counts only in the exact
// form sourceKey writes; other texts could never equal a computed key and are left out.
class SourceKeySet {
public:
    // Takes one stored key; returns whether it was in that form.
    bool insert(const std::string& stored);
    bool contains(const std::string& pathKey, int64_t size, int64_t modifiedMs) const;
    bool empty() const { return byPath_.empty(); }

private:
    // Path key -> the (size, modified) pairs stored with it; nearly always one.
    std::unordered_map<std::string, std::vector<std::pair<int64_t, int64_t>>> byPath_;
};

} // namespace quorel::data
