/*
 * Pins the values quorelTheme builds: accent names, labels and seeds; the primary and neutral
 * overrides it lays over the colour library's generated scheme, which baseTheme still returns; and
 * the text styles and control metrics of mobile and desktop. It also checks the colour arithmetic
 * helpers and the colour picker's row layout. Generated colours appear as fixed numbers, so any
 * change in the generator or its overrides shows up here as a changed constant.
 */
#include <gtest/gtest.h>

#include "app/theme/colour_mix.h"
#include "app/theme/quorel_theme.h"
#include "app/theme/theme_color_picker_layout.h"

namespace quorel::app {
namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;

// The rows check kThemeAccents order and the round trip from name to accent; accentFromName is
// case-sensitive and yields no value for an empty name.
TEST(ThemeAccentTest, NamesLabelsAndSeedsInEnumerationOrder) {
    struct Row {
        ThemeAccent accent;
        const char* name;
        const char* label;
        uint32_t seed;
    };
    const Row rows[] = {
        {ThemeAccent::forest, "forest", "松柏绿", 0xFF25664C},
        {ThemeAccent::mist, "mist", "雾霭蓝", 0xFF496780},
        {ThemeAccent::lilac, "lilac", "丁香紫", 0xFF716081},
        {ThemeAccent::rose, "rose", "玫瑰灰", 0xFF8A5B6A},
        {ThemeAccent::sand, "sand", "暖沙棕", 0xFF80674B},
        {ThemeAccent::graphite, "graphite", "石墨灰", 0xFF59666B},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(kThemeAccents[i], r.accent);
        EXPECT_EQ(accentName(r.accent), r.name);
        EXPECT_EQ(accentLabel(r.accent), r.label);
        EXPECT_EQ(accentColor(r.accent), r.seed);
        EXPECT_EQ(accentFromName(r.name), r.accent);
    }
    EXPECT_FALSE(accentFromName("Forest"));
    EXPECT_FALSE(accentFromName(""));
}

TEST(ThemeTest, PrimaryRolesFollowTheOverrides) {
    // The generated values below are what the colour library gives for the seed; the others
    // are the fixed overrides.
    struct Row {
        Brightness brightness;
        ThemeAccent accent;
        uint32_t primary, onPrimary, primaryContainer, onPrimaryContainer;
    };
    // Light forest uses its own fixed container 0xFFE1F0E7. The other light accents get the seed
    // at 10 % over white: for rose that is 0xFFF3EEEF, as the arithmetic test works out.
    const Row rows[] = {
        {Brightness::light, ThemeAccent::forest, 0xFF25664C, kWhite, 0xFFE1F0E7, 0xFF214E3B},
        {Brightness::dark, ThemeAccent::forest, 0xFF9BD5B5, 0xFF103B2B, 0xFF244B3B, 0xFFC2ECD4},
        // Light, other accents: the seed, white, the seed at 10 % over white, generated.
        {Brightness::light, ThemeAccent::mist, 0xFF496780, kWhite,
         alphaBlend(withOpacity(0xFF496780, 0.1), kWhite), 0xFF024B71},
        {Brightness::light, ThemeAccent::rose, 0xFF8A5B6A, kWhite, 0xFFF3EEEF, 0xFF6F3349},
        // Dark, other accents: all generated.
        {Brightness::dark, ThemeAccent::mist, 0xFF97CCF9, 0xFF003450, 0xFF024B71, 0xFFCBE6FF},
    };
    for (const Row& r : rows) {
        // The layout never changes colours, so each row must hold on mobile and desktop alike.
        for (const bool mobile : {false, true}) {
            SCOPED_TRACE(std::string(accentName(r.accent)) + (mobile ? " mobile" : " desktop") +
                         (r.brightness == Brightness::dark ? " dark" : " light"));
            const ColorScheme c = quorelTheme(r.brightness, r.accent, mobile).colors;
            EXPECT_EQ(c.primary, r.primary);
            EXPECT_EQ(c.onPrimary, r.onPrimary);
            EXPECT_EQ(c.primaryContainer, r.primaryContainer);
            EXPECT_EQ(c.onPrimaryContainer, r.onPrimaryContainer);
        }
    }
    // Every light theme has the seed as primary and white on it.
    for (const ThemeAccent accent : kThemeAccents) {
        const ColorScheme c = quorelTheme(Brightness::light, accent).colors;
        EXPECT_EQ(c.primary, accentColor(accent));
        EXPECT_EQ(c.onPrimary, kWhite);
    }
}

TEST(ThemeTest, GraphiteUsesTheNeutralVariantAndTheOthersTonalSpot) {
    // Dark primaries: graphite's neutral variant is nearly grey (tonal spot would give
    // 0xFF86D1EA); mist keeps the tonal-spot blue (the neutral variant would give 0xFFBDC8D4).
    EXPECT_EQ(quorelTheme(Brightness::dark, ThemeAccent::graphite).colors.primary, 0xFFB9C9D0u);
    EXPECT_EQ(quorelTheme(Brightness::dark, ThemeAccent::mist).colors.primary, 0xFF97CCF9u);
    // Light: the secondary container tells the variants apart (tonal spot: 0xFFCEE6F0).
    EXPECT_EQ(quorelTheme(Brightness::light, ThemeAccent::graphite).colors.secondaryContainer,
              0xFFDBE4E8u);
}

TEST(ThemeTest, NeutralOverridesInBothLayouts) {
    struct Row {
        Brightness brightness;
        uint32_t surface, lowest, low, onSurface, muted, outlineVariant;
        uint32_t mistBaseSurface; // the colour library's, under the overrides
    };
    // The first six values are the overrides and must be equal for every accent and both layouts;
    // only the base layer below differs by accent.
    const Row rows[] = {
        {Brightness::light, 0xFFF2F3F5, 0xFFFFFFFF, 0xFFEEF0F2, 0xFF202124, 0xFF666A70, 0xFFE3E5E8,
         0xFFF7F9FF},
        {Brightness::dark, 0xFF111214, 0xFF1C1D20, 0xFF25272A, 0xFFF1F2F3, 0xFFAAADB3, 0xFF36393C,
         0xFF101417},
    };
    for (const Row& r : rows) {
        for (const ThemeAccent accent : kThemeAccents) {
            for (const bool mobile : {false, true}) {
                const Theme theme = quorelTheme(r.brightness, accent, mobile);
                const ColorScheme& c = theme.colors;
                EXPECT_EQ(c.surface, r.surface);
                EXPECT_EQ(c.surfaceContainerLowest, r.lowest);
                EXPECT_EQ(c.surfaceContainerLow, r.low);
                EXPECT_EQ(c.onSurface, r.onSurface);
                EXPECT_EQ(c.onSurfaceVariant, r.muted);
                EXPECT_EQ(c.outlineVariant, r.outlineVariant);
                // Text style colours follow the overridden onSurface rather than the generated
                // one.
                EXPECT_EQ(theme.text.bodyMedium.color, r.onSurface);
                EXPECT_EQ(theme.text.displayLarge.color, r.onSurface);
            }
        }
        // The base layer keeps the generated neutrals.
        EXPECT_EQ(baseTheme(r.brightness, ThemeAccent::mist).colors.surface, r.mistBaseSurface);
    }
}

TEST(ThemeTest, TextStylesOfBothLayouts) {
    struct Row {
        const char* style;
        double mobileSize, mobileHeight;
        double desktopSize, desktopHeight;
        int weight;
        double letterSpacing;
    };
    // In this table only bodyLarge, bodySmall and titleLarge differ between the layouts. Height is
    // a factor of the size: labelLarge's 20 / 14 gives a 20-pixel line at size 14.
    const Row rows[] = {
        {"bodyLarge", 16, 1.45, 15, 1.45, 400, 0.5},
        {"bodySmall", 12, 1.4, 12, 1.5, 400, 0.4},
        {"titleLarge", 21, 1.3, 20, 1.35, 600, -0.3},
        {"headlineMedium", 24, 1.3, 24, 1.3, 600, -0.3},
        {"titleMedium", 16, 1.35, 16, 1.35, 600, 0.15},
        {"bodyMedium", 14, 1.4, 14, 1.4, 400, 0.25},
        // Size and weight set; the line height stays the default 20 / 14.
        {"labelLarge", 14, 20.0 / 14, 14, 20.0 / 14, 600, 0.1},
        // Untouched defaults.
        {"labelSmall", 11, 16.0 / 11, 11, 16.0 / 11, 500, 0.5},
    };
    const Theme mobile = quorelTheme(Brightness::light, ThemeAccent::forest, true);
    const Theme desktop = quorelTheme(Brightness::light, ThemeAccent::forest, false);
    // find returns a default TextStyle when no style has the name, so a misspelt name fails on its
    // values rather than crashing.
    auto find = [](const Theme& theme, const std::string& name) {
        TextStyle found;
        forEachTextStyle(theme.text, [&](const char* n, const TextStyle& s) {
            if (name == n) {
                found = s;
            }
        });
        return found;
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.style);
        const TextStyle m = find(mobile, r.style);
        const TextStyle d = find(desktop, r.style);
        EXPECT_DOUBLE_EQ(m.size, r.mobileSize);
        EXPECT_DOUBLE_EQ(m.height, r.mobileHeight);
        EXPECT_DOUBLE_EQ(d.size, r.desktopSize);
        EXPECT_DOUBLE_EQ(d.height, r.desktopHeight);
        EXPECT_EQ(m.weight, r.weight);
        EXPECT_EQ(d.weight, r.weight);
        EXPECT_DOUBLE_EQ(m.letterSpacing, r.letterSpacing);
        EXPECT_DOUBLE_EQ(d.letterSpacing, r.letterSpacing);
    }
    // lineHeightPixels multiplies size by height: 15 × 1.45 = 21.75.
    EXPECT_DOUBLE_EQ(desktop.text.bodyLarge.lineHeightPixels(), 15 * 1.45);
}

TEST(ThemeTest, ControlDefaultsOfBothLayouts) {
    const ThemeMetrics m = quorelTheme(Brightness::dark, ThemeAccent::sand, true).metrics;
    const ThemeMetrics d = quorelTheme(Brightness::dark, ThemeAccent::sand, false).metrics;
    EXPECT_DOUBLE_EQ(m.dividerThickness, 0.5);
    EXPECT_DOUBLE_EQ(d.dividerThickness, 0.5);
    EXPECT_DOUBLE_EQ(m.buttonMinHeight, 48);
    EXPECT_DOUBLE_EQ(m.buttonRadius, 13);
    EXPECT_DOUBLE_EQ(m.textButtonMinSize, 44);
    EXPECT_DOUBLE_EQ(d.buttonMinHeight, 42);
    EXPECT_DOUBLE_EQ(d.buttonRadius, 12);
    EXPECT_DOUBLE_EQ(d.textButtonMinSize, 40);
    EXPECT_DOUBLE_EQ(d.textButtonRadius, 12);
    EXPECT_DOUBLE_EQ(d.textFieldRadius, 12);
    EXPECT_DOUBLE_EQ(d.textFieldFocusedBorder, 1.2);
    EXPECT_DOUBLE_EQ(d.scrollBarThickness, 5);
    EXPECT_DOUBLE_EQ(d.scrollBarRadius, 6);
    EXPECT_DOUBLE_EQ(m.scrollBarThickness, 0); // the toolkit's default on mobile
    EXPECT_DOUBLE_EQ(d.popupRadius, 12);
}

TEST(ColourMixTest, ToolkitArithmetic) {
    // The alpha is 0.1 × 255 = 25.5, rounded up to 26 (0x1A), with the colour channels kept.
    EXPECT_EQ(withOpacity(0xFF8A5B6A, 0.1), 0x1A8A5B6Au); // 25.5 rounds to 26
    // Red, for example: (0x8A × 26 + 255 × 229) / 255 ≈ 243.07 gives 0xF3. A fully transparent
    // colour leaves the background, and an opaque one replaces it.
    EXPECT_EQ(alphaBlend(0x1A8A5B6A, kWhite), 0xFFF3EEEFu);
    EXPECT_EQ(alphaBlend(0x00123456, 0xFF000000), 0xFF000000u);
    EXPECT_EQ(alphaBlend(0xFF123456, kWhite), 0xFF123456u);
    // Halfway from 0 to 255 is 127.5, which comes out as 0x7F, so unlike withOpacity this does not
    // round the half up. At t = 0 and t = 1 both ends come back exactly, alpha included.
    EXPECT_EQ(lerpColor(0xFF000000, 0xFFFFFFFF, 0.5), 0xFF7F7F7Fu);
    EXPECT_EQ(lerpColor(0xFF102030, 0x80405060, 0.0), 0xFF102030u);
    EXPECT_EQ(lerpColor(0xFF102030, 0x80405060, 1.0), 0x80405060u);
}

TEST(ThemeColorPickerLayoutTest, OptionsPerRowAndWidth) {
    struct Row {
        double available, labelWidth;
        double minOptionWidth;
        int perRow;
        double optionWidth;
    };
    // The rows follow this rule. minOptionWidth is 76, or labelWidth + 24 when that is larger.
    // perRow is floor((available + 8) / (minOptionWidth + 8)), kept between 1 and 6. optionWidth
    // is (available − 8 × (perRow − 1)) / perRow, never below 0. For example, 200 gives floor(208
    // / 84) = 2 options, each (200 − 8) / 2 = 96 wide.
    const Row rows[] = {
        {600, 39, 76, 6, (600.0 - 40) / 6}, // floor(608 / 84) = 7, limited to 6
        {200, 39, 76, 2, 96},               // floor(208 / 84) = 2
        {160, 39, 76, 2, 76},               // 168 / 84 = 2 exactly
        {83, 39, 76, 1, 83},                // below two options
        {0, 39, 76, 1, 0},
        {-5, 39, 76, 1, 0},
        {600, 70, 94, 5, (600.0 - 32) / 5}, // a large text scale: 70 + 24 = 94, 608 / 102
        {500, 52, 76, 6, (500.0 - 40) / 6}, // 52 + 24 = 76 exactly
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.available);
        const PickerLayout layout = pickerLayout(r.available, r.labelWidth);
        EXPECT_DOUBLE_EQ(layout.minOptionWidth, r.minOptionWidth);
        EXPECT_EQ(layout.perRow, r.perRow);
        EXPECT_DOUBLE_EQ(layout.optionWidth, r.optionWidth);
    }
}

} // namespace
} // namespace quorel::app
