/*
 * Implements the standard binary encoding. Each value is a type byte followed by its payload;
 * sizes use a variable-length form, and doubles are padded to 8-byte offsets. Strings, lists and
 * maps recurse through writeValue and readValue up to a fixed depth. The writer appends to one
 * buffer and reports failure through its return value; the reader walks a span with a position and
 * returns nullopt on any malformed input. encodeMessage and decodeMessage wrap exactly one value
 * per message.
 */
#include "quorel_toolkit/standard_message_codec.h"

#include <bit>
#include <cstring>
#include <limits>

namespace quorel::toolkit {

namespace {

enum TypeByte : uint8_t {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt32 = 3,
    kInt64 = 4,
    kDouble = 6,
    kString = 7,
    kList = 12,
    kMap = 13,
};

// Deep enough for any real message, shallow enough that a hostile one cannot exhaust the stack.
constexpr int kMaxDepth = 128;

// A count on the wire is only checked against the bytes left, and one is read per nesting level:
// reserving all of it up front would let a small hostile message claim gigabytes before it
// fails. Reserve at most this many elements; beyond that the container grows as elements arrive.
constexpr uint32_t kMaxReservedElements = 64;

// Caps the up-front reservation: a count of 10 reserves 10, and a count of 1,000,000 reserves 64.
uint32_t reservedFor(uint32_t count) {
    return count < kMaxReservedElements ? count : kMaxReservedElements;
}

// Integers, sizes and doubles are copied to and from the buffer as raw memory, which matches the
// wire form only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "the wire form is little-endian");

} // namespace

bool isValidUtf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t extra = 0;
        uint32_t cp = 0;
        // Lead bytes 0x80–0xC1 and 0xF5–0xFF fall to the final else. 0xC0 and 0xC1 could only
        // start overlong two-byte forms, and leads above 0xF4 would pass U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The lead needs extra bytes after it: with i at the last byte and extra 1, n - i is 1 and
        // the check fails.
        if (n - i <= extra) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Rejects overlong three- and four-byte forms and UTF-16 surrogates. E0 80 80 builds cp 0,
        // which is below 0x800, so it fails.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

bool MessageWriter::writeValue(const EncodableValue& value) {
    return writeValue(value, 0);
}

void MessageWriter::writeBytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    buffer_.insert(buffer_.end(), p, p + size);
}

// Pads with zeros to a multiple of alignment, counted from the start of the buffer: at size 5,
// align(8) adds 3 bytes.
void MessageWriter::align(size_t alignment) {
    while (buffer_.size() % alignment != 0) {
        buffer_.push_back(0);
    }
}

// Sizes below 254 take one byte; 254 introduces a 16-bit size and 255 a 32-bit size. For example,
// 300 is written as 254, 0x2C, 0x01.
bool MessageWriter::writeSize(size_t size) {
    if (size < 254) {
        writeByte(static_cast<uint8_t>(size));
    } else if (size <= 0xFFFF) {
        writeByte(254);
        const auto v = static_cast<uint16_t>(size);
        writeBytes(&v, sizeof v);
    } else if (size <= std::numeric_limits<uint32_t>::max()) {
        writeByte(255);
        const auto v = static_cast<uint32_t>(size);
        writeBytes(&v, sizeof v);
    } else {
        return false;
    }
    return true;
}

bool MessageWriter::writeValue(const EncodableValue& value, int depth) {
    // The top value is at depth 0 and each list or map adds one, so up to 129 levels are written.
    // The reader uses the same limit.
    if (depth > kMaxDepth) {
        return false;
    }
    const auto& v = value.variant();
    if (std::holds_alternative<std::monostate>(v)) {
        writeByte(kNull);
    } else if (const auto* b = std::get_if<bool>(&v)) {
        writeByte(*b ? kTrue : kFalse);
    } else if (const auto* i32 = std::get_if<int32_t>(&v)) {
        writeByte(kInt32);
        writeBytes(i32, sizeof *i32);
    } else if (const auto* i64 = std::get_if<int64_t>(&v)) {
        writeByte(kInt64);
        writeBytes(i64, sizeof *i64);
    } else if (const auto* d = std::get_if<double>(&v)) {
        writeByte(kDouble);
        // The pad comes after the type byte: a double whose type byte lands at offset 1 gets 6
        // zero bytes, then its 8 value bytes at offset 8.
        align(8);
        writeBytes(d, sizeof *d);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
        if (!isValidUtf8(*s)) {
            return false;
        }
        writeByte(kString);
        if (!writeSize(s->size())) {
            return false;
        }
        writeBytes(s->data(), s->size());
    } else if (const auto* list = std::get_if<EncodableList>(&v)) {
        writeByte(kList);
        if (!writeSize(list->size())) {
            return false;
        }
        for (const auto& item : *list) {
            if (!writeValue(item, depth + 1)) {
                return false;
            }
        }
    } else if (const auto* map = std::get_if<EncodableMap>(&v)) {
        writeByte(kMap);
        if (!writeSize(map->size())) {
            return false;
        }
        // Entries are written in stored order, and both the key and the value count one level
        // deeper.
        for (const auto& [key, item] : *map) {
            if (!writeValue(key, depth + 1) || !writeValue(item, depth + 1)) {
                return false;
            }
        }
    }
    return true;
}

std::optional<uint8_t> MessageReader::readByte() {
    if (remaining() < 1) {
        return std::nullopt;
    }
    return data_[pos_++];
}

bool MessageReader::readBytes(void* out, size_t size) {
    if (remaining() < size) {
        return false;
    }
    std::memcpy(out, data_.data() + pos_, size);
    pos_ += size;
    return true;
}

bool MessageReader::align(size_t alignment) {
    // Uses the same padding rule as the writer, counted from the start of the span: at pos 3 the
    // pad is 5, and at pos 8 it is 0.
    const size_t pad = (alignment - pos_ % alignment) % alignment;
    if (remaining() < pad) {
        return false;
    }
    pos_ += pad;
    return true;
}

std::optional<uint32_t> MessageReader::readSize() {
    const auto first = readByte();
    if (!first) {
        return std::nullopt;
    }
    // Small sizes are also accepted in the 16- or 32-bit form, so the reader does not insist on
    // the shortest encoding. Any first byte of 255 takes the 32-bit path.
    if (*first < 254) {
        return *first;
    }
    if (*first == 254) {
        uint16_t v = 0;
        if (!readBytes(&v, sizeof v)) {
            return std::nullopt;
        }
        return v;
    }
    uint32_t v = 0;
    if (!readBytes(&v, sizeof v)) {
        return std::nullopt;
    }
    return v;
}

std::optional<EncodableValue> MessageReader::readValue() {
    return readValue(0);
}

std::optional<EncodableValue> MessageReader::readValue(int depth) {
    if (depth > kMaxDepth) {
        return std::nullopt;
    }
    const auto type = readByte();
    if (!type) {
        return std::nullopt;
    }
    switch (*type) {
    case kNull:
        return EncodableValue();
    case kTrue:
        return EncodableValue(true);
    case kFalse:
        return EncodableValue(false);
    case kInt32: {
        int32_t v = 0;
        if (!readBytes(&v, sizeof v)) {
            return std::nullopt;
        }
        return EncodableValue(v);
    }
    case kInt64: {
        int64_t v = 0;
        if (!readBytes(&v, sizeof v)) {
            return std::nullopt;
        }
        return EncodableValue(v);
    }
    case kDouble: {
        double v = 0;
        if (!align(8) || !readBytes(&v, sizeof v)) {
            return std::nullopt;
        }
        return EncodableValue(v);
    }
    case kString: {
        const auto size = readSize();
        // The size is checked against the bytes left before the string is built, so a forged large
        // size fails without allocating.
        if (!size || *size > remaining()) {
            return std::nullopt;
        }
        std::string text(reinterpret_cast<const char*>(data_.data() + pos_), *size);
        pos_ += *size;
        if (!isValidUtf8(text)) {
            return std::nullopt;
        }
        return EncodableValue(std::move(text));
    }
    case kList: {
        const auto count = readSize();
        // Every element takes at least one byte, so a count beyond the input is a lie.
        if (!count || *count > remaining()) {
            return std::nullopt;
        }
        EncodableList list;
        list.reserve(reservedFor(*count));
        for (uint32_t i = 0; i < *count; ++i) {
            auto item = readValue(depth + 1);
            if (!item) {
                return std::nullopt;
            }
            list.push_back(std::move(*item));
        }
        return EncodableValue(std::move(list));
    }
    case kMap: {
        const auto count = readSize();
        // Each entry needs at least a key byte and a value byte, so a count above half the
        // remaining bytes cannot be met.
        if (!count || *count > remaining() / 2) {
            return std::nullopt;
        }
        EncodableMap map;
        map.reserve(reservedFor(*count));
        // Entries are appended in wire order; duplicate keys are not merged.
        for (uint32_t i = 0; i < *count; ++i) {
            auto key = readValue(depth + 1);
            if (!key) {
                return std::nullopt;
            }
            auto item = readValue(depth + 1);
            if (!item) {
                return std::nullopt;
            }
            map.emplace_back(std::move(*key), std::move(*item));
        }
        return EncodableValue(std::move(map));
    }
    default:
        // Any type byte not listed above, such as 5, fails decoding.
        return std::nullopt;
    }
}

std::optional<Message> encodeMessage(const EncodableValue& value) {
    MessageWriter writer;
    // On failure the partial buffer is discarded along with the writer.
    if (!writer.writeValue(value)) {
        return std::nullopt;
    }
    return writer.take();
}

std::optional<EncodableValue> decodeMessage(std::span<const uint8_t> data) {
    MessageReader reader(data);
    auto value = reader.readValue();
    // atEnd rejects padding or a second value that follows the first.
    if (!value || !reader.atEnd()) {
        return std::nullopt;
    }
    return value;
}

} // namespace quorel::toolkit
