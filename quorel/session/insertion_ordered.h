#pragma once

// Small collections that remember the order in which keys arrived: a key that is set again
// keeps its place, and iteration follows arrival. Group sizes are tiny (at most a dozen
// entries), so lookups are linear.

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace quorel::session {

template <typename Key, typename Value>
class InsertionOrderedMap {
public:
    using Entry = std::pair<Key, Value>;

    bool contains(const Key& key) const { return find(key) != entries_.end(); }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    // An existing key keeps its place; a new one goes last.
    void set(const Key& key, Value value) {
        auto it = find(key);
        if (it != entries_.end()) {
            it->second = std::move(value);
        } else {
            entries_.emplace_back(key, std::move(value));
        }
    }
    // The value that was there, if any.
    std::optional<Value> remove(const Key& key) {
        auto it = find(key);
        if (it == entries_.end()) {
            return std::nullopt;
        }
        std::optional<Value> value = std::move(it->second);
        entries_.erase(it);
        return value;
    }
    const Value* get(const Key& key) const {
        auto it = find(key);
        return it == entries_.end() ? nullptr : &it->second;
    }
    Value* get(const Key& key) {
        auto it = find(key);
        return it == entries_.end() ? nullptr : &it->second;
    }
    void clear() { entries_.clear(); }

    const std::vector<Entry>& entries() const { return entries_; }
    std::vector<Value> values() const {
        std::vector<Value> out;
        out.reserve(entries_.size());
        for (const Entry& e : entries_) {
            out.push_back(e.second);
        }
        return out;
    }
    std::vector<Key> keys() const {
        std::vector<Key> out;
        out.reserve(entries_.size());
        for (const Entry& e : entries_) {
            out.push_back(e.first);
        }
        return out;
    }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    auto find(const Key& key) const {
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& e) { return e.first == key; });
    }
    auto find(const Key& key) {
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& e) { return e.first == key; });
    }

    std::vector<Entry> entries_;
};

template <typename Key>
class InsertionOrderedSet {
public:
    bool contains(const Key& key) const {
        return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
    }
    // False when the key was there already (it keeps its place).
    bool insert(const Key& key) {
        if (contains(key)) {
            return false;
        }
        keys_.push_back(key);
        return true;
    }
    bool remove(const Key& key) {
        auto it = std::find(keys_.begin(), keys_.end(), key);
        if (it == keys_.end()) {
            return false;
        }
        keys_.erase(it);
        return true;
    }
    void clear() { keys_.clear(); }
    size_t size() const { return keys_.size(); }
    bool empty() const { return keys_.empty(); }
    const std::vector<Key>& items() const { return keys_; }
    auto begin() const { return keys_.begin(); }
    auto end() const { return keys_.end(); }

private:
    std::vector<Key> keys_;
};

} // namespace quorel::session
