#pragma once

// Typed reads of optional JSON fields shared by the record readers.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quorel::data::json_fields {

// The value under `key`, or null when the key is missing.
const nlohmann::ordered_json* find(const nlohmann::ordered_json& object, const char* key);

// A string or null/missing; another type throws FormatException.
std::optional<std::string> optionalString(const nlohmann::ordered_json& object, const char* key);

// An integer that fits in 64 signed bits, or null/missing; anything else throws FormatException.
std::optional<int64_t> optionalInteger(const nlohmann::ordered_json& object, const char* key);

} // namespace quorel::data::json_fields
