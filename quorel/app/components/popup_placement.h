#pragma once

#include "app/app_export.h"

#include <QRectF>
#include <QSizeF>

namespace quorel::app {

// Where a menu or a drop-down list opened from an anchor stands, in window coordinates.
struct PopupPlacement {
    double x = 0;
    double y = 0;
    // The height it is given: its own, or less when neither side has room for it (it scrolls).
    double height = 0;
    bool above = false;
    bool operator==(const PopupPlacement&) const = default;
};

// Keeps a popup of `size`, opened from `anchor`, inside a window of `window` with `margin` to
// every edge: below the anchor when it fits there, else above it when it fits there, else on the
// side with more room, cut to that room. Across, it lines up with the anchor's right edge
// (`alignRight`) or its left edge, moved in as far as the margin needs.
QUOREL_APP_EXPORT PopupPlacement placePopup(QRectF anchor, QSizeF size, QSizeF window,
                                            bool alignRight, double margin = 8) noexcept;

} // namespace quorel::app
