#pragma once

#include "quorel_toolkit/method_call.h"

#include <string>

namespace quorel_platform {

// The string under `key` of the call's argument map. Throws MediaError with "Missing arguments"
// (no argument at all), "Invalid arguments" (not a map, null included) or "Missing path" (key
// absent or not a string).
std::string RequireStringArgument(const quorel::toolkit::MethodCall& call, const char* key);

} // namespace quorel_platform
