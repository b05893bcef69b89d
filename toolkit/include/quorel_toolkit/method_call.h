#pragma once

#include "quorel_toolkit/encodable_value.h"

#include <optional>
#include <string>

namespace quorel::toolkit {

// A call on a method channel: the method's name and, when the caller gave one, its argument.
struct MethodCall {
    std::string method;
    std::optional<EncodableValue> arguments;

    const EncodableValue* argumentsOrNull() const { return arguments ? &*arguments : nullptr; }
};

} // namespace quorel::toolkit
