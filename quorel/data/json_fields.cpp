/*
 * Reads optional fields where JSON null counts the same as a missing key; a present value of the
 * wrong type throws FormatException naming the key.
 */
#include "data/json_fields.h"

#include "data/library_errors.h"

namespace quorel::data::json_fields {

const nlohmann::ordered_json* find(const nlohmann::ordered_json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

std::optional<std::string> optionalString(const nlohmann::ordered_json& object, const char* key) {
    const auto* value = find(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        throw FormatException(std::string("\"") + key + "\" must be a string");
    }
    return value->get<std::string>();
}

std::optional<int64_t> optionalInteger(const nlohmann::ordered_json& object, const char* key) {
    const auto* value = find(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    // Non-negative integers are held as unsigned, so they are checked against INT64_MAX first;
    // 9223372036854775808 is out of range.
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<uint64_t>();
        if (unsignedValue > static_cast<uint64_t>(INT64_MAX)) {
            throw FormatException(std::string("\"") + key + "\" is out of range");
        }
        return static_cast<int64_t>(unsignedValue);
    }
    // A value written as a float, even 1.0, is not an integer here and throws.
    if (!value->is_number_integer()) {
        throw FormatException(std::string("\"") + key + "\" must be an integer");
    }
    return value->get<int64_t>();
}

} // namespace quorel::data::json_fields
