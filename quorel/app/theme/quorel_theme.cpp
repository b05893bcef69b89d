/*
 * Builds a theme in three layers. baseTheme takes the generated scheme for the accent, puts in
 * primary colours and sets the default type scale. mobileTheme changes surfaces, text sizes and
 * control metrics on top of that. desktopTheme starts from the mobile result and sets its own
 * sizes and metrics. Each layer copies the one beneath it and overwrites only some fields, so any
 * field a layer leaves alone keeps the value from below.
 */
#include "app/theme/quorel_theme.h"

#include "app/theme/colour_mix.h"
#include "app/theme/generated_schemes.h"

namespace quorel::app {

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;

TextStyle style(double size, double lineHeight, int weight, double letterSpacing, uint32_t color) {
    // The line height is stored as a ratio of the size. For example, 57 px with a 64 px line gives
    // a height of 64/57, about 1.12.
    return TextStyle{size, weight, letterSpacing, lineHeight / size, color};
}

// Sets the size and its height ratio together; the caller passes the ratio directly.
void setSize(TextStyle& s, double size, double height) {
    s.size = size;
    s.height = height;
}

} // namespace

TextStyles defaultTextStyles(uint32_t color) {
    TextStyles t;
    t.displayLarge = style(57, 64, 400, -0.25, color);
    t.displayMedium = style(45, 52, 400, 0, color);
    t.displaySmall = style(36, 44, 400, 0, color);
    t.headlineLarge = style(32, 40, 400, 0, color);
    t.headlineMedium = style(28, 36, 400, 0, color);
    t.headlineSmall = style(24, 32, 400, 0, color);
    t.titleLarge = style(22, 28, 400, 0, color);
    t.titleMedium = style(16, 24, 500, 0.15, color);
    t.titleSmall = style(14, 20, 500, 0.1, color);
    t.labelLarge = style(14, 20, 500, 0.1, color);
    t.labelMedium = style(12, 16, 500, 0.5, color);
    t.labelSmall = style(11, 16, 500, 0.5, color);
    t.bodyLarge = style(16, 24, 400, 0.5, color);
    t.bodyMedium = style(14, 20, 400, 0.25, color);
    t.bodySmall = style(12, 16, 400, 0.4, color);
    return t;
}

Theme baseTheme(Brightness brightness, ThemeAccent accent) {
    const bool dark = brightness == Brightness::dark;
    const uint32_t seed = accentColor(accent);
    Theme theme;
    theme.brightness = brightness;
    theme.accent = accent;
    theme.colors = generatedScheme(accent, dark);
    ColorScheme& c = theme.colors;
    // In light mode the primary is always the accent's seed. In dark mode only forest gets its
    // fixed values, and the other accents keep the generated primaries.
    if (!dark) {
        c.primary = seed;
        c.onPrimary = kWhite;
        if (accent == ThemeAccent::forest) {
            c.primaryContainer = 0xFFE1F0E7;
            c.onPrimaryContainer = 0xFF214E3B;
        } else {
            // The seed at 10% opacity has alpha lround(25.5), which is 26. Laid on opaque white,
            // each channel becomes (26*c + 229*255)/255, a pale tint of the seed.
            // onPrimaryContainer stays as generated.
            c.primaryContainer = alphaBlend(withOpacity(seed, 0.10), kWhite);
        }
    } else if (accent == ThemeAccent::forest) {
        c.primary = 0xFF9BD5B5;
        c.onPrimary = 0xFF103B2B;
        c.primaryContainer = 0xFF244B3B;
        c.onPrimaryContainer = 0xFFC2ECD4;
    }
    // The text is coloured after the primary changes, but onSurface is never changed in this
    // function, so the generated value is used.
    theme.text = defaultTextStyles(c.onSurface);
    return theme;
}

Theme mobileTheme(Brightness brightness, ThemeAccent accent) {
    Theme theme = baseTheme(brightness, accent);
    theme.mobile = true;
    ColorScheme& c = theme.colors;
    if (brightness == Brightness::light) {
        c.surface = 0xFFF2F3F5;
        c.surfaceContainerLowest = 0xFFFFFFFF;
        c.surfaceContainerLow = 0xFFEEF0F2;
        c.onSurface = 0xFF202124;
        c.onSurfaceVariant = 0xFF666A70;
        c.outlineVariant = 0xFFE3E5E8;
    } else {
        c.surface = 0xFF111214;
        c.surfaceContainerLowest = 0xFF1C1D20;
        c.surfaceContainerLow = 0xFF25272A;
        c.onSurface = 0xFFF1F2F3;
        c.onSurfaceVariant = 0xFFAAADB3;
        c.outlineVariant = 0xFF36393C;
    }

    TextStyles& t = theme.text;
    // The styles are rebuilt here because onSurface has just been replaced. The base layer's text
    // still carries the generated onSurface. The size overrides below must come after this line,
    // or this reset would undo them.
    t = defaultTextStyles(c.onSurface);
    setSize(t.bodyLarge, 16, 1.45);
    setSize(t.bodySmall, 12, 1.4);
    setSize(t.titleLarge, 21, 1.3);
    t.titleLarge.weight = 600;
    t.titleLarge.letterSpacing = -0.3;
    setSize(t.headlineMedium, 24, 1.3);
    t.headlineMedium.weight = 600;
    t.headlineMedium.letterSpacing = -0.3;
    setSize(t.titleMedium, 16, 1.35);
    t.titleMedium.weight = 600;
    setSize(t.bodyMedium, 14, 1.4);
    // Only the size changes here, so the height ratio stays 20/14 from the default scale.
    t.labelLarge.size = 14;
    t.labelLarge.weight = 600;

    ThemeMetrics& m = theme.metrics;
    m.dividerThickness = 0.5;
    m.buttonMinHeight = 48;
    m.buttonRadius = 13;
    m.textButtonMinSize = 44;
    m.textButtonRadius = 13;
    m.textFieldRadius = 12;
    m.textFieldFocusedBorder = 1.2;
    m.textFieldHintSize = 14;
    m.navigationIconSize = 24;
    m.navigationLabelSize = 11;
    return theme;
}

Theme desktopTheme(Brightness brightness, ThemeAccent accent) {
    // Inherits the mobile surfaces and the metrics that this function does not set, such as the
    // divider and text field values. Desktop also gets bodyMedium and the other mobile text
    // overrides it does not replace.
    Theme theme = mobileTheme(brightness, accent);
    theme.mobile = false;
    TextStyles& t = theme.text;
    setSize(t.bodyLarge, 15, 1.45);
    setSize(t.bodySmall, 12, 1.5);
    setSize(t.titleLarge, 20, 1.35);
    t.titleLarge.weight = 600;
    // Gives every style the scheme's current onSurface, so each text colour matches the surface
    // colours copied from the mobile layer.
    forEachTextStyle(t, [&](const char*, TextStyle& s) { s.color = theme.colors.onSurface; });

    ThemeMetrics& m = theme.metrics;
    m.buttonMinHeight = 42;
    m.buttonRadius = 12;
    m.textButtonMinSize = 40;
    m.textButtonRadius = 12;
    // The popup and scroll bar values are set only on desktop, so on mobile they stay 0 and the
    // toolkit's defaults apply.
    m.popupRadius = 12;
    m.scrollBarThickness = 5;
    m.scrollBarRadius = 6;
    m.scrollThumbOpacity = 0.25;
    return theme;
}

Theme quorelTheme(Brightness brightness, ThemeAccent accent, bool mobile) {
    return mobile ? mobileTheme(brightness, accent) : desktopTheme(brightness, accent);
}

} // namespace quorel::app
