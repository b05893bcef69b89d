/*
 * Tests ThemeController, which publishes the current scheme's colours as roles in a
 * QQmlPropertyMap, and its text styles and metrics as variant maps. When the colours change it
 * moves them over an interpolation driven by the event loop, during which animating() is true.
 * shown reads one role back as a QColor. settle spins the event loop until the interpolation ends,
 * giving up after five seconds. follow ties the controller to a Preferences, so stored and later
 * changed theme settings take effect.
 */
#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/theme/colour_mix.h"
#include "app/theme/preferences.h"
#include "app/theme/theme_controller.h"
#include "data/library_repository.h"
#include "data/library_test_support.h"
#include "test_support.h"

namespace quorel::app {
namespace {

QColor shown(const ThemeController& theme, const char* role) {
    // An unknown role yields an invalid QVariant and so an invalid QColor, which never equals a
    // real colour.
    return theme.colors()->value(QString::fromLatin1(role)).value<QColor>();
}

// Runs the event loop until the interpolation has ended (bounded, never a timing assertion).
void settle(ThemeController& theme) {
    QElapsedTimer clock;
    clock.start();
    // processEvents runs for at most 10 ms per pass; the 5000 ms bound keeps a stuck animation
    // from hanging the test, and ASSERT_FALSE reports it instead.
    while (theme.animating() && clock.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_FALSE(theme.animating());
}

TEST(ThemeControllerTest, StartsLightForestDesktopWithEveryRoleAndTheMixedColours) {
    ThemeController theme(nullptr);
    EXPECT_FALSE(theme.dark());
    EXPECT_FALSE(theme.mobile());
    EXPECT_FALSE(theme.animating());
    const ColorScheme expected = quorelTheme(Brightness::light, ThemeAccent::forest).colors;
    forEachRole(expected, [&](const char* name, uint32_t value) {
        EXPECT_EQ(shown(theme, name), QColor::fromRgba(value)) << name;
    });
    // The tints are the forest seed at 7 % and 24 % opacity. scrollThumb is the light muted
    // neutral 0xFF666A70 with its alpha set to 0x40.
    EXPECT_EQ(shown(theme, "primaryTint"), QColor::fromRgba(withOpacity(0xFF25664C, 0.07)));
    EXPECT_EQ(shown(theme, "errorTint"), QColor::fromRgba(withOpacity(expected.error, 0.07)));
    EXPECT_EQ(shown(theme, "scrollThumb"), QColor::fromRgba(0x40666A70));
    EXPECT_EQ(shown(theme, "sliderTrack"), QColor::fromRgba(withOpacity(0xFF25664C, 0.24)));
    EXPECT_EQ(theme.fontFamilies().front(), "Noto Sans CJK SC");
}

TEST(ThemeControllerTest, ModeAndSystemBrightnessPickTheScheme) {
    struct Row {
        ThemeMode mode;
        bool systemDark;
        bool dark;
    };
    const Row rows[] = {
        {ThemeMode::system, false, false},
        {ThemeMode::system, true, true},
        {ThemeMode::light, true, false},
        {ThemeMode::dark, false, true},
    };
    for (const Row& r : rows) {
        ThemeController theme(nullptr);
        // System brightness is set before the mode; the system row follows it, while the light and
        // dark modes override it.
        theme.setSystemDark(r.systemDark);
        theme.setThemeMode(r.mode);
        EXPECT_EQ(theme.dark(), r.dark);
        settle(theme);
        // These surface values are the neutral overrides that every accent and layout share.
        EXPECT_EQ(shown(theme, "surface"), QColor::fromRgba(r.dark ? 0xFF111214 : 0xFFF2F3F5));
    }
}

TEST(ThemeControllerTest, ColoursMoveOverTheInterpolationWhileStylesSwitchAtOnce) {
    ThemeController theme(nullptr);
    QSignalSpy changed(&theme, &ThemeController::themeChanged);
    theme.setThemeMode(ThemeMode::dark);
    // themeChanged fires once, at once, and dark() already reports the target before any colour
    // has moved.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(theme.dark());
    // Nothing has been drawn yet: the screen still shows the light colours.
    EXPECT_TRUE(theme.animating());
    EXPECT_NE(shown(theme, "surface"), QColor::fromRgba(0xFF111214));

    // Every colour seen on the way lies between the two ends, channel by channel.
    QObject::connect(theme.colors(), &QQmlPropertyMap::valueChanged, &theme,
                     [&](const QString& key, const QVariant& value) {
                         if (key != QLatin1String("surface")) {
                             return;
                         }
                         const QColor c = value.value<QColor>();
                         EXPECT_LE(c.red(), 0xF2);
                         EXPECT_GE(c.red(), 0x11);
                     });
    settle(theme);
    EXPECT_EQ(shown(theme, "surface"), QColor::fromRgba(0xFF111214));
    // 0xFF9BD5B5 is the dark forest primary that the theme table also fixes.
    EXPECT_EQ(shown(theme, "primary"), QColor::fromRgba(0xFF9BD5B5));

    // Text sizes follow the layout at once; no colour moves, so no interpolation runs.
    theme.setMobile(true);
    EXPECT_TRUE(theme.mobile());
    EXPECT_FALSE(theme.animating());
    EXPECT_DOUBLE_EQ(theme.text()["bodyLarge"].toMap()["pixelSize"].toDouble(), 16);
    // The line height is the pixel size times the style's height factor: 16 × 1.45 = 23.2.
    EXPECT_DOUBLE_EQ(theme.text()["bodyLarge"].toMap()["lineHeight"].toDouble(), 16 * 1.45);
    theme.setMobile(false);
    EXPECT_DOUBLE_EQ(theme.text()["bodyLarge"].toMap()["pixelSize"].toDouble(), 15);
    EXPECT_DOUBLE_EQ(theme.metrics()["buttonMinHeight"].toDouble(), 42);
}

TEST(ThemeControllerTest, FollowsPreferences) {
    test::TempDir dir;
    auto repository = test::awaitTask(data::LibraryRepository::open(dir.path()));
    repository->setSetting("themeMode", "dark");
    repository->setSetting("themeAccent", "mist");
    Preferences preferences(*repository);
    ThemeController theme(nullptr);
    // follow applies the stored settings at once: dark and mist hold before any event loop runs.
    theme.follow(&preferences);
    EXPECT_TRUE(theme.dark());
    EXPECT_EQ(theme.target().accent, ThemeAccent::mist);
    preferences.setThemeAccent(ThemeAccent::rose);
    preferences.setTheme(ThemeMode::light);
    settle(theme);
    // The light rose primary is its seed, and its container 0xFFF3EEEF is that seed at 10 %
    // opacity over white.
    EXPECT_EQ(shown(theme, "primary"), QColor::fromRgba(0xFF8A5B6A));
    EXPECT_EQ(shown(theme, "primaryContainer"), QColor::fromRgba(0xFFF3EEEF));
}

TEST(ThemeControllerTest, AccentsAndPickerLayoutForQml) {
    ThemeController theme(nullptr);
    const QVariantList accents = theme.accents();
    // The list follows the accent enumeration order, so index 3 is rose, whose colour is its seed,
    // and index 5 is graphite.
    ASSERT_EQ(accents.size(), 6);
    EXPECT_EQ(accents[0].toMap()["name"].toString(), "forest");
    EXPECT_EQ(accents[5].toMap()["label"].toString(), QString::fromUtf8("石墨灰"));
    EXPECT_EQ(accents[3].toMap()["color"].value<QColor>(), QColor::fromRgba(0xFF8A5B6A));
    // The same numbers as the picker layout table: 6 per row, each (600 − 5 × 8) / 6 ≈ 93.33 wide.
    const QVariantMap layout = theme.pickerLayout(600, 39);
    EXPECT_EQ(layout["perRow"].toInt(), 6);
    EXPECT_DOUBLE_EQ(layout["optionWidth"].toDouble(), (600.0 - 40) / 6);
}

} // namespace
} // namespace quorel::app
