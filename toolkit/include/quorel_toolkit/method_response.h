#pragma once

#include "quorel_toolkit/encodable_value.h"

#include <string>

namespace quorel::toolkit {

// What came back for one method call.
struct MethodResponse {
    enum class Kind {
        success,
        error,
        // The handler does not know the method, or nobody handles the channel.
        notImplemented,
    };

    Kind kind = Kind::notImplemented;
    EncodableValue value; // success
    std::string errorCode;
    std::string errorMessage;
    EncodableValue errorDetails;

    static MethodResponse success(EncodableValue v) {
        MethodResponse r;
        r.kind = Kind::success;
        r.value = std::move(v);
        return r;
    }
    static MethodResponse error(std::string code, std::string message,
                                EncodableValue details = {}) {
        MethodResponse r;
        r.kind = Kind::error;
        r.errorCode = std::move(code);
        r.errorMessage = std::move(message);
        r.errorDetails = std::move(details);
        return r;
    }
    static MethodResponse notImplemented() { return {}; }

    bool ok() const { return kind == Kind::success; }
};

} // namespace quorel::toolkit
