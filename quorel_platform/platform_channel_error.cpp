/*
 * Turns a failed MethodResponse into an exception whose code and message follow the plug-in's
 * answer, with notImplemented given its own code and text.
 */
#include "platform_channel_error.h"

namespace quorel {

namespace {
std::string messageOf(const std::string& method, const quorel::toolkit::MethodResponse& r,
                      const std::string& channel) {
    if (r.kind == quorel::toolkit::MethodResponse::Kind::notImplemented) {
        return "No implementation found for method " + method + " on channel " + channel;
    }
    return r.errorMessage;
}
} // namespace

PlatformChannelError::PlatformChannelError(const std::string& method,
                                           const quorel::toolkit::MethodResponse& r,
                                           const std::string& channel)
    : std::runtime_error("PlatformException: " + messageOf(method, r, channel)),
      code_(r.kind == quorel::toolkit::MethodResponse::Kind::notImplemented ? "unimplemented"
                                                                            : r.errorCode),
      message_(messageOf(method, r, channel)) {}

} // namespace quorel
