/*
 * Tests the standard message codec and the method codec built on it, byte by byte. Each value must
 * encode and decode back to an equal value with its integer width kept, and must match fixed wire
 * bytes. Input must be refused when it is truncated, malformed, nested too deep or not valid
 * UTF-8. Method calls and response envelopes are checked the same way, including the difference
 * between a null argument and no argument. Decoding must consume the whole input, so bytes left
 * over after a value count as malformed.
 */
#include "quorel_toolkit/standard_message_codec.h"
#include "quorel_toolkit/standard_method_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quorel::toolkit;

namespace {

// Lets wire bytes be written as small integer literals; each value is narrowed to uint8_t, so 0xFE
// and -2 both give the byte FE.
Message bytes(std::initializer_list<int> list) {
    Message m;
    for (int b : list) {
        m.push_back(static_cast<uint8_t>(b));
    }
    return m;
}

// Records a non-fatal failure when either step comes back empty. A failed decode returns a
// placeholder string, so the caller's equality check fails and prints a readable value.
EncodableValue roundTrip(const EncodableValue& value) {
    auto encoded = encodeMessage(value);
    EXPECT_TRUE(encoded.has_value());
    auto decoded = decodeMessage(*encoded);
    EXPECT_TRUE(decoded.has_value());
    return decoded.value_or(EncodableValue("<decode failed>"));
}

} // namespace

// The string lengths sit on both sides of each size boundary. 253 is the longest that fits a
// one-byte size, and 254 is the first to need the marker and two bytes. 65535 is the last of
// those, and 65536 is the first to need four. The map mixes key types, including a null key, and
// nests a map inside a map.
TEST(StandardMessageCodec, EveryTypeRoundTrips) {
    const std::vector<EncodableValue> values = {
        EncodableValue(),
        EncodableValue(true),
        EncodableValue(false),
        EncodableValue(int32_t{0}),
        EncodableValue(std::numeric_limits<int32_t>::min()),
        EncodableValue(std::numeric_limits<int32_t>::max()),
        EncodableValue(std::numeric_limits<int64_t>::min()),
        EncodableValue(std::numeric_limits<int64_t>::max()),
        EncodableValue(0.0),
        EncodableValue(-1.5e300),
        EncodableValue(std::numeric_limits<double>::infinity()),
        EncodableValue(""),
        EncodableValue("奎若正在同步播放局域网音频"),
        EncodableValue(std::string(253, 'a')),
        EncodableValue(std::string(254, 'b')),
        EncodableValue(std::string(65535, 'c')),
        EncodableValue(std::string(65536, 'd')),
        EncodableValue(EncodableList{}),
        EncodableValue(EncodableList{EncodableValue(), EncodableValue(1.25), EncodableValue("x"),
                                     EncodableValue(EncodableList{EncodableValue(int64_t{7})})}),
        EncodableValue(EncodableMap{}),
        EncodableValue(EncodableMap{
            {EncodableValue("sampleRate"), EncodableValue(int32_t{22050})},
            {EncodableValue(int32_t{3}), EncodableValue(EncodableMap{{"k", EncodableValue(2.5)}})},
            {EncodableValue(), EncodableValue(false)},
        }),
    };
    for (const auto& value : values) {
        EXPECT_EQ(roundTrip(value), value);
    }
    // 300 elements push the list count past 253, so the count itself takes the two-byte form.
    EncodableList big(300, EncodableValue(int32_t{1}));
    EXPECT_EQ(roundTrip(EncodableValue(big)), EncodableValue(big));
}

TEST(StandardMessageCodec, IntegersKeepTheirWidth) {
    // A 32-bit value must not come back as 64-bit or the other way round.
    const auto small = roundTrip(EncodableValue(int32_t{5}));
    const auto wide = roundTrip(EncodableValue(int64_t{5}));
    EXPECT_TRUE(small.holds<int32_t>());
    EXPECT_TRUE(wide.holds<int64_t>());
}

// Pins the exact bytes for one value of each kind, checked in both directions. Integers and sizes
// are little-endian: -2 as int32 is FE FF FF FF, and 1.0 as a double is 3FF0000000000000, so its
// last two bytes are F0 3F.
TEST(StandardMessageCodec, WireBytesAreTheStandardForm) {
    struct Case {
        EncodableValue value;
        Message wire;
    };
    // In the nested double case, the bytes 12, 1, 6 fill offsets 0 to 2, so five zero bytes pad to
    // offset 8, where the value starts. At top level the single type byte needs seven.
    const std::vector<Case> cases = {
        {EncodableValue(), bytes({0})},
        {EncodableValue(true), bytes({1})},
        {EncodableValue(false), bytes({2})},
        {EncodableValue(int32_t{-2}), bytes({3, 0xFE, 0xFF, 0xFF, 0xFF})},
        {EncodableValue(int64_t{1}), bytes({4, 1, 0, 0, 0, 0, 0, 0, 0})},
        // Type byte, then padding up to offset 8, then the IEEE value.
        {EncodableValue(1.0), bytes({6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
        {EncodableValue("hi"), bytes({7, 2, 'h', 'i'})},
        {EncodableValue(EncodableList{EncodableValue(true)}), bytes({12, 1, 1})},
        {EncodableValue(EncodableMap{{"a", EncodableValue()}}), bytes({13, 1, 7, 1, 'a', 0})},
        // The double inside the list is aligned to the buffer, not to the list.
        {EncodableValue(EncodableList{EncodableValue(2.0)}),
         bytes({12, 1, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeMessage(c.value), c.wire);
        EXPECT_EQ(decodeMessage(c.wire), c.value);
    }
    // Sizes from 254 on take a marker and two bytes, from 65536 on a marker and four.
    const auto mid = encodeMessage(EncodableValue(std::string(300, 'x')));
    ASSERT_TRUE(mid);
    // 300 is 0x012C, written after the marker 254 as 2C 01.
    EXPECT_EQ(Message(mid->begin(), mid->begin() + 4), bytes({7, 254, 0x2C, 0x01}));
    const auto large = encodeMessage(EncodableValue(std::string(70000, 'x')));
    ASSERT_TRUE(large);
    // 70000 is 0x00011170, written after the marker 255 as 70 11 01 00.
    EXPECT_EQ(Message(large->begin(), large->begin() + 6), bytes({7, 255, 0x70, 0x11, 0x01, 0}));
}

// Every proper prefix of a valid encoding, from zero bytes up to one short of the whole, must
// decode to nothing. The full message must still decode, which shows the refusals come from the
// cut and not from the content. The value mixes a double, non-ASCII text and a 400-character
// string, so cuts land inside padding, multi-byte characters and a two-byte size.
TEST(StandardMessageCodec, EveryTruncationFailsCleanly) {
    const EncodableValue value(EncodableMap{
        {"bitsPerSample", EncodableValue(int32_t{16})},
        {"durationSeconds", EncodableValue(12.5)},
        {"list", EncodableValue(EncodableList{EncodableValue("αβγ"), EncodableValue(int64_t{9})})},
        {"long", EncodableValue(std::string(400, 'z'))},
    });
    const auto wire = encodeMessage(value);
    ASSERT_TRUE(wire);
    for (size_t n = 0; n < wire->size(); ++n) {
        EXPECT_FALSE(decodeMessage(std::span(wire->data(), n)).has_value()) << "prefix " << n;
    }
    EXPECT_TRUE(decodeMessage(*wire).has_value());
}

// Each case is refused for one reason: an unknown type byte, or a size or count larger than the
// remaining input. Others are a map missing its value, or UTF-8 that is overlong, encodes a
// surrogate or stops mid-sequence. The last two are bytes left over after a complete value, and a
// double whose padding and value are absent.
TEST(StandardMessageCodec, MalformedInputIsRefused) {
    const std::vector<std::pair<const char*, Message>> cases = {
        {"empty", {}},
        {"type 5 is not ours", bytes({5})},
        {"type 8 (typed data) is not ours", bytes({8, 0})},
        {"type 14", bytes({14, 0})},
        {"type 255", bytes({255})},
        {"string longer than the input", bytes({7, 255, 0xFF, 0xFF, 0xFF, 0xFF, 'a'})},
        {"string size marker cut", bytes({7, 254, 1})},
        {"list count beyond the input", bytes({12, 255, 0xFF, 0xFF, 0xFF, 0x7F, 0})},
        {"map count beyond the input", bytes({13, 254, 0xFF, 0xFF, 0, 0})},
        {"map with a key and no value", bytes({13, 1, 0})},
        {"overlong UTF-8", bytes({7, 2, 0xC0, 0xAF})},
        {"UTF-16 surrogate in UTF-8", bytes({7, 3, 0xED, 0xA0, 0x80})},
        {"cut UTF-8 sequence", bytes({7, 2, 0xE5, 0xA5})},
        {"trailing bytes", bytes({0, 0})},
        {"double without its padding", bytes({6, 0, 0})},
    };
    for (const auto& [name, wire] : cases) {
        EXPECT_FALSE(decodeMessage(wire).has_value()) << name;
    }
}

// Both inputs nest lists far deeper than any real message. nested is a complete chain of 50000
// single-element lists ending in null with no extra bytes, so its refusal can only come from its
// depth.
TEST(StandardMessageCodec, HostileNestingIsRefusedWithoutExhaustingTheStack) {
    Message deep(100000, 12);
    deep.insert(deep.end(), 100000, 1);
    // 12 followed by a count of 12 nests a list in a list: far deeper than any real message.
    Message nested;
    for (int i = 0; i < 50000; ++i) {
        nested.push_back(12);
        nested.push_back(1);
    }
    nested.push_back(0);
    EXPECT_FALSE(decodeMessage(nested).has_value());
    EXPECT_FALSE(decodeMessage(deep).has_value());
}

// Encoding checks UTF-8 as well, including strings nested in a list. 0xFF never occurs in UTF-8
// and 0x80 cannot start a character, so neither value is encoded.
TEST(StandardMessageCodec, InvalidUtf8IsNotEncoded) {
    EXPECT_FALSE(encodeMessage(EncodableValue(std::string("\xFF\xFE"))).has_value());
    EXPECT_FALSE(encodeMessage(EncodableValue(EncodableList{EncodableValue(std::string("a\x80"))}))
                     .has_value());
}

// A call is the method name as a string, followed by at most one argument value. A null argument
// and no argument are different calls, and they must stay different after decoding.
TEST(StandardMethodCodec, CallsRoundTripWithAndWithoutArguments) {
    const MethodCall withArgs{"extractAudio",
                              EncodableValue(EncodableMap{{"input", EncodableValue("/a b/c.ogg")},
                                                          {"output", EncodableValue("/t.wav")}})};
    auto wire = encodeMethodCall(withArgs);
    ASSERT_TRUE(wire);
    auto decoded = decodeMethodCall(*wire);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->method, "extractAudio");
    ASSERT_TRUE(decoded->arguments);
    EXPECT_EQ(*decoded->arguments, *withArgs.arguments);

    const MethodCall nullArgs{"initialize", EncodableValue()};
    decoded = decodeMethodCall(*encodeMethodCall(nullArgs));
    ASSERT_TRUE(decoded && decoded->arguments);
    EXPECT_TRUE(decoded->arguments->isNull());

    const MethodCall noArgs{"initialize", std::nullopt};
    decoded = decodeMethodCall(*encodeMethodCall(noArgs));
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->arguments.has_value());

    // Here 3,1,0,0,0 is an int32 where the name should be. The next input, 7,1,'a' plus two nulls,
    // carries a second argument. The last, 7,5,'a', promises five characters and has one.
    EXPECT_FALSE(decodeMethodCall(bytes({3, 1, 0, 0, 0})).has_value()) << "name is not a string";
    EXPECT_FALSE(decodeMethodCall(bytes({7, 1, 'a', 0, 0})).has_value()) << "two arguments";
    EXPECT_FALSE(decodeMethodCall(bytes({7, 5, 'a'})).has_value()) << "truncated name";
}

// A response starts with an envelope byte: 0 for success, followed by its value, or 1 for an
// error, followed by code, message and details. Not implemented is the empty message. Each kind
// must survive a round trip in all five fields.
TEST(StandardMethodCodec, EnvelopesRoundTrip) {
    const std::vector<MethodResponse> responses = {
        MethodResponse::success(EncodableValue()),
        MethodResponse::success(EncodableValue(EncodableList{EncodableValue("/home/u/Music")})),
        MethodResponse::error("media_error", "Conversion cancelled"),
        MethodResponse::error("open_arguments", "文件不存在或不是可打开的本地媒体，请刷新列表",
                              EncodableValue(int32_t{3})),
        MethodResponse::notImplemented(),
    };
    for (const auto& response : responses) {
        auto wire = encodeResponse(response);
        ASSERT_TRUE(wire);
        auto back = decodeResponse(*wire);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->kind, response.kind);
        EXPECT_EQ(back->value, response.value);
        EXPECT_EQ(back->errorCode, response.errorCode);
        EXPECT_EQ(back->errorMessage, response.errorMessage);
        EXPECT_EQ(back->errorDetails, response.errorDetails);
    }
    EXPECT_TRUE(encodeResponse(MethodResponse::notImplemented())->empty());
    // success(true) is envelope 0 followed by the true byte 1.
    EXPECT_EQ(*encodeResponse(MethodResponse::success(EncodableValue(true))), bytes({0, 1}));

    EXPECT_FALSE(decodeResponse(bytes({2, 0})).has_value()) << "unknown envelope";
    EXPECT_FALSE(decodeResponse(bytes({0})).has_value()) << "success without a value";
    // An error whose code is an int32 instead of text.
    EXPECT_FALSE(decodeResponse(bytes({1, 3, 0, 0, 0, 0, 0, 0})).has_value()) << "code not text";
    // Code "e" and a null message, then the input ends where the details value would be.
    EXPECT_FALSE(decodeResponse(bytes({1, 7, 1, 'e', 0})).has_value()) << "no details";
    EXPECT_FALSE(decodeResponse(bytes({0, 0, 0})).has_value()) << "trailing bytes";
}
