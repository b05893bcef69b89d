#pragma once

#include "quorel_toolkit/export.h"
#include "quorel_toolkit/method_call.h"
#include "quorel_toolkit/method_response.h"
#include "quorel_toolkit/standard_message_codec.h"

#include <optional>
#include <span>

namespace quorel::toolkit {

// Method calls and their answers in the standard encoding:
//   call:            name (string value), then the argument value when there is one
//   success:         byte 0, then the value
//   error:           byte 1, then code (string), message (string or null), details (value)
//   not implemented: an empty message
QUOREL_TOOLKIT_EXPORT std::optional<Message> encodeMethodCall(const MethodCall& call);
QUOREL_TOOLKIT_EXPORT std::optional<MethodCall> decodeMethodCall(std::span<const uint8_t> data);

QUOREL_TOOLKIT_EXPORT std::optional<Message> encodeResponse(const MethodResponse& response);
QUOREL_TOOLKIT_EXPORT std::optional<MethodResponse> decodeResponse(std::span<const uint8_t> data);

} // namespace quorel::toolkit
