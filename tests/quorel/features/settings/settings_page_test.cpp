/*
 * Drives the settings page in a real window. Each test loads a small QML host that puts
 * SettingsPage inside a Loader next to a message host, hands the page the fixture's session,
 * repository and preferences through the engine's inputs holder, then clicks, types and grabs
 * frames. It checks layout in scene coordinates, colours sampled from grabbed frames, stored
 * settings rows and shown messages. The host's showPage property destroys and rebuilds the page,
 * and pageWidth resizes the page without resizing the window. A grab follows each interaction so
 * bindings and rendering have settled before anything is read.
 */
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

#include "app/application_look.h"
#include "app/components/shared_ui.h"
#include "features/settings/settings_presenter.h"
#include "settings_fixture.h"
#include "ui_probes.h"
#include "ui_window.h"

namespace quorel::features::settings {
namespace {

namespace ui = quorel::test::ui;
using test::SettingsWorld;

// Expected names and messages are non-Latin text, so literals are read as UTF-8 rather than
// Latin-1.
QString u(const char* text) {
    return QString::fromUtf8(text);
}

// The page as the shell shows it: inside the page area, rebuilt whenever it is shown again.
const QByteArray kHost = R"(
import QtQuick
import Quorel.App

Rectangle {
    id: host
    color: Theme.colors.surface
    property bool showPage: true
    property real pageWidth: width - 48
    Loader {
        objectName: "pageLoader"
        x: 24; y: 24
        width: host.pageWidth
        active: host.showPage
        sourceComponent: Component { SettingsPage {} }
    }
    TransientMessageHost {}
}
)";

// Each test gets its own SettingsWorld: a new temporary folder, repository and loopback device.
// The window is built inside each test so that the test can choose its size.
class SettingsPageTest : public ::testing::Test {
protected:
    // The application look is installed once for the whole suite, before any window exists.
    static void SetUpTestSuite() { app::installApplicationLook(); }

    // The order matters. Inputs and the theme's preferences are set on the engine before loadQml,
    // because the page reads them when it is created. Returns false when the QML fails, and
    // callers then print lastErrors.
    bool load(ui::UiWindow& window) {
        window.engine().addImportPath(QStringLiteral("qrc:/qt/qml"));
        SettingsInputsHolder::of(window.engine()).set(world.inputs());
        app::SharedUi::of(window.engine()).theme().follow(world.preferences.get());
        return window.loadQml(kHost);
    }
    // Looks the item up by objectName. A miss is a non-fatal failure that names the item and
    // returns nullptr, so callers that dereference the result can still crash on a miss.
    QQuickItem* item(ui::UiWindow& window, const char* name) {
        QQuickItem* found = ui::findItem(window.root(), QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // The presenter is reached through the page's "presenter" property. The result is nullptr when
    // the page is missing or the property does not hold a SettingsPresenter.
    SettingsPresenter* presenter(ui::UiWindow& window) {
        QQuickItem* page = item(window, "settingsPage");
        return page ? page->property("presenter").value<SettingsPresenter*>() : nullptr;
    }
    // Clicks at the target's scene centre through the view, then grabs so the caller sees the
    // settled state. The ASSERT only returns from this helper, not from the test.
    void clickCentre(ui::UiWindow& window, QQuickItem* target) {
        ASSERT_NE(target, nullptr);
        const QPointF centre = ui::sceneRect(target).center();
        QTest::mouseClick(&window.view(), Qt::LeftButton, {}, centre.toPoint());
        window.grab();
    }
    // Turns the Loader off and on, so the page is destroyed and rebuilt. Only state kept outside
    // the page, such as the engine's shared view state, survives this.
    void switchAwayAndBack(ui::UiWindow& window) {
        window.root()->setProperty("showPage", false);
        window.grab();
        window.root()->setProperty("showPage", true);
        window.grab();
    }
    // Types as a keyboard would, one key event per character.
    static void typeText(ui::UiWindow& window, const QString& text) {
        // Key_unknown with the character as the event text delivers it as typed text, so the
        // field's edit limit runs once per character, as it would for real typing.
        for (const QChar c : text) {
            QTest::sendKeyEvent(QTest::Click, &window.view(), Qt::Key_unknown, QString(c),
                                Qt::NoModifier);
        }
    }
    // Fails with a description of every text item under the content item that
    // ui::textItemsNotPlain reports.
    static void expectPlain(ui::UiWindow& window) {
        const auto issues = ui::textItemsNotPlain(window.view().contentItem());
        EXPECT_TRUE(issues.empty()) << ui::describe(issues);
    }

    SettingsWorld world;
};

// Desktop layout at 1280x720. A screenshot is saved before any check, so it exists even when a
// later expectation fails.
TEST_F(SettingsPageTest, DesktopAt1280) {
    ui::UiWindow window({1280, 720});
    ASSERT_TRUE(load(window)) << window.lastErrors();
    QImage frame = window.grab();
    window.saveScreenshot("settings-desktop-1280x720");
    ASSERT_NE(item(window, "desktopSettings"), nullptr);

    // Page background, then the name section card (white in light) with the editor holding the
    // current name and the save button beside it.
    EXPECT_TRUE(ui::coloursClose(ui::colourAt(frame, {5, 5}), QColor(0xF2, 0xF3, 0xF5)));
    // The sample point sits 8 inside the card's lower-left corner, which keeps it on the card and
    // off its edge.
    const QRectF section = ui::sceneRect(item(window, "nameSection"));
    EXPECT_TRUE(ui::coloursClose(
        ui::colourAt(frame, QPoint(int(section.left() + 8), int(section.bottom() - 8))),
        Qt::white));
    QQuickItem* input = item(window, "nameInput");
    EXPECT_EQ(input->property("text").toString(), u("书房电脑"));
    const QRectF field = ui::sceneRect(item(window, "nameField"));
    const QRectF button = ui::sceneRect(item(window, "saveNameButton"));
    // Side by side means the button starts 12 past the field's right edge, within 0.5 for
    // fractional positions, and its top is above the field's bottom.
    EXPECT_NEAR(button.left(), field.right() + 12, 0.5);
    EXPECT_LT(button.top(), field.bottom());

    // The side column is 300 wide; the information starts collapsed.
    const QRectF side = ui::sceneRect(item(window, "informationDisclosure"));
    EXPECT_DOUBLE_EQ(side.width(), 300);
    // The side column begins at least 24 to the right of the name section. It only starts in its
    // collapsed state.
    EXPECT_GE(side.left(), section.right() + 24 - 0.5);
    EXPECT_FALSE(ui::effectivelyVisible(item(window, "informationNote")));

    // The selected theme segment (system) on the primary container, the others on the low
    // surface container, no borders.
    auto& colours = app::SharedUi::of(window.engine()).theme();
    const QRectF system = ui::sceneRect(item(window, "segment-system"));
    const QRectF light = ui::sceneRect(item(window, "segment-light"));
    EXPECT_DOUBLE_EQ(system.height(), 44);
    // Colour roles are read from the live theme, so the expectations follow the palette rather
    // than fixed values.
    const auto colourOf = [&](const char* role) {
        return colours.colors()->value(QString::fromLatin1(role)).value<QColor>();
    };
    EXPECT_TRUE(
        ui::coloursClose(ui::colourAt(frame, QPoint(int(system.center().x() - system.width() / 3),
                                                    int(system.top() + 8))),
                         colourOf("primaryContainer")));
    EXPECT_TRUE(ui::coloursClose(
        ui::colourAt(frame, QPoint(int(light.left() + 4), int(light.center().y()))),
        colourOf("surfaceContainerLow")));

    // About: the 42 tile on the primary container.
    const QRectF tile = ui::sceneRect(item(window, "aboutTile"));
    EXPECT_DOUBLE_EQ(tile.width(), 42);
    EXPECT_TRUE(
        ui::coloursClose(ui::colourAt(frame, QPoint(int(tile.left() + 4), int(tile.center().y()))),
                         colourOf("primaryContainer")));
    expectPlain(window);
}

// Rows trace the breakpoint. 419 wide at scale 1 stacks, 420 at scale 1 sits beside, and at scale
// 1.5 the button stacks even at 1232. 1232 is the window width minus the host's 48 of margin,
// which is the page's default width.
TEST_F(SettingsPageTest, NameButtonFollowsTheSectionWidthAndTextScale) {
    ui::UiWindow window({1280, 720});
    ASSERT_TRUE(load(window)) << window.lastErrors();
    struct Row {
        double pageWidth; // narrow page: the columns stack and the section takes the page width
        double scale;
        bool beside;
    };
    const Row rows[] = {{419, 1, false}, {420, 1, true}, {420, 1.5, false}, {1232, 1.5, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.pageWidth << " at " << r.scale);
        // The text scale is set on the presenter first and the width second, so the single grab
        // reflects both changes.
        presenter(window)->setTextScale(r.scale);
        window.root()->setProperty("pageWidth", r.pageWidth);
        window.grab();
        const QRectF section = ui::sceneRect(item(window, "nameSection"));
        // Below 860 the page is one column and the section spans the whole page width. Wider pages
        // share their width with the side column, so the section's width is not checked there.
        if (r.pageWidth < 860) {
            EXPECT_DOUBLE_EQ(section.width(), r.pageWidth);
        }
        const QRectF field = ui::sceneRect(item(window, "nameField"));
        const QRectF button = ui::sceneRect(item(window, "saveNameButton"));
        if (r.beside) {
            EXPECT_NEAR(button.left(), field.right() + 12, 0.5);
            EXPECT_LT(button.top(), field.bottom());
        } else {
            // When stacked, the button lies at least 12 below the field and is left-aligned with
            // it.
            EXPECT_GE(button.top(), field.bottom() + 12 - 0.5);
            EXPECT_NEAR(button.left(), field.left(), 0.5);
        }
    }
}

// Typing is cut at 40 characters, the presenter's name follows the field, Return does not save,
// and the button saves the trimmed name.
TEST_F(SettingsPageTest, FieldTakesFortyCharactersAndSavesFromTheButton) {
    ui::UiWindow window({1280, 720});
    ASSERT_TRUE(load(window)) << window.lastErrors();
    window.grab();
    QQuickItem* input = item(window, "nameInput");
    // The click gives the view focus. forceActiveFocus then makes sure the key events reach the
    // input after its text has been cleared.
    clickCentre(window, input);
    input->setProperty("text", QString());
    input->forceActiveFocus();
    // 45 characters are typed one by one. Only the first 40 are kept.
    typeText(window, QString(45, QLatin1Char('a')));
    window.grab();
    EXPECT_EQ(input->property("text").toString().size(), 40);
    EXPECT_EQ(presenter(window)->name(), QString(40, QLatin1Char('a')));

    // The done key does not save.
    QTest::keyClick(&window.view(), Qt::Key_Return);
    window.grab();
    // No deviceName row exists yet, because the fixture never stores one. It stays absent after
    // Return.
    EXPECT_EQ(world.stored("deviceName"), std::nullopt);

    // Typed with spaces around: saved trimmed, shown as typed, the message on screen.
    input->setProperty("text", QString());
    typeText(window, u("  客厅电脑  "));
    clickCentre(window, item(window, "saveNameButton"));
    // The save runs asynchronously, so the test polls the repository before comparing values.
    EXPECT_TRUE(quorel::test::waitUntil([&] { return world.stored("deviceName").has_value(); }));
    EXPECT_EQ(world.stored("deviceName"), "客厅电脑");
    EXPECT_EQ(world.session().device().name(), u("客厅电脑"));
    // The field keeps the padding as typed, while the session and the stored row hold the trimmed
    // name.
    EXPECT_EQ(input->property("text").toString(), u("  客厅电脑  "));
    EXPECT_EQ(app::SharedUi::of(window.engine()).messages().text(), u("设备名称已保存。"));
    expectPlain(window);
}

// A stored or host name may be up to 64 long: the field shows it whole and saves what it shows;
// typing cannot make it longer, and deleting shortens it.
TEST(SettingsPageLongName, TheFieldShowsAndSavesTheWholeName) {
    // 7 CJK characters plus 43 x's gives 50 characters. That is over the 40 typing limit but
    // within the 64 a name may have.
    const QString name = u("很长的设备名称") + QString(43, QLatin1Char('x')); // 50 characters
    // A world of its own is built, so the device starts with the long name. The theme is not set
    // to follow preferences here, because colours are not checked.
    SettingsWorld world(name);
    ui::UiWindow window({1280, 720});
    window.engine().addImportPath(QStringLiteral("qrc:/qt/qml"));
    SettingsInputsHolder::of(window.engine()).set(world.inputs());
    ASSERT_TRUE(window.loadQml(kHost)) << window.lastErrors();
    window.grab();
    QQuickItem* input = ui::findItem(window.root(), QStringLiteral("nameInput"));
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->property("text").toString().toStdString(), name.toStdString());

    input->forceActiveFocus();
    // With the cursor at the end, one more character is refused because the text is already past
    // the limit. The text stays unchanged.
    QTest::keyClick(&window.view(), Qt::Key_End);
    QTest::sendKeyEvent(QTest::Click, &window.view(), Qt::Key_unknown, u("y"), Qt::NoModifier);
    window.grab();
    EXPECT_EQ(input->property("text").toString().toStdString(), name.toStdString())
        << "typing past the limit";
    // Backspace leaves the first 49 characters. Shortening is allowed even though the result is
    // still over 40.
    QTest::keyClick(&window.view(), Qt::Key_Backspace);
    window.grab();
    const QString shortened = name.left(49);
    EXPECT_EQ(input->property("text").toString().toStdString(), shortened.toStdString());

    QQuickItem* page = ui::findItem(window.root(), QStringLiteral("settingsPage"));
    ASSERT_NE(page, nullptr);
    auto* presenter = page->property("presenter").value<SettingsPresenter*>();
    ASSERT_NE(presenter, nullptr);
    // The save is awaited through the presenter rather than clicked. Both the stored row and the
    // session then hold the 49-character text.
    quorel::test::awaitTask(presenter->saveNameTask());
    EXPECT_EQ(world.stored("deviceName"), shortened.toStdString());
    EXPECT_EQ(world.session().device().name().toStdString(), shortened.toStdString());
}

// Choosing the dark segment writes themeMode at once, since the test checks straight after the
// click. The test waits for the theme's transition to finish before sampling the background.
TEST_F(SettingsPageTest, ThemeSegmentWritesTheSettingAndDarkensTheWindow) {
    ui::UiWindow window({1280, 720});
    ASSERT_TRUE(load(window)) << window.lastErrors();
    window.grab();
    clickCentre(window, item(window, "segment-dark"));
    EXPECT_EQ(world.stored("themeMode"), "dark");
    auto& theme = app::SharedUi::of(window.engine()).theme();
    EXPECT_TRUE(theme.dark());
    EXPECT_TRUE(quorel::test::waitUntil([&] { return !theme.animating(); }));
    const QImage frame = window.grab();
    EXPECT_TRUE(ui::coloursClose(ui::colourAt(frame, {5, 5}), QColor(0x11, 0x12, 0x14)))
        << ui::describe(ui::colourAt(frame, {5, 5}));
    EXPECT_EQ(item(window, "themeSegments")->property("selected").toString(),
              QStringLiteral("dark"));

    // Chosen again: stored again.
    world.repository->setSetting("themeMode", "light");
    clickCentre(window, item(window, "segment-dark"));
    EXPECT_EQ(world.stored("themeMode"), "dark");

    // An accent option writes its setting too.
    clickCentre(window, item(window, "theme-accent-mist"));
    EXPECT_EQ(world.stored("themeAccent"), "mist");
}

// Both layouts are tried, each in a fresh window and engine. Every new page starts collapsed, and
// an expansion survives a rebuild only within the same engine.
TEST_F(SettingsPageTest, DisclosureStaysExpandedAcrossAPageSwitch) {
    for (const QSize size : {QSize(1280, 720), QSize(400, 800)}) {
        SCOPED_TRACE(size.width());
        ui::UiWindow window(size);
        ASSERT_TRUE(load(window)) << window.lastErrors();
        window.grab();
        EXPECT_FALSE(ui::effectivelyVisible(item(window, "informationNote")));
        switchAwayAndBack(window);
        EXPECT_FALSE(ui::effectivelyVisible(item(window, "informationNote")));

        clickCentre(window, item(window, "disclosureTile"));
        EXPECT_TRUE(ui::effectivelyVisible(item(window, "informationNote")));
        switchAwayAndBack(window);
        EXPECT_TRUE(ui::effectivelyVisible(item(window, "informationNote")));
        expectPlain(window);
        // Expansion is kept in the engine's view state under one key per layout. 860 is the width
        // that separates the layouts.
        const char* key = size.width() < 860 ? "settings-mobile-playback-information"
                                             : "settings-desktop-playback-information";
        EXPECT_TRUE(
            app::SharedUi::of(window.engine()).viewState().expanded(QString::fromLatin1(key)));
    }
}

TEST_F(SettingsPageTest, MobileAt400) {
    ui::UiWindow window({400, 800});
    ASSERT_TRUE(load(window)) << window.lastErrors();
    QImage frame = window.grab();
    window.saveScreenshot("settings-mobile-400x800");
    ASSERT_NE(item(window, "mobileSettings"), nullptr);
    // The desktop tree is not built at all in the mobile layout, rather than merely hidden.
    EXPECT_EQ(ui::findItem(window.root(), QStringLiteral("desktopSettings")), nullptr);

    // One column: the save button under the field across the section's width.
    const QRectF field = ui::sceneRect(item(window, "nameField"));
    const QRectF button = ui::sceneRect(item(window, "saveNameButton"));
    EXPECT_GE(button.top(), field.bottom());
    EXPECT_DOUBLE_EQ(button.width(), field.width());
    // In one column the button spans the field's width and is at least 48 tall.
    EXPECT_GE(button.height(), 48);
    const QRectF section = ui::sceneRect(item(window, "nameSection"));
    EXPECT_TRUE(ui::coloursClose(
        ui::colourAt(frame, QPoint(int(section.left() + 8), int(section.top() + 30))), Qt::white));

    // The check mark on the selected row only, and it follows a tap.
    const auto checks = [&] {
        std::vector<bool> shown;
        for (const char* mode : {"themeRow-system", "themeRow-light", "themeRow-dark"}) {
            shown.push_back(ui::effectivelyVisible(
                ui::findItem(item(window, mode), QStringLiteral("themeRowCheck"))));
        }
        return shown;
    };
    // With no themeMode stored, system is the selected row.
    EXPECT_EQ(checks(), (std::vector<bool>{true, false, false}));
    clickCentre(window, item(window, "themeRow-light"));
    EXPECT_EQ(world.stored("themeMode"), "light");
    EXPECT_EQ(checks(), (std::vector<bool>{false, true, false}));
    expectPlain(window);
}

} // namespace
} // namespace quorel::features::settings
