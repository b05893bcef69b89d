/*
 * Reads one stored library record straight from its JSON text in a single forward pass, accepting
 * only input it can fully check and answering false at the first doubt. Reader keeps one cursor p_
 * over a bounded byte range. readItem walks the top-level object and picks a handler for each key
 * by the key's length and then its name; unknown keys go to skipValue, which still validates them.
 * Keys and discarded strings share the scratch_ buffer. Required keys are tracked in a bit set,
 * and importedAt is parsed only after the whole object and its trailing blanks are consumed.
 */
#include "data/library_item_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quorel::data {

namespace {

// Deepest nesting skipValue accepts. A top-level member's value starts at depth 1 and each array
// or object inside it adds one, so a value at depth 33 answers false; this bounds the recursion on
// corrupted text.
constexpr int kMaxDepth = 32;

// A cursor over [begin, end) that never reads past end_, so the text needs no terminator. Every
// read method moves p_ only forward and answers false on the first unexpected byte. The caller
// then abandons the whole record, so a failed method may leave p_ anywhere.
class Reader {
public:
    Reader(const char* begin, const char* end) : p_(begin), end_(end) {}

    bool readItem(LibraryItem& item);

private:
    enum class Number { integer, other };

    void skipBlanks() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
            ++p_;
        }
    }
    // At the end this yields '\0', which matches no token, so running out of text falls into each
    // caller's failure path.
    char peek() const { return p_ < end_ ? *p_ : '\0'; }
    bool atDigit() const { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; }
    // Past one or more digits; false when none is here.
    bool skipDigits() {
        if (!atDigit()) {
            return false;
        }
        while (atDigit()) {
            ++p_;
        }
        return true;
    }
    // Checks the remaining length before memcmp, so a truncated "nul" at the end fails instead of
    // reading past end_; p_ moves only on a full match.
    bool literal(const char* word, size_t length) {
        if (static_cast<size_t>(end_ - p_) < length || std::memcmp(p_, word, length) != 0) {
            return false;
        }
        p_ += length;
        return true;
    }
    bool readString(std::string& out);
    bool readEscape(std::string& out);
    bool readHex4(uint32_t& value);
    bool readNumber(Number& kind, int64_t& value);
    // Rejects any fraction or exponent, so 3.0 and 3e0 fail even though their value is whole.
    bool readInteger(int64_t& value) {
        Number kind{};
        return readNumber(kind, value) && kind == Number::integer;
    }
    bool skipValue(int depth);
    bool readMetadata(AudioMetadata& metadata);
    bool readSourceKeys(std::vector<std::string>& keys);
    bool readOptionalString(std::optional<std::string>& field);
    bool readOptionalInteger(std::optional<int64_t>& field);
    // A text or null; null gives `fallback`.
    bool readStringOr(std::string& field, const char* fallback);
    // An integer or null; null gives 0.
    bool readIntegerOrZero(int64_t& field);
    // An object member's key with its colon and the blanks around them.
    bool readKey(std::string& key) {
        if (!readString(key)) {
            return false;
        }
        skipBlanks();
        if (peek() != ':') {
            return false;
        }
        ++p_;
        skipBlanks();
        return true;
    }
    // Moves past ',' (answering true with `more` set) or '}' / ']' (answering true).
    bool nextMember(char close, bool& more) {
        skipBlanks();
        if (peek() == ',') {
            ++p_;
            skipBlanks();
            more = true;
            return true;
        }
        if (peek() == close) {
            ++p_;
            more = false;
            return true;
        }
        return false;
    }

    const char* p_;
    const char* end_;
    // Reused for the keys of skipped members, for strings whose value is thrown away and for the
    // status name, so each of these needs no new allocation.
    std::string scratch_;
};

// Length of the valid UTF-8 sequence at p (lead byte >= 0x80), 0 when invalid.
size_t utf8Sequence(const unsigned char* p, const unsigned char* end) {
    // The bounds reject every non-shortest or out-of-range form. Leads 0xC0, 0xC1 and 0xF5 and
    // above have no branch. After 0xE0 or 0xF0 the second byte must be at least 0xA0 or 0x90,
    // which rules out overlong forms. After 0xED it must be at most 0x9F, so ED A0 80, a UTF-16
    // surrogate, fails. After 0xF4 it must be at most 0x8F, which caps the value at U+10FFFF.
    const unsigned char lead = p[0];
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid rather than read past end_.
    if (static_cast<size_t>(end - p) < length) {
        return 0;
    }
    if (p[1] < low || p[1] > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) {
            return 0;
        }
    }
    return length;
}

// Encodes one code point as UTF-8. Example: U+00E9 takes the two-byte branch, giving 0xC0 | 3 =
// 0xC3 and 0x80 | 0x29 = 0xA9. readEscape passes at most 0x10FFFF, which fits the four-byte
// branch.
void appendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Clears `out`, then appends each run of plain bytes in one call, stopping at a quote, a backslash
// or a raw control byte below 0x20; escapes are decoded into `out` between runs. Raw non-ASCII
// bytes must form valid UTF-8 sequences and escapes never produce surrogates, so the result is
// always valid UTF-8.
bool Reader::readString(std::string& out) {
    if (peek() != '"') {
        return false;
    }
    ++p_;
    out.clear();
    for (;;) {
        const char* run = p_;
        while (p_ < end_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"' || c == '\\' || c < 0x20) {
                break;
            }
            if (c < 0x80) {
                ++p_;
                continue;
            }
            const size_t length = utf8Sequence(reinterpret_cast<const unsigned char*>(p_),
                                               reinterpret_cast<const unsigned char*>(end_));
            if (length == 0) {
                return false;
            }
            p_ += length;
        }
        // The run is kept before deciding what stopped it; a control byte then fails below because
        // it is neither a quote nor a backslash.
        out.append(run, static_cast<size_t>(p_ - run));
        if (p_ == end_) {
            return false;
        }
        if (*p_ == '"') {
            ++p_;
            return true;
        }
        if (*p_ != '\\' || !readEscape(out)) {
            return false;
        }
    }
}

// Exactly four hex digits in either case, most significant first: "00e9" gives 0xE9.
bool Reader::readHex4(uint32_t& value) {
    if (end_ - p_ < 4) {
        return false;
    }
    value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = *p_++;
        value <<= 4;
        if (c >= '0' && c <= '9') {
            value |= static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value |= static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            value |= static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return false;
        }
    }
    return true;
}

bool Reader::readEscape(std::string& out) {
    ++p_; // the backslash
    if (p_ == end_) {
        return false;
    }
    const char c = *p_++;
    switch (c) {
    case '"':
    case '\\':
    case '/':
        out.push_back(c);
        return true;
    case 'b':
        out.push_back('\b');
        return true;
    case 'f':
        out.push_back('\f');
        return true;
    case 'n':
        out.push_back('\n');
        return true;
    case 'r':
        out.push_back('\r');
        return true;
    case 't':
        out.push_back('\t');
        return true;
    case 'u': {
        uint32_t code = 0;
        if (!readHex4(code)) {
            return false;
        }
        if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            uint32_t low = 0;
            if (!literal("\\u", 2) || !readHex4(low) || low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(out, code);
        return true;
    }
    default:
        return false;
    }
}

// Scans one JSON number token and reports whether it had a fraction or exponent. A leading 0 ends
// the integer part, so in "01" the 1 is left unread and the caller's next step fails on it. After
// an overflow the integer digits are still consumed, so the token ends in the right place before
// the result is refused.
bool Reader::readNumber(Number& kind, int64_t& value) {
    const char* start = p_;
    const bool negative = peek() == '-';
    if (negative) {
        ++p_;
    }
    if (!atDigit()) {
        return false;
    }
    // Accumulate as a negative number so that INT64_MIN fits.
    int64_t accumulated = 0;
    bool fits = true;
    if (*p_ == '0') {
        ++p_;
    } else {
        while (atDigit()) {
            const int digit = *p_ - '0';
            // True when accumulated * 10 - digit would go below INT64_MIN. Example: at
            // -922337203685477580 the digit 8 still fits and gives INT64_MIN. The digit 9 gives a
            // bound of -922337203685477579, so fits turns false.
            if (accumulated < (INT64_MIN + digit) / 10) {
                fits = false;
            } else {
                accumulated = accumulated * 10 - digit;
            }
            ++p_;
        }
    }
    kind = Number::integer;
    if (peek() == '.') {
        ++p_;
        if (!skipDigits()) {
            return false;
        }
        kind = Number::other;
    }
    if (peek() == 'e' || peek() == 'E') {
        ++p_;
        if (peek() == '+' || peek() == '-') {
            ++p_;
        }
        if (!skipDigits()) {
            return false;
        }
        kind = Number::other;
    }
    if (kind == Number::integer) {
        // 9223372036854775808 accumulates to exactly INT64_MIN, which has no positive counterpart,
        // so it is refused unless the minus sign was present.
        if (!fits || (!negative && accumulated == INT64_MIN)) {
            // Out of the signed range: leave it to the full parser.
            return false;
        }
        value = negative ? accumulated : -accumulated;
        return true;
    }
    // A fraction or exponent: only a finite double is valid JSON here; anything doubtful
    // (overflow, underflow) goes to the full parser.
    double parsed = 0;
    // The value is thrown away; the parse only proves that the whole token converts. An exponent
    // such as 1e400 reports out of range and fails.
    const auto [end, error] = std::from_chars(start, p_, parsed);
    return error == std::errc() && end == p_ && std::isfinite(parsed);
}

// Validates and discards one value of any kind. The first byte chooses the branch; anything else
// goes to readNumber, which fails unless the value starts with '-' or a digit. Skipped strings and
// keys land in scratch_.
bool Reader::skipValue(int depth) {
    if (depth > kMaxDepth) {
        return false;
    }
    switch (peek()) {
    case '"':
        return readString(scratch_);
    case 't':
        return literal("true", 4);
    case 'f':
        return literal("false", 5);
    case 'n':
        return literal("null", 4);
    case '{': {
        ++p_;
        skipBlanks();
        if (peek() == '}') {
            ++p_;
            return true;
        }
        for (bool more = true; more;) {
            if (!readKey(scratch_)) {
                return false;
            }
            if (!skipValue(depth + 1) || !nextMember('}', more)) {
                return false;
            }
        }
        return true;
    }
    case '[': {
        ++p_;
        skipBlanks();
        if (peek() == ']') {
            ++p_;
            return true;
        }
        for (bool more = true; more;) {
            if (!skipValue(depth + 1) || !nextMember(']', more)) {
                return false;
            }
        }
        return true;
    }
    default: {
        Number kind{};
        int64_t value = 0;
        return readNumber(kind, value);
    }
    }
}

// null empties the field. Any other value must be a string, written into the existing string's
// storage when there is one.
bool Reader::readOptionalString(std::optional<std::string>& field) {
    if (peek() == 'n') {
        field.reset();
        return literal("null", 4);
    }
    if (!field) {
        field.emplace();
    }
    return readString(*field);
}

// null empties the field; a fraction, an exponent or an integer outside int64 fails the record.
bool Reader::readOptionalInteger(std::optional<int64_t>& field) {
    if (peek() == 'n') {
        field.reset();
        return literal("null", 4);
    }
    int64_t value = 0;
    if (!readInteger(value)) {
        return false;
    }
    field = value;
    return true;
}

bool Reader::readStringOr(std::string& field, const char* fallback) {
    if (peek() == 'n') {
        field = fallback;
        return literal("null", 4);
    }
    return readString(field);
}

bool Reader::readIntegerOrZero(int64_t& field) {
    if (peek() == 'n') {
        field = 0;
        return literal("null", 4);
    }
    return readInteger(field);
}

// null gives an empty list. Elements that are not strings are checked by skipValue but dropped:
// ["a", 1, "b"] yields {"a", "b"}. The starting depth of 2 counts the array itself.
bool Reader::readSourceKeys(std::vector<std::string>& keys) {
    keys.clear();
    if (peek() == 'n') {
        return literal("null", 4);
    }
    if (peek() != '[') {
        return false;
    }
    ++p_;
    skipBlanks();
    if (peek() == ']') {
        ++p_;
        return true;
    }
    for (bool more = true; more;) {
        if (peek() == '"') {
            keys.emplace_back();
            if (!readString(keys.back())) {
                return false;
            }
        } else if (!skipValue(2)) {
            return false;
        }
        if (!nextMember(']', more)) {
            return false;
        }
    }
    return true;
}

// Called only with p_ on '{'. Starting from a default AudioMetadata means absent keys keep their
// defaults. null gives "unknown" for codec and 0 for the integer keys, and a repeated key keeps
// its last value.
bool Reader::readMetadata(AudioMetadata& metadata) {
    metadata = AudioMetadata{};
    ++p_; // '{'
    skipBlanks();
    if (peek() == '}') {
        ++p_;
        return true;
    }
    std::string key;
    for (bool more = true; more;) {
        if (!readKey(key)) {
            return false;
        }
        bool ok = true;
        int64_t* integer = nullptr;
        if (key == "codec") {
            ok = readStringOr(metadata.codec, "unknown");
        } else if (key == "sampleRate") {
            integer = &metadata.sampleRate;
        } else if (key == "channels") {
            integer = &metadata.channels;
        } else if (key == "bitsPerSample") {
            integer = &metadata.bitsPerSample;
        } else if (key == "durationMs") {
            integer = &metadata.durationMs;
        } else if (key == "verified") {
            // Only the literal true sets the flag. false, null, a number or a string leave it
            // false, and skipValue still checks that the value is well-formed.
            metadata.verified = peek() == 't';
            ok = skipValue(2);
        } else {
            ok = skipValue(2);
        }
        // The branches above only pick the integer target, so the four integer keys share this one
        // read.
        if (integer != nullptr) {
            ok = readIntegerOrZero(*integer);
        }
        if (!ok || !nextMember('}', more)) {
            return false;
        }
    }
    return true;
}

// On false, `item` may hold a partly filled record.
bool Reader::readItem(LibraryItem& item) {
    item = LibraryItem{};
    // A record without a status key reads as unavailable rather than the type's default.
    item.status = LibraryStatus::unavailable;
    // One bit per required key; kRequired is their union, 1 + 2 + 4 + 8 + 16 = 31.
    enum : unsigned {
        kId = 1,
        kTitle = 2,
        kOriginalPath = 4,
        kOriginalName = 8,
        kImportedAt = 16,
        kRequired = 31
    };
    unsigned seen = 0;
    std::string key;
    std::string importedAt;
    skipBlanks();
    if (peek() != '{') {
        return false;
    }
    ++p_;
    skipBlanks();
    if (peek() == '}') {
        return false; // required keys missing
    }
    for (bool more = true; more;) {
        if (!readKey(key)) {
            return false;
        }
        bool ok = true;
        // Marks the key as seen before reading; a failed read fails the record anyway. A repeated
        // required key keeps its last value.
        auto required = [&](std::string& field, unsigned bit) {
            seen |= bit;
            return readString(field);
        };
        // Branching on the key length first means each key is compared with at most four names. A
        // length with no known key, such as 3, goes straight to skipValue.
        switch (key.size()) {
        case 2:
            ok = key == "id" ? required(item.id, kId) : skipValue(1);
            break;
        case 5:
            if (key == "title") {
                ok = required(item.title, kTitle);
            } else if (key == "error") {
                ok = readOptionalString(item.error);
            } else {
                ok = skipValue(1);
            }
            break;
        case 6:
            if (key == "status") {
                // A string naming no known status, and any non-string value such as null, give
                // unavailable; the value is still checked for well-formedness.
                if (peek() == '"') {
                    ok = readString(scratch_);
                    item.status = statusFromName(scratch_).value_or(LibraryStatus::unavailable);
                } else {
                    item.status = LibraryStatus::unavailable;
                    ok = skipValue(1);
                }
            } else {
                ok = skipValue(1);
            }
            break;
        case 7:
            ok = key == "groupId" ? readOptionalString(item.groupId) : skipValue(1);
            break;
        case 8:
            if (key == "category") {
                ok = readStringOr(item.category, "audio");
            } else if (key == "metadata") {
                // Only an object fills metadata; null or any other well-formed value leaves it
                // empty.
                if (peek() == '{') {
                    item.metadata.emplace();
                    ok = readMetadata(*item.metadata);
                } else {
                    item.metadata.reset();
                    ok = skipValue(1);
                }
            } else {
                ok = skipValue(1);
            }
            break;
        case 10:
            if (key == "importedAt") {
                ok = required(importedAt, kImportedAt);
            } else if (key == "groupOrder") {
                ok = readIntegerOrZero(item.groupOrder);
            } else if (key == "sourceKeys") {
                ok = readSourceKeys(item.sourceKeys);
            } else {
                ok = skipValue(1);
            }
            break;
        case 11:
            ok = key == "contentHash" ? readOptionalString(item.contentHash) : skipValue(1);
            break;
        case 12:
            if (key == "originalPath") {
                ok = required(item.originalPath, kOriginalPath);
            } else if (key == "originalName") {
                ok = required(item.originalName, kOriginalName);
            } else if (key == "playablePath") {
                ok = readOptionalString(item.playablePath);
            } else if (key == "originalSize") {
                ok = readOptionalInteger(item.originalSize);
            } else {
                ok = skipValue(1);
            }
            break;
        case 18:
            ok = key == "originalModifiedMs" ? readOptionalInteger(item.originalModifiedMs)
                                             : skipValue(1);
            break;
        default:
            ok = skipValue(1);
            break;
        }
        if (!ok || !nextMember('}', more)) {
            return false;
        }
    }
    skipBlanks();
    // The record fails if anything but blanks follows the closing brace, or if any required key is
    // missing.
    if (p_ != end_ || seen != kRequired) {
        return false;
    }
    // Parsed last because importedAt may appear anywhere among the keys; a text the date parser
    // refuses fails the record.
    const auto parsed = LocalDateTime::parse(importedAt);
    if (!parsed) {
        return false;
    }
    item.importedAt = *parsed;
    return true;
}

} // namespace

// The view need not be null-terminated; the Reader is bounded by its size.
bool readLibraryItemFast(std::string_view text, LibraryItem& item) {
    Reader reader(text.data(), text.data() + text.size());
    return reader.readItem(item);
}

} // namespace quorel::data
