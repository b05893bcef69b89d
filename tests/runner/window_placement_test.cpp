/*
 * Table-driven test of centredWindowRect, which takes the requested origin, the window size, a
 * display scale and a monitor's work area and returns the window's rectangle. The size is scaled
 * first and clamped to the work area. The clamped size is then centred in the work area, with each
 * half remainder rounded down. An empty work area, with no width or height, keeps the requested
 * origin scaled by the same factor.
 */
#include "window_placement.h"

#include <gtest/gtest.h>

namespace {

using quorel::runner::centredWindowRect;
using quorel::runner::kRequestedOrigin;
using quorel::runner::kWindowSize;

TEST(WindowPlacement, CentresTheScaledWindowInTheWorkArea) {
    struct Case {
        const char* name;
        double scale;
        QRect workArea;
        QRect expected;
    };
    // Worked numbers: 1920 - 1280 = 640 and 640 / 2 = 320, so the window starts at 320. On the
    // offset monitor, 3840 + (2560 - 1920) / 2 = 4160 and 100 + (1400 - 1080) / 2 = 260. At 125 %
    // with no work area, the origin of 12.5 truncates to 12.
    const Case cases[] = {
        {"1920 x 1080 at 100 %", 1.0, {0, 0, 1920, 1080}, {320, 180, 1280, 720}},
        {"a panel takes 40 pixels", 1.0, {0, 0, 1920, 1040}, {320, 160, 1280, 720}},
        {"odd remainders round down", 1.0, {0, 0, 1281, 721}, {0, 0, 1280, 720}},
        {"exactly the window", 1.0, {0, 0, 1280, 720}, {0, 0, 1280, 720}},
        {"smaller than the window", 1.0, {0, 0, 1024, 600}, {0, 0, 1024, 600}},
        {"narrower only", 1.0, {0, 0, 1000, 1080}, {0, 180, 1000, 720}},
        {"a monitor to the right", 1.0, {1920, 0, 2560, 1440}, {2560, 360, 1280, 720}},
        {"a monitor above and to the left",
         1.0,
         {-1280, -1024, 1280, 1024},
         {-1280, -872, 1280, 720}},
        {"150 %, just as wide, 40 lower", 1.5, {0, 0, 1920, 1040}, {0, 0, 1920, 1040}},
        {"150 % on a large monitor", 1.5, {0, 0, 3840, 2160}, {960, 540, 1920, 1080}},
        {"150 % on an offset monitor", 1.5, {3840, 100, 2560, 1400}, {4160, 260, 1920, 1080}},
        {"no work area at 100 %", 1.0, {}, {10, 10, 1280, 720}},
        {"no work area at 150 %", 1.5, {}, {15, 15, 1920, 1080}},
        {"a work area without height", 1.5, {0, 0, 1920, 0}, {15, 15, 1920, 1080}},
        {"a work area without width", 1.0, {100, 100, 0, 900}, {10, 10, 1280, 720}},
        {"125 % truncates toward zero", 1.25, {}, {12, 12, 1600, 900}},
    };
    for (const auto& c : cases) {
        // The name is printed with each failed case, so one loop shows which row broke.
        EXPECT_EQ(centredWindowRect(kRequestedOrigin, kWindowSize, c.scale, c.workArea), c.expected)
            << c.name;
    }
}

} // namespace
