/*
 * Builds compact JSON objects as text. JsonWriter starts with '{'. Each add() writes a comma when
 * needed, then the quoted key and the formatted value, and finish() closes the object once.
 * Strings pass through escapeJsonText and doubles through appendDouble. release() and copyToCHeap
 * hand the text to C callers as a malloc'd block, which qr_free releases.
 */
#include "json_writer.h"

#include "quorel_audio.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quorel::engine {

void escapeJsonText(std::string& out, std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes are dropped rather than escaped, so newlines and tabs vanish from the
        // value.
        if (byte < 0x20) {
            continue;
        }
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
}

void appendDouble(std::string& out, double value) {
    // JSON has no NaN or infinity, and the wrappers' strict parser refuses the whole document
    // over one: such a value is written as 0.
    if (!std::isfinite(value)) {
        out.push_back('0');
        return;
    }
    // std::to_chars with a precision behaves as printf %g in the C locale, whatever the process
    // locale says.
    char buffer[64];
    // Six significant digits: 0.1 becomes "0.1" and 1234567.0 becomes "1.23457e+06".
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    // A conversion error falls back to 0, the same as a non-finite value.
    if (result.ec != std::errc()) {
        out.push_back('0');
        return;
    }
    out.append(buffer, result.ptr);
}

void JsonWriter::addKey(std::string_view key) {
    // A size above 1 means a pair already follows the '{', so a comma separates this pair from it.
    if (text_.size() > 1) {
        text_.push_back(',');
    }
    text_.push_back('"');
    // Keys are written as given, without escaping.
    text_.append(key);
    text_.append("\":");
}

JsonWriter& JsonWriter::add(std::string_view key, int32_t value) {
    // Widened so that one formatter serves both signed widths.
    return add(key, static_cast<int64_t>(value));
}

JsonWriter& JsonWriter::add(std::string_view key, int64_t value) {
    addKey(key);
    // Any 64-bit integer, sign included, needs at most 20 characters.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text_.append(buffer, result.ptr);
    return *this;
}

JsonWriter& JsonWriter::add(std::string_view key, uint32_t value) {
    return add(key, static_cast<uint64_t>(value));
}

JsonWriter& JsonWriter::add(std::string_view key, uint64_t value) {
    addKey(key);
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text_.append(buffer, result.ptr);
    return *this;
}

JsonWriter& JsonWriter::add(std::string_view key, double value) {
    addKey(key);
    appendDouble(text_, value);
    return *this;
}

JsonWriter& JsonWriter::add(std::string_view key, bool value) {
    addKey(key);
    text_.append(value ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::add(std::string_view key, std::string_view value) {
    addKey(key);
    text_.push_back('"');
    escapeJsonText(text_, value);
    text_.push_back('"');
    return *this;
}

JsonWriter& JsonWriter::addRaw(std::string_view key, std::string_view value) {
    addKey(key);
    text_.push_back('"');
    text_.append(value);
    text_.push_back('"');
    return *this;
}

const std::string& JsonWriter::finish() {
    // The flag keeps repeated finish() or release() calls from adding more closing braces.
    if (!finished_) {
        text_.push_back('}');
        finished_ = true;
    }
    return text_;
}

char* JsonWriter::release() {
    return copyToCHeap(finish());
}

char* copyToCHeap(const std::string& text) {
    // One extra byte for the NUL; empty text gives a block holding just the terminator.
    auto* block = static_cast<char*>(std::malloc(text.size() + 1));
    if (block == nullptr) {
        return nullptr;
    }
    std::memcpy(block, text.data(), text.size());
    block[text.size()] = '\0';
    return block;
}

} // namespace quorel::engine

// Frees blocks from copyToCHeap with the matching allocator; free accepts null.
extern "C" QR_API void qr_free(void* document) {
    std::free(document);
}
