/*
 * Validating readers for one received JSON message. Each looks up a key through field, checks the
 * JSON type and converts it, throwing a TypeError Failure that names the key, or an ArgumentError
 * for an unknown channel or mode name. An absent key reads as null, so most readers report it as
 * the wrong type. integerOrAbsent and playbackMode test for absence first, and hasString and
 * isTrue never throw.
 */
#include "session/wire_reading.h"

#include "shared/failure.h"

#include <cmath>

namespace quorel::session::wire {

namespace {

const Json& field(const Json& message, const char* key) {
    // One shared null answers every absent key, so callers still get a reference and the type
    // checks below reject it.
    static const Json missing;
    if (!message.is_object()) {
        throw Failure(FailureKind::TypeError, "message is not an object");
    }
    const auto it = message.find(key);
    return it == message.end() ? missing : *it;
}

[[noreturn]] void wrongType(const char* key, const char* what) {
    throw Failure(FailureKind::TypeError, std::string("\"") + key + "\" " + what);
}

QString text(const Json& value) {
    return QString::fromStdString(value.get_ref<const std::string&>());
}

} // namespace

std::string type(const Json& message) {
    const Json& value = field(message, "type");
    if (!value.is_string()) {
        wrongType("type", "is not a string");
    }
    return value.get<std::string>();
}

QString string(const Json& message, const char* key) {
    const Json& value = field(message, key);
    if (!value.is_string()) {
        wrongType(key, "is not a string");
    }
    return text(value);
}

std::optional<QString> stringOrNull(const Json& message, const char* key) {
    // Absence is tested on its own because field would turn a missing key into null, which this
    // reader accepts as nothing.
    if (!message.is_object() || !message.contains(key)) {
        wrongType(key, "is missing");
    }
    const Json& value = field(message, key);
    if (value.is_null()) {
        return std::nullopt;
    }
    if (!value.is_string()) {
        wrongType(key, "is not a string");
    }
    return text(value);
}

bool boolean(const Json& message, const char* key) {
    const Json& value = field(message, key);
    if (!value.is_boolean()) {
        wrongType(key, "is not a boolean");
    }
    return value.get<bool>();
}

double number(const Json& message, const char* key) {
    const Json& value = field(message, key);
    if (!value.is_number()) {
        wrongType(key, "is not a number");
    }
    const double d = value.get<double>();
    // Rejects NaN and infinities so callers only ever receive finite values.
    if (!std::isfinite(d)) {
        wrongType(key, "is not a finite number");
    }
    return d;
}

int64_t integer(const Json& message, const char* key) {
    const Json& value = field(message, key);
    // An unsigned value above INT64_MAX, such as 2^63, would turn negative when cast, so it is
    // rejected before the cast.
    if (value.is_number_unsigned()) {
        const uint64_t u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) {
            wrongType(key, "is out of range");
        }
        return static_cast<int64_t>(u);
    }
    if (value.is_number_integer()) {
        return value.get<int64_t>();
    }
    // A float with no fraction is accepted: 3.0 gives 3, while 3.5, NaN or infinity are not
    // integers.
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 is exact as a double; anything at or above it does not fit.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 ||
            d >= 9223372036854775808.0) {
            wrongType(key, "is not an integer");
        }
        return static_cast<int64_t>(d);
    }
    wrongType(key, "is not a number");
}

std::optional<int64_t> integerOrAbsent(const Json& message, const char* key) {
    // A non-object falls through to integer, whose field lookup throws the not-an-object
    // TypeError.
    if (message.is_object() && !message.contains(key)) {
        return std::nullopt;
    }
    return integer(message, key);
}

const Json& object(const Json& message, const char* key) {
    const Json& value = field(message, key);
    if (!value.is_object()) {
        wrongType(key, "is not an object");
    }
    return value;
}

const Json& array(const Json& message, const char* key) {
    const Json& value = field(message, key);
    if (!value.is_array()) {
        wrongType(key, "is not an array");
    }
    return value;
}

std::vector<QString> stringArray(const Json& message, const char* key) {
    const Json& values = array(message, key);
    std::vector<QString> out;
    out.reserve(values.size());
    for (const Json& v : values) {
        if (!v.is_string()) {
            wrongType(key, "holds a value that is not a string");
        }
        out.push_back(text(v));
    }
    return out;
}

AudioChannel channel(const Json& message, const char* key) {
    const Json& value = field(message, key);
    if (!value.is_string()) {
        wrongType(key, "is not a string");
    }
    const auto c = audioChannelFromName(value.get_ref<const std::string&>());
    // A string that names no channel, such as "Left" with a capital, is an argument error rather
    // than a type error.
    if (!c) {
        throw Failure(FailureKind::ArgumentError, "unknown channel name");
    }
    return *c;
}

PlaybackMode playbackMode(const Json& message, const char* key, PlaybackMode fallback) {
    // Only a key that is truly absent takes the fallback; an explicit null fails the string check
    // below.
    if (message.is_object() && !message.contains(key)) {
        return fallback;
    }
    const Json& value = field(message, key);
    if (!value.is_string()) {
        wrongType(key, "is not a string");
    }
    const auto mode = playbackModeFromName(value.get_ref<const std::string&>());
    if (!mode) {
        throw Failure(FailureKind::ArgumentError, "unknown playback mode");
    }
    return *mode;
}

bool hasString(const Json& message, const char* key, const QString& expected) {
    if (!message.is_object()) {
        return false;
    }
    const auto it = message.find(key);
    // Absent keys and non-string values compare unequal here instead of throwing.
    return it != message.end() && it->is_string() && text(*it) == expected;
}

bool isTrue(const Json& message, const char* key) {
    if (!message.is_object()) {
        return false;
    }
    const auto it = message.find(key);
    // Only a JSON true counts; the string "true" or the number 1 gives false.
    return it != message.end() && it->is_boolean() && it->get<bool>();
}

} // namespace quorel::session::wire
