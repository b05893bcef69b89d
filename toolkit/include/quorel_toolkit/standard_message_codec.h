#pragma once

#include "quorel_toolkit/encodable_value.h"
#include "quorel_toolkit/export.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorel::toolkit {

using Message = std::vector<uint8_t>;

// Appends values in the standard binary encoding. Doubles are aligned to 8 bytes counted from
// the start of the buffer, so a writer always writes one whole message.
class QUOREL_TOOLKIT_EXPORT MessageWriter {
public:
    // False when a string is not valid UTF-8 or a size does not fit in 32 bits; the buffer is
    // then unusable.
    bool writeValue(const EncodableValue& value);
    void writeByte(uint8_t byte) { buffer_.push_back(byte); }
    Message take() { return std::move(buffer_); }

private:
    bool writeValue(const EncodableValue& value, int depth);
    bool writeSize(size_t size);
    void writeBytes(const void* data, size_t size);
    void align(size_t alignment);

    Message buffer_;
};

// Reads values of the standard binary encoding; every length is checked against what is left.
class QUOREL_TOOLKIT_EXPORT MessageReader {
public:
    explicit MessageReader(std::span<const uint8_t> data) : data_(data) {}
    std::optional<EncodableValue> readValue();
    std::optional<uint8_t> readByte();
    bool atEnd() const { return pos_ == data_.size(); }

private:
    std::optional<EncodableValue> readValue(int depth);
    std::optional<uint32_t> readSize();
    bool readBytes(void* out, size_t size);
    bool align(size_t alignment);
    size_t remaining() const { return data_.size() - pos_; }

    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

// One value per message.
QUOREL_TOOLKIT_EXPORT std::optional<Message> encodeMessage(const EncodableValue& value);
// Fails on truncated input, unknown type bytes, lengths beyond the input, invalid UTF-8,
// excessive nesting and trailing bytes.
QUOREL_TOOLKIT_EXPORT std::optional<EncodableValue> decodeMessage(std::span<const uint8_t> data);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
QUOREL_TOOLKIT_EXPORT bool isValidUtf8(std::string_view text);

} // namespace quorel::toolkit
