/*
 * Extracts a required string argument from a toolkit method call, turning each way it can be
 * absent into a MediaError.
 */
#include "argument_reader.h"

#include "media_error.h"

namespace quorel_platform {

using quorel::toolkit::EncodableMap;

std::string RequireStringArgument(const quorel::toolkit::MethodCall& call, const char* key) {
    if (!call.arguments) {
        throw MediaError("Missing arguments");
    }
    const auto* map = call.arguments->getIf<EncodableMap>();
    if (map == nullptr) {
        throw MediaError("Invalid arguments");
    }
    const auto* value = quorel::toolkit::findKey(*map, key);
    // A key holding a non-string value gets the same "Missing path" message as an absent key,
    // whatever `key` was asked for.
    const auto* text = value != nullptr ? value->getIf<std::string>() : nullptr;
    if (text == nullptr) {
        throw MediaError("Missing path");
    }
    return *text;
}

} // namespace quorel_platform
