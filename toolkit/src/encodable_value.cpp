/*
 * Compares encodable values by their stored variant and finds map entries by string key.
 */
#include "quorel_toolkit/encodable_value.h"

namespace quorel::toolkit {

bool EncodableValue::operator==(const EncodableValue& other) const {
    return value_ == other.value_;
}

// Scans in stored order and skips keys that are not strings; if a key occurs twice, the first
// match wins.
const EncodableValue* findKey(const EncodableMap& map, std::string_view key) {
    for (const auto& [k, v] : map) {
        if (const auto* text = k.getIf<std::string>(); text != nullptr && *text == key) {
            return &v;
        }
    }
    return nullptr;
}

} // namespace quorel::toolkit
