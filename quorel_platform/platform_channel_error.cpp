#include "platform_channel_error.h"

namespace quorel {

namespace {
std::string messageOf(const std::string& method, const quorel::toolkit::MethodResponse& r) {
    if (r.kind == quorel::toolkit::MethodResponse::Kind::notImplemented) {
        return "No implementation found for method " + method + " on channel quorel_platform";
    }
    return r.errorMessage;
}
} // namespace

PlatformChannelError::PlatformChannelError(const std::string& method,
                                           const quorel::toolkit::MethodResponse& r)
    : std::runtime_error("PlatformException: " + messageOf(method, r)),
      code_(r.kind == quorel::toolkit::MethodResponse::Kind::notImplemented ? "unimplemented"
                                                                            : r.errorCode),
      message_(messageOf(method, r)) {}

} // namespace quorel
