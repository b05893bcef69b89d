#pragma once

#include "app_export.h"

#include <QString>

namespace quorel::app {

// Installs Qt's own Chinese (zh_CN) translations of qtbase and qtdeclarative, so that what Qt
// itself draws (the buttons of its file and folder dialogs) speaks the interface's language
// whatever the system's locale. Runs once per process (later calls do nothing); a translation
// that is not installed leaves those texts in English and is named in the returned text (empty
// when both loaded).
QUOREL_APP_EXPORT QString installQtTranslations();

} // namespace quorel::app
