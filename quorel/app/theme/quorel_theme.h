#pragma once

#include "app/app_export.h"

#include <cstdint>

#include "app/theme/color_scheme.h"
#include "app/theme/theme_accent.h"

namespace quorel::app {

enum class Brightness { light, dark };

// One text style: size in logical pixels, weight on the 100..900 scale, letter spacing in
// pixels, line height as a multiple of the size, colour.
struct TextStyle {
    double size = 14;
    int weight = 400;
    double letterSpacing = 0;
    double height = 1;
    uint32_t color = 0;

    double lineHeightPixels() const { return size * height; }
    bool operator==(const TextStyle&) const = default;
};

#define QUOREL_TEXT_STYLES(X)                                                                      \
    X(displayLarge)                                                                                \
    X(displayMedium)                                                                               \
    X(displaySmall)                                                                                \
    X(headlineLarge)                                                                               \
    X(headlineMedium)                                                                              \
    X(headlineSmall)                                                                               \
    X(titleLarge)                                                                                  \
    X(titleMedium)                                                                                 \
    X(titleSmall)                                                                                  \
    X(labelLarge)                                                                                  \
    X(labelMedium)                                                                                 \
    X(labelSmall)                                                                                  \
    X(bodyLarge)                                                                                   \
    X(bodyMedium)                                                                                  \
    X(bodySmall)

struct TextStyles {
#define QUOREL_TEXT_FIELD(name) TextStyle name;
    QUOREL_TEXT_STYLES(QUOREL_TEXT_FIELD)
#undef QUOREL_TEXT_FIELD
};

template <typename Styles, typename F>
void forEachTextStyle(Styles& styles, F&& f) {
#define QUOREL_TEXT_VISIT(name) f(#name, styles.name);
    QUOREL_TEXT_STYLES(QUOREL_TEXT_VISIT)
#undef QUOREL_TEXT_VISIT
}

// Control defaults. Zero means "the toolkit's own default" (the layer did not set it).
struct ThemeMetrics {
    double dividerThickness = 0;
    double buttonMinHeight = 0; // filled and outlined buttons
    double buttonRadius = 0;
    double textButtonMinSize = 0; // text and icon buttons, width and height
    double textButtonRadius = 0;
    double textFieldRadius = 0;
    double textFieldFocusedBorder = 0;
    double textFieldHintSize = 0;
    double navigationIconSize = 0;
    double navigationLabelSize = 0;
    double popupRadius = 0;
    double scrollBarThickness = 0;
    double scrollBarRadius = 0;
    double scrollThumbOpacity = 0;
};

// What the screens read from the theme: the scheme, the text styles and the control defaults.
struct Theme {
    Brightness brightness = Brightness::light;
    ThemeAccent accent = ThemeAccent::forest;
    bool mobile = false;
    ColorScheme colors;
    TextStyles text;
    ThemeMetrics metrics;
};

// The three layers: the desktop theme is built on the mobile one, which is built on the base.
QUOREL_APP_EXPORT Theme baseTheme(Brightness brightness, ThemeAccent accent);
QUOREL_APP_EXPORT Theme mobileTheme(Brightness brightness, ThemeAccent accent);
QUOREL_APP_EXPORT Theme desktopTheme(Brightness brightness, ThemeAccent accent);
QUOREL_APP_EXPORT Theme quorelTheme(Brightness brightness, ThemeAccent accent = ThemeAccent::forest,
                                    bool mobile = false);

// The toolkit's default text styles (the Material 3 type scale), coloured `color`.
QUOREL_APP_EXPORT TextStyles defaultTextStyles(uint32_t color);

} // namespace quorel::app
