#pragma once

#include "app/app_export.h"

#include <cstdint>

namespace quorel::app {

// The toolkit's colour arithmetic on 32-bit ARGB values, so mixed colours match it exactly.

// Alpha of `opacity` (0..1) rounded to 0..255, colour channels kept.
QUOREL_APP_EXPORT uint32_t withOpacity(uint32_t argb, double opacity);
// `over` laid on `under` (Porter-Duff source-over), channels truncated as the toolkit does.
QUOREL_APP_EXPORT uint32_t alphaBlend(uint32_t over, uint32_t under);
// Channel-wise linear interpolation, t in 0..1, each channel truncated and clamped.
QUOREL_APP_EXPORT uint32_t lerpColor(uint32_t from, uint32_t to, double t);

} // namespace quorel::app
