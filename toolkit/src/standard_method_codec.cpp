/*
 * Encodes and decodes method calls and their responses as byte messages, serializing
 * EncodableValues through MessageWriter and MessageReader. A call is the method name followed by
 * an optional argument value. A response starts with an envelope byte selecting success (one
 * value) or error (code, message-or-null, details), and an empty message means not implemented.
 * Decoders return nullopt on wrong value types, bad envelopes or trailing bytes.
 */
#include "quorel_toolkit/standard_method_codec.h"

namespace quorel::toolkit {

namespace {
constexpr uint8_t kSuccessEnvelope = 0;
constexpr uint8_t kErrorEnvelope = 1;
} // namespace

std::optional<Message> encodeMethodCall(const MethodCall& call) {
    MessageWriter writer;
    if (!writer.writeValue(EncodableValue(call.method))) {
        return std::nullopt;
    }
    // Absent arguments write nothing after the name, so the decoder finds the reader at its end
    // and leaves arguments unset.
    if (call.arguments && !writer.writeValue(*call.arguments)) {
        return std::nullopt;
    }
    return writer.take();
}

std::optional<MethodCall> decodeMethodCall(std::span<const uint8_t> data) {
    MessageReader reader(data);
    auto name = reader.readValue();
    if (!name || !name->holds<std::string>()) {
        return std::nullopt;
    }
    MethodCall call;
    call.method = *name->getIf<std::string>();
    // A second value is read only when bytes remain, and it must consume the rest of the message
    // exactly.
    if (!reader.atEnd()) {
        auto arguments = reader.readValue();
        if (!arguments || !reader.atEnd()) {
            return std::nullopt;
        }
        call.arguments = std::move(*arguments);
    }
    return call;
}

std::optional<Message> encodeResponse(const MethodResponse& response) {
    MessageWriter writer;
    switch (response.kind) {
    case MethodResponse::Kind::notImplemented:
        // Not implemented is an empty message with no envelope byte, which decodeResponse maps
        // back through its empty-data check.
        return Message{};
    case MethodResponse::Kind::success:
        writer.writeByte(kSuccessEnvelope);
        if (!writer.writeValue(response.value)) {
            return std::nullopt;
        }
        break;
    case MethodResponse::Kind::error:
        writer.writeByte(kErrorEnvelope);
        // An empty error message is written as null, and decoding turns null back into an empty
        // string, so both round-trip the same way.
        if (!writer.writeValue(EncodableValue(response.errorCode)) ||
            !writer.writeValue(response.errorMessage.empty()
                                   ? EncodableValue()
                                   : EncodableValue(response.errorMessage)) ||
            !writer.writeValue(response.errorDetails)) {
            return std::nullopt;
        }
        break;
    }
    return writer.take();
}

std::optional<MethodResponse> decodeResponse(std::span<const uint8_t> data) {
    if (data.empty()) {
        return MethodResponse::notImplemented();
    }
    MessageReader reader(data);
    const auto envelope = reader.readByte();
    if (envelope == kSuccessEnvelope) {
        auto value = reader.readValue();
        if (!value || !reader.atEnd()) {
            return std::nullopt;
        }
        return MethodResponse::success(std::move(*value));
    }
    if (envelope == kErrorEnvelope) {
        auto code = reader.readValue();
        if (!code || !code->holds<std::string>()) {
            return std::nullopt;
        }
        auto message = reader.readValue();
        if (!message || !(message->isNull() || message->holds<std::string>())) {
            return std::nullopt;
        }
        auto details = reader.readValue();
        if (!details || !reader.atEnd()) {
            return std::nullopt;
        }
        return MethodResponse::error(*code->getIf<std::string>(),
                                     message->isNull() ? std::string()
                                                       : *message->getIf<std::string>(),
                                     std::move(*details));
    }
    // Any envelope byte other than the two known ones is rejected.
    return std::nullopt;
}

} // namespace quorel::toolkit
