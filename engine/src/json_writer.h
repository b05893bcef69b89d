#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorel::engine {

// Appends `text` to `out` with a backslash before '"' and '\\'; bytes below 0x20 are dropped and
// every other byte (UTF-8 included) passes unchanged.
void escapeJsonText(std::string& out, std::string_view text);

// C "%g" with precision 6, independent of the process locale.
void appendDouble(std::string& out, double value);

// One-line JSON object with keys in the order they are added and no white space.
class JsonWriter {
public:
    JsonWriter() {
        text_.reserve(512);
        text_.push_back('{');
    }

    JsonWriter& add(std::string_view key, int32_t value);
    JsonWriter& add(std::string_view key, int64_t value);
    JsonWriter& add(std::string_view key, uint32_t value);
    JsonWriter& add(std::string_view key, uint64_t value);
    JsonWriter& add(std::string_view key, double value);
    JsonWriter& add(std::string_view key, bool value);
    // Escaped text.
    JsonWriter& add(std::string_view key, std::string_view value);
    JsonWriter& add(std::string_view key, const char* value) {
        return add(key, std::string_view(value));
    }
    // Text known to need no escaping, written between quotes as it is.
    JsonWriter& addRaw(std::string_view key, std::string_view value);

    // The finished document.
    const std::string& finish();

    // The finished document copied into a C-heap block for qr_free; null when memory runs out.
    char* release();

private:
    void addKey(std::string_view key);
    std::string text_;
    bool finished_ = false;
};

// Copies `text` into a NUL-terminated C-heap block; null when the allocation fails.
char* copyToCHeap(const std::string& text);

} // namespace quorel::engine
