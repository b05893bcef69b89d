#pragma once

#include "app_export.h"

#include <QStringList>

class QQmlEngine;

namespace quorel::app {

// The font families of every text, in order: Han characters take their Chinese forms only when
// "Noto Sans CJK SC" comes before any other family that covers them.
QUOREL_APP_EXPORT QStringList applicationFontFamilies();

// The family of the icon glyphs, drawn by code point.
QUOREL_APP_EXPORT QString iconFontFamily();

// Sets the application font, the Material style and Qt's own texts in Chinese
// (installQtTranslations). Runs once per process (later calls do nothing); call it before any
// QML is loaded.
QUOREL_APP_EXPORT void installApplicationLook();

// Gives `engine` the file selector that picks the style's forms of Qt's own QML (the file and
// folder pickers' Material implementation), as QQmlApplicationEngine would have; without it Qt
// falls back to unstyled forms drawn in the toolkit's palette. Once per engine.
QUOREL_APP_EXPORT void installStyleSelector(QQmlEngine& engine);

} // namespace quorel::app
