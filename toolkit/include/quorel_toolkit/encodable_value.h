#pragma once

#include "quorel_toolkit/export.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorel::toolkit {

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;
// Entries keep the order in which they were added, which is also the order on the wire.
using EncodableMap = std::vector<std::pair<EncodableValue, EncodableValue>>;

// One value of the standard message codec: null, booleans, 32- and 64-bit integers, doubles,
// UTF-8 strings, lists and maps.
class QUOREL_TOOLKIT_EXPORT EncodableValue {
public:
    using Variant = std::variant<std::monostate, bool, int32_t, int64_t, double, std::string,
                                 EncodableList, EncodableMap>;

    EncodableValue() = default;
    EncodableValue(std::nullptr_t) {}
    EncodableValue(bool v) : value_(v) {}
    EncodableValue(int32_t v) : value_(v) {}
    EncodableValue(int64_t v) : value_(v) {}
    EncodableValue(double v) : value_(v) {}
    EncodableValue(std::string v) : value_(std::move(v)) {}
    EncodableValue(const char* v) : value_(std::string(v)) {}
    EncodableValue(EncodableList v) : value_(std::move(v)) {}
    EncodableValue(EncodableMap v) : value_(std::move(v)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(value_); }

    template <typename T>
    bool holds() const {
        return std::holds_alternative<T>(value_);
    }
    template <typename T>
    const T* getIf() const {
        return std::get_if<T>(&value_);
    }
    template <typename T>
    T* getIf() {
        return std::get_if<T>(&value_);
    }

    const Variant& variant() const { return value_; }

    bool operator==(const EncodableValue& other) const;

private:
    Variant value_;
};

// The value stored under a string key of a map, or null when the key is absent.
QUOREL_TOOLKIT_EXPORT const EncodableValue* findKey(const EncodableMap& map, std::string_view key);

} // namespace quorel::toolkit
