// The toolkit's message and method codecs. Whatever decodes re-encodes, and the re-encoded
// bytes decode again and encode to the very same bytes (bytes, not values, are compared, so a
// NaN counts as equal to itself).
#include "quorel_toolkit/standard_message_codec.h"
#include "quorel_toolkit/standard_method_codec.h"

#include <cstdio>
#include <cstdlib>

using namespace quorel::toolkit;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

template <typename Decode, typename Encode>
void roundTrip(std::span<const uint8_t> wire, Decode decode, Encode encode, const char* what) {
    const auto decoded = decode(wire);
    if (!decoded) {
        return;
    }
    const auto encoded = encode(*decoded);
    if (!encoded) {
        fail(what);
    }
    const auto again = decode(std::span<const uint8_t>(*encoded));
    if (!again || encode(*again) != encoded) {
        fail(what);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> wire(data, size);
    roundTrip(
        wire, [](std::span<const uint8_t> w) { return decodeMessage(w); },
        [](const EncodableValue& v) { return encodeMessage(v); }, "message round trip failed");
    roundTrip(
        wire, [](std::span<const uint8_t> w) { return decodeMethodCall(w); },
        [](const MethodCall& c) { return encodeMethodCall(c); }, "method call round trip failed");
    roundTrip(
        wire, [](std::span<const uint8_t> w) { return decodeResponse(w); },
        [](const MethodResponse& r) { return encodeResponse(r); }, "response round trip failed");
    return 0;
}
