/*
 * Checks the engine's JSON helpers: text escaping, double formatting and the chained JsonWriter.
 * The escaping rules the cases pin down are these: a quote or backslash gets a backslash in front,
 * and bytes below 0x20 are dropped rather than written as escapes. Doubles follow printf's %g with
 * six significant digits whatever LC_NUMERIC says, and values that are not finite are written as
 * 0. JsonWriter writes keys in the order they are added, with no white space; the document comes
 * back either as a string from finish or as a C heap block from release.
 */
#include "json_writer.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>

using quorel::engine::JsonWriter;

namespace {

// escapeJsonText appends to its first argument, so starting from an empty string leaves only the
// escaped text.
std::string escaped(std::string_view text) {
    std::string out;
    quorel::engine::escapeJsonText(out, text);
    return out;
}

// Like escaped: appendDouble appends, so the result is the formatted number alone.
std::string formatted(double value) {
    std::string out;
    quorel::engine::appendDouble(out, value);
    return out;
}

} // namespace

TEST(JsonEscape, QuoteBackslashAndControlBytes) {
    // The newline vanishes rather than becoming \n: control bytes are removed, while the quote and
    // backslash are each kept behind a backslash.
    EXPECT_EQ(escaped("a\"b\\c\nd"), "a\\\"b\\\\cd");
    // The explicit length of 5 takes exactly x, 0x01, 0x1f, tab and y; all three control bytes,
    // tab included, are dropped.
    EXPECT_EQ(escaped(std::string("x\x01\x1f\ty", 5)), "xy");
    // 0x7f lies above the control range that is dropped, so it passes through as it is.
    EXPECT_EQ(escaped("\x7f"), "\x7f");
}

TEST(JsonEscape, ChineseTextPassesUnchanged) {
    // Every byte of a multibyte UTF-8 sequence is 0x80 or above, so none of them is touched by
    // escaping.
    EXPECT_EQ(escaped("播放缓冲耗尽，已停止出声"), "播放缓冲耗尽，已停止出声");
}

TEST(JsonDouble, MatchesPrintfG6) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {12.34567, "12.3457"},
        {-500.0, "-500"},
        {1500000.0, "1.5e+06"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {123456.0, "123456"},
        {1234567.0, "1.23457e+06"},
        {1.0, "1"},
        {-0.25, "-0.25"},
        {200.5, "200.5"},
        // Not numbers in JSON: written as 0 so the document stays readable.
        {std::numeric_limits<double>::quiet_NaN(), "0"},
        {std::numeric_limits<double>::infinity(), "0"},
        {-std::numeric_limits<double>::infinity(), "0"},
    };
    // The cases follow the %g rule. An exponent is used when the decimal exponent is below -4 or
    // at least 6: 0.0001 stays fixed while 0.00001 becomes 1e-05, and 123456 fits in six digits
    // while 1234567 rounds to 1.23457e+06. Trailing zeros are removed, so 1.0 is written as 1.
    for (const auto& c : cases) {
        // Streaming the input makes a failure name the value that was formatted wrongly.
        EXPECT_EQ(formatted(c.value), c.text) << c.value;
    }
}

TEST(JsonDouble, IgnoresProcessLocale) {
    // A locale with a decimal comma must not change the document.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // A later setlocale call may overwrite the string it returned, so the old name is copied
    // before the locale is switched.
    const std::string saved = previous != nullptr ? previous : "C";
    // Either of two common decimal-comma locales will do; whichever call succeeds leaves its
    // locale in force.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
        std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr) {
        GTEST_SKIP()
            << "no locale with a decimal comma installed (scripts/install-deps.sh adds one)";
    }
    // The locale is in force: the C library itself now writes a comma.
    char viaPrintf[16];
    std::snprintf(viaPrintf, sizeof viaPrintf, "%g", 12.5);
    // Proves the locale really changes the C library's output, so the check below means something.
    EXPECT_STREQ(viaPrintf, "12,5");
    EXPECT_EQ(formatted(12.5), "12.5");
    // Restored here: EXPECT failures do not return early, so this line always runs after the
    // switch.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(JsonWriter, KeysInOrderWithoutWhiteSpace) {
    JsonWriter json;
    // uint64 max and an int64 below the int32 range check that each integer width is written in
    // full.
    json.add("state", int32_t{-1})
        .add("big", uint64_t{18446744073709551615ULL})
        .add("signed", int64_t{-9000000000})
        .add("valid", false)
        .add("rate", 1.5)
        .add("error", "a\"b");
    EXPECT_EQ(json.finish(), "{\"state\":-1,\"big\":18446744073709551615,\"signed\":-9000000000,"
                             "\"valid\":false,\"rate\":1.5,\"error\":\"a\\\"b\"}");
}

TEST(JsonWriter, ReleaseCopiesToCHeap) {
    JsonWriter json;
    json.add("a", int32_t{1});
    // The block is released with std::free below, so release must hand back a malloc-compatible
    // copy that the caller then owns.
    char* block = json.release();
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "{\"a\":1}");
    std::free(block);
}
