/*
 * Checks placePopup against a table of anchors in a desktop window and a phone window. It then
 * checks that each result, taken with the list's width and the placed height, lies inside the
 * window less its margin of 8.
 */
#include <gtest/gtest.h>

#include "app/components/popup_placement.h"

namespace quorel::app {
namespace {

// A 1280 x 720 window, margin 8; a list 200 x 150 opened from a 40 x 40 button.
TEST(PopupPlacementTest, BelowWhenItFitsElseAboveElseTheRoomierSideCut) {
    const QSizeF window(1280, 720);
    const QSizeF list(200, 150);
    struct Row {
        const char* what;
        QRectF anchor;
        QSizeF size;
        bool alignRight;
        PopupPlacement placed;
    };
    // Right alignment ends the list at the anchor's right edge: 640 − 200 = 440. Below is used
    // when the anchor's bottom plus the height stays within 720 − 8 = 712, so 562 + 150 fits,
    // while 563 + 150 flips above to 523 − 150 = 373. When neither side fits, the roomier side is
    // cut to its room: 712 − 240 = 472 below, or 500 − 8 = 492 above.
    const Row rows[] = {
        {"room below", {600, 100, 40, 40}, list, true, {440, 140, 150, false}},
        {"left-aligned", {600, 100, 40, 40}, list, false, {600, 140, 150, false}},
        {"exactly fits below", {600, 522, 40, 40}, list, true, {440, 562, 150, false}},
        {"one pixel short: above", {600, 523, 40, 40}, list, true, {440, 373, 150, true}},
        {"the lowest row", {1200, 660, 40, 40}, list, true, {1040, 510, 150, true}},
        {"near the right edge", {1260, 100, 40, 40}, list, false, {1072, 140, 150, false}},
        {"near the left edge", {0, 100, 40, 40}, list, true, {8, 140, 150, false}},
        {"too tall for both: below is roomier",
         {600, 200, 40, 40},
         {200, 800},
         true,
         {440, 240, 472, false}},
        {"too tall for both: above is roomier",
         {600, 500, 40, 40},
         {200, 800},
         true,
         {440, 8, 492, true}},
        {"anchor scrolled below the window", {600, 760, 40, 40}, list, true, {440, 562, 150, true}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(placePopup(r.anchor, r.size, window, r.alignRight), r.placed) << r.what;
        const PopupPlacement p = placePopup(r.anchor, r.size, window, r.alignRight);
        const QRectF box(p.x, p.y, r.size.width(), p.height);
        // The allowed box runs from 8 to 1272 across and from 8 to 712 down, so every placement
        // keeps the 8 margin on all four sides.
        EXPECT_TRUE(QRectF(8, 8, 1264, 704).contains(box)) << r.what;
    }
    // A mobile window 420 x 820: a 260-wide menu from the row's right edge.
    EXPECT_EQ(placePopup({372, 760, 40, 40}, {260, 250}, {420, 820}, true),
              (PopupPlacement{152, 510, 250, true}));
}

} // namespace
} // namespace quorel::app
