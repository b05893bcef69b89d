#pragma once

#include "app/app_export.h"

#include <cstdint>

#include <QString>

namespace quorel::app {

// "mm:ss" from milliseconds: whole seconds towards zero, minutes unlimited ("125:00"), both
// padded to two digits. A negative time reads "00:00".
QUOREL_APP_EXPORT QString formatDuration(int64_t milliseconds);

} // namespace quorel::app
