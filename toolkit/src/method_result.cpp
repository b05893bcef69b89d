/*
 * Turns one answer into an encoded response and passes it to the reply once. Every public answer
 * method ends in respond.
 */
#include "quorel_toolkit/method_result.h"

#include "quorel_toolkit/standard_method_codec.h"

namespace quorel::toolkit {

MethodResult::~MethodResult() {
    if (!answered_) {
        error("no_reply", "The method call was released without an answer");
    }
}

void MethodResult::success(EncodableValue value) {
    respond(MethodResponse::success(std::move(value)));
}

void MethodResult::error(std::string code, std::string message, EncodableValue details) {
    respond(MethodResponse::error(std::move(code), std::move(message), std::move(details)));
}

void MethodResult::notImplemented() {
    respond(MethodResponse::notImplemented());
}

void MethodResult::respond(const MethodResponse& response) {
    if (answered_) {
        return;
    }
    answered_ = true;
    auto encoded = encodeResponse(response);
    // If the response cannot be encoded, for example because a string in it is not valid UTF-8, a
    // fixed codec_error answer is sent so the caller is still answered.
    if (!encoded) {
        encoded =
            encodeResponse(MethodResponse::error("codec_error", "The answer cannot be encoded"));
    }
    // answered_ is already set, so without a reply the call still counts as answered and the
    // destructor adds nothing.
    if (reply_) {
        reply_(std::move(*encoded));
    }
}

} // namespace quorel::toolkit
