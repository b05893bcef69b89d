/*
 * Turns engine text into a JSON object and reads single keys from it. Text is checked for UTF-8
 * before parsing, and parse errors become a FormatException Failure. Every accessor goes through
 * find and typeError, so each missing or mistyped key gives the same message naming the key and
 * the wanted type.
 */
#include "quorel_audio/engine_json.h"

#include "quorel_audio/audio_exception.h"
#include "quorel_audio/engine_library.h"
#include "shared/failure.h"

#include <limits>

namespace quorel::audio {

namespace {

[[noreturn]] void typeError(const char* key, const char* wanted) {
    throw Failure(FailureKind::TypeError,
                  std::string("key \"") + key + "\" is missing or not " + wanted);
}

const EngineJson* find(const EngineJson& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Walks the text one encoded character at a time. The lead byte fixes a length of 1 to 4 bytes,
// each following byte must match 10xxxxxx, and the decoded value must be in range.
bool validUtf8(const std::string& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        unsigned char c = bytes[i];
        size_t length = 0;
        uint32_t codePoint = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            codePoint = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            codePoint = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            codePoint = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid.
        if (i + length > n) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) {
                return false;
            }
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3F);
        }
        // Holds the smallest code point that each length may carry, indexed by length, so overlong
        // encodings are refused. For example, C0 80 decodes to 0, which is below 0x80. Values
        // above 0x10FFFF and the surrogate range are refused too.
        static constexpr uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[length] || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace

EngineJson decodeEngineJson(const std::string& text) {
    if (!validUtf8(text)) {
        throw Failure(FailureKind::FormatException, "engine document is not valid UTF-8");
    }
    // With exceptions turned off, a syntax error gives a discarded value instead of a throw.
    EngineJson value = EngineJson::parse(text, nullptr, false);
    if (value.is_discarded()) {
        throw Failure(FailureKind::FormatException, "engine document is not valid JSON");
    }
    if (!value.is_object()) {
        throw Failure(FailureKind::TypeError, "engine document is not a JSON object");
    }
    return value;
}

EngineJson readEngineJson(EngineLibrary& library, char* document) {
    // Null is checked before the guard exists, so qr_free is never given null.
    if (document == nullptr) {
        throw AudioException("原生音频内存不足");
    }
    // The guard frees the engine buffer on every exit, including a throw from decoding. The text
    // is copied into a std::string before the guard runs, so nothing reads the buffer after it is
    // freed.
    struct Release {
        EngineLibrary& library;
        char* document;
        ~Release() { library.qr_free(document); }
    } release{library, document};
    return decodeEngineJson(std::string(document));
}

int64_t requireInt64(const EngineJson& object, const char* key) {
    const EngineJson* value = find(object, key);
    if (value == nullptr || !value->is_number_integer()) {
        typeError(key, "an integer");
    }
    // Large non-negative values are held as unsigned. Anything above INT64_MAX, such as 2^63,
    // would wrap when read as int64_t, so it is refused.
    if (value->is_number_unsigned() &&
        value->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) {
        typeError(key, "a 64-bit integer");
    }
    return value->get<int64_t>();
}

double requireNumber(const EngineJson& object, const char* key) {
    const EngineJson* value = find(object, key);
    // Integers count as numbers here and are converted to double.
    if (value == nullptr || !value->is_number()) {
        typeError(key, "a number");
    }
    return value->get<double>();
}

bool requireBool(const EngineJson& object, const char* key) {
    const EngineJson* value = find(object, key);
    if (value == nullptr || !value->is_boolean()) {
        typeError(key, "a boolean");
    }
    return value->get<bool>();
}

std::string requireText(const EngineJson& object, const char* key) {
    const EngineJson* value = find(object, key);
    if (value == nullptr || !value->is_string()) {
        typeError(key, "a text");
    }
    return value->get<std::string>();
}

std::optional<std::string> optionalText(const EngineJson& object, const char* key) {
    const EngineJson* value = find(object, key);
    if (value == nullptr || value->is_null()) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        typeError(key, "a text");
    }
    return value->get<std::string>();
}

} // namespace quorel::audio
