/*
 * Maps method calls onto the binary messenger. setMethodCallHandler wraps a handler so that each
 * incoming message is decoded and answered through a MethodResult. invokeMethod encodes a call and
 * turns the raw answer back into a MethodResponse, and invoke puts a QPromise over that callback.
 * Failures in encoding, a missing handler on the other side and an undecodable answer all reach
 * the caller as a MethodResponse.
 */
#include "quorel_toolkit/method_channel.h"

#include "quorel_toolkit/standard_method_codec.h"

#include <QPromise>

namespace quorel::toolkit {

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
    if (!handler) {
        messenger_.setMessageHandler(name_, {});
        return;
    }
    messenger_.setMessageHandler(
        name_, [handler = std::move(handler)](const Message& message, BinaryReply reply) {
            // The result is created before decoding so that a malformed call is answered too;
            // returning after error releases a result that has already answered.
            auto result = std::make_unique<MethodResult>(std::move(reply));
            auto call = decodeMethodCall(message);
            if (!call) {
                result->error("invalid_message", "The method call cannot be decoded");
                return;
            }
            // The handler takes ownership of the result. If it drops the result without answering,
            // the destructor sends no_reply.
            handler(*call, std::move(result));
        });
}

void MethodChannel::invokeMethod(const std::string& method, std::optional<EncodableValue> arguments,
                                 ResponseCallback callback) const {
    auto message = encodeMethodCall(MethodCall{method, std::move(arguments)});
    if (!message) {
        if (callback) {
            // Still asynchronous, like every other answer.
            messenger_.post([callback]() {
                callback(MethodResponse::error("codec_error", "The arguments cannot be encoded"));
            });
        }
        return;
    }
    // Without a callback the reply stays empty, and the other side's answer is discarded.
    BinaryReply reply;
    if (callback) {
        // An empty optional means no handler was registered for this channel on the other side.
        reply = [callback](std::optional<Message> answer) {
            if (!answer) {
                callback(MethodResponse::notImplemented());
                return;
            }
            auto response = decodeResponse(*answer);
            callback(response ? std::move(*response)
                              : MethodResponse::error("invalid_response",
                                                      "The answer cannot be decoded"));
        };
    }
    messenger_.send(name_, std::move(*message), std::move(reply));
}

QFuture<MethodResponse> MethodChannel::invoke(const std::string& method,
                                              std::optional<EncodableValue> arguments) const {
    // The promise is shared so that the callback, which runs after invoke has returned, keeps it
    // alive until it finishes.
    auto promise = std::make_shared<QPromise<MethodResponse>>();
    promise->start();
    auto future = promise->future();
    invokeMethod(method, std::move(arguments), [promise](MethodResponse response) {
        promise->addResult(std::move(response));
        promise->finish();
    });
    return future;
}

} // namespace quorel::toolkit
