#pragma once

#include "app/app_export.h"

#include <QString>

namespace quorel::features::settings {

// What the name field keeps of one edit that turned `before` into `after`. Typing never takes
// the text past `limit` characters (UTF-16 units, as the field counts them); a longer name that
// the field was given (a stored or host name, up to 64) is shown whole and can be shortened or
// edited within its length. An edit that would grow past that keeps as much of what it inserted
// as fits, never half a surrogate pair.
QUOREL_APP_EXPORT QString limitNameEdit(const QString& before, const QString& after, int limit);

} // namespace quorel::features::settings
