/*
 * Scales the requested size, clamps it to the work area and centres it there, and falls back to
 * the scaled origin when the work area is empty.
 */
#include "window_placement.h"

#include <algorithm>

namespace quorel::runner {

namespace {
int scaled(int value, double scale) {
    return static_cast<int>(value * scale); // toward zero, as the window system takes it
}
} // namespace

QRect centredWindowRect(QPoint origin, QSize size, double scale, QRect workArea) {
    const int width = scaled(size.width(), scale);
    const int height = scaled(size.height(), scale);
    if (workArea.width() < 1 || workArea.height() < 1) {
        return {scaled(origin.x(), scale), scaled(origin.y(), scale), width, height};
    }
    const int w = std::min(width, workArea.width());
    const int h = std::min(height, workArea.height());
    // A 1280x720 request in an 800x600 area at 0,0 is clamped to 800x600 at 0,0, and odd margins
    // lose half a pixel.
    return {workArea.x() + (workArea.width() - w) / 2, workArea.y() + (workArea.height() - h) / 2,
            w, h};
}

} // namespace quorel::runner
