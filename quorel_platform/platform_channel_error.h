#pragma once

#include "quorel_toolkit/method_response.h"

#include <stdexcept>
#include <string>

namespace quorel {

// A call on the platform channel that did not succeed: an error answer of the plug-in, a method
// it does not implement, or no plug-in at all. Text form: "PlatformException: <message>".
class PlatformChannelError : public std::runtime_error {
public:
    PlatformChannelError(const std::string& method, const quorel::toolkit::MethodResponse& r,
                         const std::string& channel = "quorel_platform");

    const std::string& code() const { return code_; }
    const std::string& message() const { return message_; }

private:
    std::string code_;
    std::string message_;
};

} // namespace quorel
