#pragma once

// Decoding the engine's JSON documents, and strict access to their keys: a missing key or a value
// of another type is a TypeError, never a default.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace quorel::audio {

using EngineJson = nlohmann::json;

class EngineLibrary;

// Takes ownership of a document returned by the engine: releases it with qr_free whether or not
// it decodes. Null throws AudioException "原生音频内存不足"; text that is not UTF-8 or not JSON
// throws Failure (FormatException); JSON that is not an object throws Failure (TypeError).
EngineJson readEngineJson(EngineLibrary& library, char* document);

// Decodes a document that has already been copied out of engine memory.
EngineJson decodeEngineJson(const std::string& text);

int64_t requireInt64(const EngineJson& object, const char* key);
double requireNumber(const EngineJson& object, const char* key);
bool requireBool(const EngineJson& object, const char* key);
std::string requireText(const EngineJson& object, const char* key);
// Missing or null give none; any other non-text value is a TypeError.
std::optional<std::string> optionalText(const EngineJson& object, const char* key);

} // namespace quorel::audio
