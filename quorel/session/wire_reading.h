#pragma once

// Reading the fields of a received control message. A reader that throws (a Failure of kind
// TypeError or ArgumentError) makes the connection close with 1008, because any failure while a
// message is handled does so. The checks that only make a message be ignored (a session id
// that is not the current one, a value that is merely "not true") never throw.

#include "shared/group_models.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorel::session::wire {

// The "type" of a message; the transport has already checked that it is a string.
std::string type(const Json& message);

QString string(const Json& message, const char* key);
// A string, or nothing for null; a missing key and other types throw.
std::optional<QString> stringOrNull(const Json& message, const char* key);
bool boolean(const Json& message, const char* key);
// A finite JSON number.
double number(const Json& message, const char* key);
// A JSON number that is a whole number within the 64-bit range.
int64_t integer(const Json& message, const char* key);
// Nothing when the key is absent; otherwise as `integer`.
std::optional<int64_t> integerOrAbsent(const Json& message, const char* key);
const Json& object(const Json& message, const char* key);
const Json& array(const Json& message, const char* key);
std::vector<QString> stringArray(const Json& message, const char* key);
AudioChannel channel(const Json& message, const char* key);
// A missing key counts as `fallback`; any other non-name throws.
PlaybackMode playbackMode(const Json& message, const char* key, PlaybackMode fallback);

// Never throw: whether the key holds exactly this string / exactly true.
bool hasString(const Json& message, const char* key, const QString& expected);
bool isTrue(const Json& message, const char* key);

} // namespace quorel::session::wire
