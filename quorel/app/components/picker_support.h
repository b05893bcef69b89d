#pragma once

#include "app/app_export.h"

class QQmlEngine;

namespace quorel::app {

enum class PickerKind { files, folder };

// Whether Qt's own picker of `kind` can be built in `engine`. Without a platform dialog Qt falls
// back to a QML implementation; when that does not load (a QML module it imports is missing),
// Qt 6.4 crashes on the dialog's first open instead of failing, so callers ask first. The
// answer is compiled once per engine and kind and then kept.
QUOREL_APP_EXPORT bool pickerCanOpen(QQmlEngine& engine, PickerKind kind);

} // namespace quorel::app
