#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace quorel::runner {

// Where the main window goes: the requested size scaled, clamped to the work area and centred
// in it (halves rounded down); with an empty work area (width or height below 1) the scaled
// origin and size, unclamped. Qt geometry is already logical, so the runner passes scale 1.
QRect centredWindowRect(QPoint origin, QSize size, double scale, QRect workArea);

inline constexpr QPoint kRequestedOrigin{10, 10};
inline constexpr QSize kWindowSize{1280, 720};

} // namespace quorel::runner
