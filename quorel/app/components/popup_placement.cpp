/*
 * Computes a popup's position and height from its anchor, its own size and the window size.
 * Across, it clamps once. Down, it picks one of four cases and then clamps the result into the
 * window.
 */
#include "app/components/popup_placement.h"

#include <algorithm>

namespace quorel::app {

PopupPlacement placePopup(QRectF anchor, QSizeF size, QSizeF window, bool alignRight,
                          double margin) noexcept {
    PopupPlacement placed;
    const double width = std::max(0.0, size.width());
    const double wanted = std::max(0.0, size.height());
    const double left = alignRight ? anchor.right() - width : anchor.left();
    // When the window is narrower than the popup plus both margins, the outer max wins and x is
    // the margin.
    placed.x = std::max(margin, std::min(left, window.width() - margin - width));

    const double below = window.height() - margin - anchor.bottom();
    const double above = anchor.top() - margin;
    // Example: window height 600, margin 8, anchor from 480 to 500, wanted 200. That gives below
    // 92 and above 472, so the popup opens above at y 280.
    if (wanted <= below) {
        placed.y = anchor.bottom();
        placed.height = wanted;
    } else if (wanted <= above) {
        placed.y = anchor.top() - wanted;
        placed.height = wanted;
        placed.above = true;
    } else if (below >= above) {
        placed.height = std::max(0.0, below);
        placed.y = anchor.bottom();
    } else {
        placed.height = std::max(0.0, above);
        placed.y = anchor.top() - placed.height;
        placed.above = true;
    }
    // An anchor partly outside the window (scrolled away) still gives a popup inside it.
    const double room = std::max(0.0, window.height() - 2 * margin);
    // Never taller than the window minus both margins, even when the anchor has scrolled out of
    // view.
    placed.height = std::min(placed.height, room);
    placed.y = std::max(margin, std::min(placed.y, window.height() - margin - placed.height));
    return placed;
}

} // namespace quorel::app
