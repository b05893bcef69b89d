/*
 * Pins the text produced by formatDuration, UiHelpers::formatDuration and formatFixed at their
 * edges: negatives, the extremes of int64_t, NaN, infinities and decimal counts outside the
 * accepted range.
 */
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "app/components/format_duration.h"
#include "app/components/format_fixed.h"
#include "app/components/ui_helpers.h"

namespace quorel::app {
namespace {

TEST(FormatDurationTest, MinutesAndSeconds) {
    struct Row {
        int64_t ms;
        const char* text;
    };
    // Milliseconds truncate to whole seconds, minutes are never wrapped into hours, and any
    // negative value down to the int64_t minimum shows 00:00. The maximum gives 9223372036854775
    // seconds, which is 153722867280912 minutes and 55 seconds.
    const Row rows[] = {
        {0, "00:00"},
        {999, "00:00"},
        {1000, "00:01"},
        {59'999, "00:59"},
        {60'000, "01:00"},
        {61'999, "01:01"},
        {3'600'000, "60:00"},
        {125 * 60'000, "125:00"},
        {-1, "00:00"},
        {-61'000, "00:00"},
        {std::numeric_limits<int64_t>::min(), "00:00"},
        {std::numeric_limits<int64_t>::max(), "153722867280912:55"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(formatDuration(r.ms), r.text) << r.ms;
    }
}

TEST(FormatDurationTest, QmlNumbersSaturate) {
    UiHelpers ui(nullptr);
    // QML passes doubles: fractions are dropped, NaN and negatives give 00:00, and 1e300 saturates
    // to the int64_t maximum.
    EXPECT_EQ(ui.formatDuration(61'999.9), "01:01");
    EXPECT_EQ(ui.formatDuration(-5), "00:00");
    EXPECT_EQ(ui.formatDuration(std::nan("")), "00:00");
    EXPECT_EQ(ui.formatDuration(1e300), "153722867280912:55");
}

TEST(FormatFixedTest, TiesRoundHalfAwayFromZero) {
    struct Row {
        double value;
        int decimals;
        const char* text;
    };
    // The decimals are clamped to 0..20, so −3 acts as 0 and 25 as 20.
    const Row rows[] = {
        // Exact binary ties go away from zero (printf would give 1.2, 0.12, 2, 0).
        {1.25, 1, "1.3"},
        {-1.25, 1, "-1.3"},
        {0.125, 2, "0.13"},
        {2.5, 0, "3"},
        {0.5, 0, "1"},
        {-0.5, 0, "-1"},
        {1.375, 2, "1.38"},
        // Not ties: the binary value decides (1.15 is stored as 1.149999...).
        {1.15, 1, "1.1"},
        {1.35, 1, "1.4"},
        {1.24, 1, "1.2"},
        // Carries through nines, fixed digits, signs of zero.
        {9.995, 2, "9.99"},
        {9.9951, 2, "10.00"},
        {99.96, 1, "100.0"},
        {3.0, 2, "3.00"},
        {0.0, 1, "0.0"},
        {-0.0, 1, "0.0"},
        {-0.04, 1, "0.0"},
        {-0.05, 1, "-0.1"},
        {123456789.0, 0, "123456789"},
        {1e21, 1, "1000000000000000000000.0"},
        {std::nan(""), 1, "NaN"},
        {INFINITY, 1, "Infinity"},
        {-INFINITY, 2, "-Infinity"},
        // Decimals are limited to 0..20.
        {1.5, -3, "2"},
        {0.1, 25, "0.10000000000000000555"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(formatFixed(r.value, r.decimals), r.text) << r.value << " " << r.decimals;
    }
}

} // namespace
} // namespace quorel::app
