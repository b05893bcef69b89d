// The library page's QML over the real controllers, offscreen: the plain-text walk with markup in
// file and user texts, both forms with screenshots, bounded delegates and no resets, actions that
// keep their target, and the inline preview strip.

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

#include "app/application_look.h"
#include "app/components/shared_ui.h"
#include "app/theme/theme_controller.h"
#include "features/library/scan_page_inputs.h"
#include "library_world.h"
#include "no_connection_server.h"
#include "scan_test_support.h"
#include "ui_probes.h"
#include "ui_window.h"

namespace quorel::features::library::test {
namespace {

namespace ui = quorel::test::ui;
using preview::test::settle;
using preview::test::spinUntil;
using quorel::test::awaitTask;
using quorel::test::spinFor;

// The page as the shell shows it: filling the page area, Qt's controls in the theme's colours.
const QByteArray kHost = R"(
import QtQuick
import Quorel.App

Rectangle {
    id: host
    color: Theme.colors.surface
    property bool showPage: true
    MaterialPalette { window: host.Window.window }
    Loader {
        objectName: "pageLoader"
        anchors.fill: parent
        active: host.showPage
        sourceComponent: Component { LibraryPage {} }
    }
    TransientMessageHost {}
}
)";

class LibraryPageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { app::installApplicationLook(); }

    bool load(ui::UiWindow& window, bool canSelect = false) {
        window.engine().addImportPath(QStringLiteral("qrc:/qt/qml"));
        auto& holder = LibraryInputsHolder::of(window.engine());
        holder.set(world.inputs());
        holder.setCanSelectResources(canSelect);
        return window.loadQml(kHost);
    }
    static QQuickItem* item(ui::UiWindow& window, const char* name) {
        return ui::findItem(window.root(), QString::fromLatin1(name));
    }
    static LibraryPresenter* presenter(ui::UiWindow& window) {
        QQuickItem* page = item(window, "libraryPage");
        return page ? page->property("presenter").value<LibraryPresenter*>() : nullptr;
    }
    // Dialogs and menus float in the window's overlay, outside the page.
    static QQuickItem* floating(ui::UiWindow& window, const char* name) {
        return ui::findItem(window.view().contentItem(), QString::fromLatin1(name));
    }
    static QQuickItem* list(ui::UiWindow& window) { return item(window, "libraryList"); }
    // The row delegates that exist now (shown or cached).
    static std::vector<QQuickItem*> rows(ui::UiWindow& window) {
        return ui::findItems(window.root(), QStringLiteral("libraryRow"));
    }
    static QQuickItem* rowFor(ui::UiWindow& window, const QString& id) {
        for (QQuickItem* row : rows(window)) {
            if (row->property("itemId").toString() == id) {
                return row;
            }
        }
        return nullptr;
    }
    static QQuickItem* inside(QQuickItem* root, const char* name) {
        return root ? ui::findItem(root, QString::fromLatin1(name)) : nullptr;
    }
    static void click(ui::UiWindow& window, QQuickItem* target) {
        ASSERT_NE(target, nullptr);
        // As a pointer does: there first (a hovering control takes the press only then).
        const QPoint at = ui::sceneRect(target).center().toPoint();
        QTest::mouseMove(&window.view(), at);
        window.grab(0);
        QTest::mouseClick(&window.view(), Qt::LeftButton, {}, at);
        window.grab();
    }
    // Whether a dialog or menu still shows (or is still closing) in the window's overlay.
    static bool popupShown(ui::UiWindow& window) {
        for (QQuickItem* layer : window.view().contentItem()->childItems()) {
            if (layer->inherits("QQuickOverlay")) {
                for (QQuickItem* popup : layer->childItems()) {
                    if (popup->isVisible()) {
                        return true;
                    }
                }
            }
        }
        return false;
    }
    static void expectPlain(ui::UiWindow& window) {
        const auto issues = ui::textItemsNotPlain(window.view().contentItem());
        EXPECT_TRUE(issues.empty()) << ui::describe(issues);
    }
    static app::ThemeController& theme(ui::UiWindow& window) {
        return app::SharedUi::of(window.engine()).theme();
    }
    static QColor colour(ui::UiWindow& window, const char* role) {
        return theme(window).colors()->value(QString::fromLatin1(role)).value<QColor>();
    }
    static void setDark(ui::UiWindow& window, bool dark) {
        theme(window).setThemeMode(dark ? app::ThemeMode::dark : app::ThemeMode::light);
        spinUntil([&] { return !theme(window).animating(); });
        window.grab(50);
    }
    static const QRectF windowBox(ui::UiWindow& window) {
        return QRectF(QPointF(0, 0), QSizeF(window.view().size()));
    }
    // Every popup open in the window lies inside it.
    static void expectPopupsInside(ui::UiWindow& window, const char* what) {
        const auto popups = ui::openPopupItems(window.root());
        EXPECT_FALSE(popups.empty()) << what << ": nothing open";
        for (QQuickItem* popup : popups) {
            EXPECT_TRUE(ui::containsRect(windowBox(window), ui::sceneRect(popup)))
                << what << ": " << ui::describe(ui::sceneRect(popup));
        }
    }
    static void closePopups(ui::UiWindow& window) {
        for (QQuickItem* popup : ui::openPopupItems(window.root())) {
            QMetaObject::invokeMethod(popup->parent(), "close");
        }
        spinUntil([&] {
            window.grab(0);
            return !popupShown(window);
        });
    }
    void seedMany(int count) {
        const int first = world.seeded;
        for (int i = first; i < first + count; ++i) {
            world.seed({"item-" + std::to_string(i), "曲目 " + std::to_string(i)});
        }
    }

    LibraryWorld world;
};

TEST_F(LibraryPageTest, DesktopShowsFileAndUserTextAsPlainText) {
    ui::NoConnectionServer server;
    const std::string bait = server.imageTag().toStdString();
    world.group("g", "<b>组</b>" + bait);
    world.seed({"m", "<i>标题</i>" + bait, "audio", LibraryStatus::ready, "g",
                AudioMetadata{"flac", 48000, 2, 16, 61000, true}});
    // An error text that carries a name.
    world.seed({"n",
                "普通",
                "video",
                LibraryStatus::failed,
                std::nullopt,
                std::nullopt,
                {},
                "<u>无法转换</u>" + bait});
    world.start();

    ui::UiWindow window({1280, 720});
    ASSERT_TRUE(load(window)) << window.lastErrors();
    window.grab(200);
    window.saveScreenshot("library-desktop-1280x720");
    expectPlain(window);
    EXPECT_EQ(server.connections(), 0);
    QQuickItem* row = rowFor(window, "m");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(inside(row, "rowTitle")->property("text").toString().toStdString(),
              "<i>标题</i>" + bait);
    EXPECT_TRUE(ui::effectivelyVisible(inside(row, "rowDuration"))) << "column mode at 1280";
    EXPECT_TRUE(ui::effectivelyVisible(item(window, "columnHeader")));
    EXPECT_EQ(inside(rowFor(window, "n"), "rowError")->property("text").toString().toStdString(),
              "<u>无法转换</u>" + bait);
    // The error text lines up with the title above it.
    EXPECT_NEAR(ui::sceneRect(inside(rowFor(window, "n"), "rowError")).left(),
                ui::sceneRect(inside(rowFor(window, "n"), "rowTitle")).left(), 0.5);
    // Outside a group a ready item offers only its preview; "本机试听" as the hint.
    EXPECT_EQ(item(window, "playHint")->property("text").toString(), u("本机试听"));
    EXPECT_FALSE(ui::effectivelyVisible(inside(row, "statusAction")));
    EXPECT_TRUE(ui::effectivelyVisible(inside(row, "previewButton")));

    // Hovering an icon button shows its name as a plain-text tooltip.
    QQuickItem* menuButton = inside(row, "rowMenuButton");
    ASSERT_NE(menuButton, nullptr);
    QTest::mouseMove(&window.view(), ui::sceneRect(menuButton).center().toPoint());
    const auto tipShown = [&] {
        for (QQuickItem* text :
             ui::findItems(window.view().contentItem(), QStringLiteral("toolTipText"))) {
            if (ui::effectivelyVisible(text) &&
                text->property("text").toString() == u("资源操作")) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(spinUntil([&] {
        window.grab(0);
        return tipShown();
    })) << "the row menu's tooltip";
    expectPlain(window);
    QTest::mouseMove(&window.view(), QPoint(2, 700));

    // The details dialog and the group picker also show the texts plainly.
    presenter(window)->chooseItemMenu("m", "details");
    window.grab(100);
    QQuickItem* details = floating(window, "detailsText");
    ASSERT_TRUE(ui::effectivelyVisible(details));
    EXPECT_TRUE(details->property("text").toString().contains(u("FLAC · 48 kHz")));
    expectPlain(window);
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(LibraryPageTest, MobileFormAndItsSearchFieldRule) {
    seedMany(5);
    world.start();
    ui::UiWindow window({400, 800});
    ASSERT_TRUE(load(window, true)) << window.lastErrors();
    window.grab(200);
    window.saveScreenshot("library-mobile-400x800");
    expectPlain(window);
    EXPECT_FALSE(ui::effectivelyVisible(item(window, "searchField"))) << "5 items: no search";
    EXPECT_TRUE(ui::effectivelyVisible(item(window, "playListButton")));
    // The headline as every page's heading: the theme's headline-medium style.
    {
        QQuickItem* headline = item(window, "pageHeadingTitle");
        ASSERT_NE(headline, nullptr);
        const QVariantMap style = theme(window).text().value(u("headlineMedium")).toMap();
        const QFont font = headline->property("font").value<QFont>();
        EXPECT_EQ(font.pixelSize(), style.value(u("pixelSize")).toInt());
        EXPECT_EQ(font.weight(), style.value(u("weight")).toInt());
        EXPECT_NEAR(font.letterSpacing(), style.value(u("letterSpacing")).toDouble(), 0.01);
    }
    const fs::path file = world.folder.path() / "six.wav";
    quorel::test::writeBytes(file.string(), std::vector<unsigned char>(30, 6));
    awaitTask(world.library->importFiles({{"six.wav", file.string()}}));
    window.grab(50);
    EXPECT_TRUE(ui::effectivelyVisible(item(window, "searchField"))) << "6 items: search";
    expectPlain(window);

    // The import choices rise as a sheet from the bottom edge, at the window's full width.
    QMetaObject::invokeMethod(list(window), "positionViewAtBeginning");
    window.grab(50);
    click(window, item(window, "importButton"));
    QQuickItem* choices = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        choices = floating(window, "importChoice-scan");
        return choices && ui::effectivelyVisible(choices);
    }));
    QQuickItem* sheet = choices;
    while (sheet->parentItem() && !sheet->parentItem()->inherits("QQuickOverlay")) {
        sheet = sheet->parentItem();
    }
    ASSERT_TRUE(spinUntil([&] {
        window.grab(0);
        const QRectF at = ui::sceneRect(sheet);
        return qFuzzyCompare(at.bottom(), 800.0) && at.left() == 0 && at.width() == 400;
    })) << ui::sceneRect(sheet).x()
        << "," << ui::sceneRect(sheet).y() << " " << ui::sceneRect(sheet).width() << "x"
        << ui::sceneRect(sheet).height();
    expectPlain(window);
}

TEST_F(LibraryPageTest, RowsStayBoundedAndTheListNeverResets) {
    std::vector<size_t> created;
    for (const int count : {300, 3000}) {
        seedMany(count - world.seeded);
        world.restart();
        ui::UiWindow window({1280, 720});
        ASSERT_TRUE(load(window)) << window.lastErrors();
        window.grab(100);
        created.push_back(rows(window).size());
    }
    // The rows made depend on the window, not the library (give or take the one being laid out
    // at the edge of the cache).
    EXPECT_LE(created[1], created[0] + 2)
        << created[0] << " for 300, " << created[1] << " for 3000";
    EXPECT_LT(created[1], 40u);

    // 3000 items: conversion ticks, a status change, an insert and a removal move no row out of
    // place and reset nothing; the scroll position stays.
    ui::UiWindow window({1280, 720});
    ASSERT_TRUE(load(window)) << window.lastErrors();
    window.grab(50);
    LibraryItemsModel* model = presenter(window)->rows();
    QQuickItem* view = list(window);
    view->setProperty("contentY", 4000);
    window.grab(50);
    const int resets = model->resets();
    world.library->requestConversion("item-2990");
    ASSERT_TRUE(spinUntil([&] { return world.library->conversionProgress() >= 0.05; }, 5000));
    world.library->cancelConversion("item-2990");
    ASSERT_TRUE(spinUntil(
        [&] { return world.item("item-2990")->status == LibraryStatus::needsConversion; }));
    const fs::path file = world.folder.path() / "new.wav";
    quorel::test::writeBytes(file.string(), std::vector<unsigned char>(30, 6));
    awaitTask(world.library->importFiles({{"new.wav", file.string()}}));
    awaitTask(world.library->remove("item-5"));
    window.grab(50);
    EXPECT_EQ(model->resets(), resets);
    EXPECT_EQ(model->rowCount(), 3000);
    EXPECT_EQ(model->ids().front(), world.library->itemAt(0).id);
    EXPECT_NEAR(view->property("contentY").toDouble(), 4000, 200);
    EXPECT_LT(rows(window).size(), 40u);
}

TEST_F(LibraryPageTest, AnOpenMenuKeepsItsItemWhenTheRowsMove) {
    world.seed({"old", "旧的"});
    world.seed({"target", "目标"});
    world.start();
    ui::UiWindow window({1280, 720});
    ASSERT_TRUE(load(window)) << window.lastErrors();
    window.grab(100);
    QQuickItem* targetRow = rowFor(window, "target");
    ASSERT_NE(targetRow, nullptr);
    const QRectF firstRow = ui::sceneRect(targetRow);
    click(window, inside(targetRow, "rowMenuButton"));
    ASSERT_TRUE(ui::effectivelyVisible(floating(window, "choice-remove")));
    // An import puts a new item where "target" was.
    const fs::path file = world.folder.path() / "newcomer.wav";
    quorel::test::writeBytes(file.string(), std::vector<unsigned char>(30, 6));
    awaitTask(world.library->importFiles({{"newcomer.wav", file.string()}}));
    window.grab(50);
    EXPECT_NEAR(ui::sceneRect(rowFor(window, "target")).top(), firstRow.top() + firstRow.height(),
                80)
        << "the target moved down a row";
    click(window, floating(window, "choice-remove"));
    ASSERT_TRUE(ui::effectivelyVisible(floating(window, "confirmText")));
    EXPECT_EQ(floating(window, "confirmText")->property("text").toString(),
              u("移除“目标”及应用内的播放副本。你最初选择的源文件保持不变。"));
    click(window, floating(window, "confirmAccept"));
    ASSERT_TRUE(spinUntil([&] { return world.item("target") == nullptr; }));
    EXPECT_EQ(world.library->itemCount(), 2);
    EXPECT_NE(world.item("old"), nullptr);
}

TEST_F(LibraryPageTest, PreviewStrip) {
    world.seed({"p", "试听曲", "audio", LibraryStatus::ready, std::nullopt,
                AudioMetadata{"wav", 44100, 2, 16, 61000, true}});
    world.seed({"q", "另一首", "audio", LibraryStatus::ready});
    world.start();
    world.port->fileDurationMs = 0;
    ui::UiWindow window({1280, 720});
    ASSERT_TRUE(load(window)) << window.lastErrors();
    window.grab(100);
    click(window, inside(rowFor(window, "p"), "previewButton"));
    ASSERT_TRUE(spinUntil([&] { return presenter(window)->previewState() == "playing"; }));
    window.grab(50);
    QQuickItem* strip = inside(rowFor(window, "p"), "previewStrip");
    ASSERT_NE(strip, nullptr);
    // The player does not know the length yet: the item's stored one stands in.
    EXPECT_EQ(inside(strip, "previewPosition")->property("text").toString(),
              u("本机试听 · 00:00 / 01:01"));
    EXPECT_EQ(inside(rowFor(window, "p"), "previewButton")->property("label").toString(),
              u("暂停试听"));
    expectPlain(window);

    // Once the player knows the length, a drag shows the dragged place and seeks once, on release.
    world.port->publish({preview::PreviewState::playing, 0, 61000, std::nullopt});
    window.grab(30);
    QQuickItem* slider = inside(strip, "previewSlider");
    const QRectF area = ui::sceneRect(slider);
    const QPoint from(int(area.left() + 12), int(area.center().y()));
    const QPoint to(int(area.left() + area.width() / 2), int(area.center().y()));
    QTest::mousePress(&window.view(), Qt::LeftButton, {}, from);
    for (int step = 1; step <= 5; ++step) {
        QTest::mouseMove(&window.view(), from + (to - from) * step / 5);
    }
    window.grab(20);
    EXPECT_EQ(world.port->count("seek 0") + world.port->count("seek"), 0);
    EXPECT_TRUE(strip->property("dragPositionMs").isValid());
    const QString during = inside(strip, "previewPosition")->property("text").toString();
    EXPECT_NE(during, u("本机试听 · 00:00 / 01:01")) << "the text follows the thumb";
    QTest::mouseRelease(&window.view(), Qt::LeftButton, {}, to);
    ASSERT_TRUE(spinUntil([&] {
        return std::count_if(world.port->calls.begin(), world.port->calls.end(),
                             [](const std::string& c) { return c.rfind("seek ", 0) == 0; }) == 1;
    }));
    EXPECT_FALSE(strip->property("dragPositionMs").isValid());
    ASSERT_TRUE(spinUntil([&] { return presenter(window)->previewPositionMs() > 0; }))
        << "the seek was answered";

    // After completion the button left of the text replays the item.
    world.port->publish({preview::PreviewState::completed, 61000, 61000, std::nullopt});
    window.grab(30);
    QQuickItem* playPause = inside(strip, "previewPlayPause");
    EXPECT_EQ(playPause->property("tip").toString(), u("重新试听"));
    click(window, playPause);
    ASSERT_TRUE(spinUntil([&] { return world.port->opens().size() == 2; }));

    // A drag in progress does not follow the preview to another row.
    window.grab(50);
    strip = inside(rowFor(window, "p"), "previewStrip");
    ASSERT_NE(strip, nullptr);
    strip->setProperty("dragPositionMs", 30000);
    click(window, inside(rowFor(window, "q"), "previewButton"));
    ASSERT_TRUE(spinUntil([&] { return presenter(window)->previewKey() == "q"; }));
    window.grab(50);
    EXPECT_EQ(inside(rowFor(window, "p"), "previewStrip"), nullptr);
    QQuickItem* other = inside(rowFor(window, "q"), "previewStrip");
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(other->property("dragPositionMs").isValid());
    EXPECT_EQ(inside(rowFor(window, "p"), "previewButton")->property("label").toString(),
              u("试听"));
}

// Without an opener from the shell, "扫描本机" shows the real scan page over the whole window with
// the selected group as its target; back returns to the page, "选择文件" opens the picker, and a
// page that goes away takes its scan page with it.
TEST_F(LibraryPageTest, ScanImportShowsTheScanPageOverTheWindow) {
    world.group("g", "组");
    world.seed({"a", "甲", "audio", LibraryStatus::ready, "g"});
    world.start();
    const fs::path picked = world.folder.path() / "picked.wav";
    quorel::test::writeBytes(picked.string(), std::vector<unsigned char>(30, 6));
    world.pickAnswer = {QUrl::fromLocalFile(QString::fromStdString(picked.string()))};
    auto source = std::make_shared<ScriptedSource>();
    ScanPageInputs scanInputs;
    scanInputs.library = world.library.get();
    scanInputs.dataFolder = world.folder.path().string();
    scanInputs.makeSource = [source] { return std::static_pointer_cast<ScanPageSource>(source); };
    scanInputs.makeActions = [] { return std::make_unique<ScriptedActions>(); };
    scanInputs.preview = world.preview.get();

    ui::UiWindow window({1280, 720});
    window.engine().addImportPath(QStringLiteral("qrc:/qt/qml"));
    LibraryPageInputs inputs = world.inputs();
    inputs.openScanPage = nullptr;
    LibraryInputsHolder::of(window.engine()).set(inputs);
    ScanPageInputsHolder::of(window.engine()).set(scanInputs);
    ASSERT_TRUE(window.loadQml(kHost)) << window.lastErrors();
    window.grab(100);
    const auto scanPage = [&] { return floating(window, "scanPage"); };
    const auto open = [&] {
        click(window, item(window, "importButton"));
        click(window, floating(window, "importChoice-scan"));
        // Shown, and the choices have finished closing over it.
        return spinUntil([&] {
            return scanPage() && ui::effectivelyVisible(scanPage()) && !popupShown(window);
        });
    };

    presenter(window)->chooseGroup("g");
    ASSERT_TRUE(spinUntil([&] { return presenter(window)->groupFilter() == "g"; }));
    ASSERT_TRUE(open());
    EXPECT_EQ(ui::sceneRect(scanPage()), QRectF(0, 0, 1280, 720));
    EXPECT_EQ(scanPage()->property("initialGroupId").toString(), u("g"));
    EXPECT_TRUE(scanPage()->property("previewAllowed").toBool());
    ASSERT_TRUE(spinUntil([&] { return source->scans == 1; })) << "the scan page scans";
    window.grab(50);
    expectPlain(window);
    click(window, floating(window, "scanBackButton"));
    ASSERT_TRUE(spinUntil([&] { return scanPage() == nullptr; }));
    EXPECT_FALSE(presenter(window)->scanPageOpen());
    EXPECT_EQ(world.picks, 0) << "back imports nothing";

    ASSERT_TRUE(open());
    click(window, floating(window, "pickFilesButton"));
    ASSERT_TRUE(spinUntil([&] { return world.library->itemCount() == 2; }));
    EXPECT_EQ(world.picks, 1) << "\"选择文件\" on the scan page opens the picker";
    EXPECT_EQ(scanPage(), nullptr);

    ASSERT_TRUE(open());
    window.root()->setProperty("showPage", false);
    // The page is deleted later, as a loader does; this loop is no event loop's exec.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(spinUntil([&] { return scanPage() == nullptr; }));
    spinFor(50);
    EXPECT_EQ(world.picks, 1);
}

// The preview strip's slider in the theme's colours, light and dark, at both sizes: the played
// part and the thumb in the primary colour, the rest of the track in the primary-container colour.
TEST_F(LibraryPageTest, ThePreviewSliderTakesTheThemesColours) {
    world.seed({"p", "试听曲", "audio", LibraryStatus::ready, std::nullopt,
                AudioMetadata{"wav", 44100, 2, 16, 60000, true}});
    world.start();
    for (const QSize size : {QSize(1280, 720), QSize(420, 820)}) {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(testing::Message() << size.width() << (dark ? " dark" : " light"));
            ui::UiWindow window(size);
            ASSERT_TRUE(load(window)) << window.lastErrors();
            setDark(window, dark);
            click(window, inside(rowFor(window, "p"), "previewButton"));
            ASSERT_TRUE(spinUntil([&] { return presenter(window)->previewState() == "playing"; }));
            world.port->publish({preview::PreviewState::playing, 20000, 60000, std::nullopt});
            const QImage frame = window.grab(100);
            QQuickItem* slider = inside(rowFor(window, "p"), "previewSlider");
            ASSERT_NE(slider, nullptr);
            const QRectF track = ui::sceneRect(inside(slider, "sliderTrack"));
            const QRectF thumb = ui::sceneRect(inside(slider, "sliderThumb"));
            const int y = int(track.center().y());
            const QColor played =
                ui::colourAt(frame, {int(track.left() + track.width() * 0.12), y});
            const QColor rest = ui::colourAt(frame, {int(track.left() + track.width() * 0.8), y});
            const QColor knob = ui::colourAt(frame, thumb.center().toPoint());
            EXPECT_TRUE(ui::coloursClose(played, colour(window, "primary"), 12))
                << ui::describe(played);
            // The rest of the track: the faint primary over the strip's low surface.
            const QColor faint =
                ui::over(colour(window, "sliderTrack"), colour(window, "surfaceContainerLow"));
            EXPECT_TRUE(ui::coloursClose(rest, faint, 12)) << ui::describe(rest);
            EXPECT_TRUE(ui::coloursClose(knob, colour(window, "primary"), 12))
                << ui::describe(knob);
            window.saveScreenshot(std::string("preview-slider-") + (dark ? "dark-" : "light-") +
                                  std::to_string(size.width()));
            settle(world.preview->stop());
        }
    }
}

// Menus and lists opened from the lowest row, or with more entries than fit, stay inside the
// window: the lowest row's menu opens upward, a long group list scrolls inside the window.
TEST_F(LibraryPageTest, MenusAndListsStayInsideTheWindow) {
    for (int g = 0; g < 30; ++g) {
        world.group("g" + std::to_string(g), "分组 " + std::to_string(g), g);
    }
    seedMany(24);
    world.start();
    for (const QSize size : {QSize(1280, 720), QSize(420, 820)}) {
        SCOPED_TRACE(size.width());
        ui::UiWindow window(size);
        ASSERT_TRUE(load(window)) << window.lastErrors();
        window.grab(100);
        QQuickItem* view = list(window);
        // To the end, as a user scrolls; the footer's panel is empty, the last row is lowest.
        for (int pass = 0; pass < 3; ++pass) {
            QMetaObject::invokeMethod(view, "positionViewAtEnd");
            window.grab(60);
        }
        // The lowest row wholly shown.
        QQuickItem* lowest = nullptr;
        for (QQuickItem* row : rows(window)) {
            const QRectF box = ui::sceneRect(row);
            if (ui::effectivelyVisible(row) && ui::containsRect(windowBox(window), box) &&
                (lowest == nullptr || box.top() > ui::sceneRect(lowest).top())) {
                lowest = row;
            }
        }
        ASSERT_NE(lowest, nullptr);
        QQuickItem* menuButton = inside(lowest, "rowMenuButton");
        click(window, menuButton);
        window.grab(400);
        expectPopupsInside(window, "the lowest row's menu");
        QQuickItem* remove = floating(window, "choice-remove");
        ASSERT_TRUE(ui::effectivelyVisible(remove));
        EXPECT_TRUE(ui::containsRect(windowBox(window), ui::sceneRect(remove)));
        EXPECT_LE(ui::sceneRect(remove).bottom(), ui::sceneRect(menuButton).top() + 0.5)
            << "no room below: it opens upward";
        window.saveScreenshot("lowest-row-menu-" + std::to_string(size.width()));
        closePopups(window);

        // Thirty-two entries in the group picker: the list keeps inside and scrolls.
        view->setProperty("contentY", view->property("originY").toDouble());
        window.grab(100);
        click(window, item(window, "groupPickerField"));
        window.grab(400);
        expectPopupsInside(window, "the group picker");
        QQuickItem* scroll = floating(window, "choiceScroll");
        ASSERT_NE(scroll, nullptr);
        EXPECT_TRUE(scroll->property("interactive").toBool()) << "the long list scrolls";
        window.saveScreenshot("group-picker-" + std::to_string(size.width()));
        closePopups(window);
    }
}

// The group dialog names its field with "分组名称", which stays above the text; renaming opens
// with the name filled in. The move dialog marks where the items are now.
TEST_F(LibraryPageTest, GroupAndMoveDialogsShowTheirLabelAndCurrentChoice) {
    world.group("g", "晨间", 0);
    world.group("h", "夜晚", 1);
    world.seed({"a", "甲", "audio", LibraryStatus::ready, "g"});
    world.seed({"b", "乙", "audio", LibraryStatus::ready});
    world.start();
    ui::UiWindow window({1280, 720});
    ASSERT_TRUE(load(window)) << window.lastErrors();
    window.grab(100);
    LibraryPresenter* page = presenter(window);
    const auto fieldLabel = [&] {
        QQuickItem* field = floating(window, "groupNameField");
        return field ? inside(field, "fieldLabel") : nullptr;
    };

    page->chooseGroupMenu("create");
    ASSERT_TRUE(spinUntil([&] {
        window.grab(0);
        return ui::effectivelyVisible(fieldLabel());
    }));
    EXPECT_EQ(fieldLabel()->property("text").toString(), u("分组名称"));
    floating(window, "groupNameField")->setProperty("text", u("新的分组"));
    window.grab(400);
    EXPECT_TRUE(ui::effectivelyVisible(fieldLabel())) << "the label stays with text in the field";
    window.saveScreenshot("group-dialog-with-text");
    closePopups(window);

    page->chooseGroup("g");
    window.grab(50);
    page->chooseGroupMenu("rename");
    ASSERT_TRUE(spinUntil([&] {
        window.grab(0);
        return ui::effectivelyVisible(fieldLabel());
    }));
    EXPECT_EQ(floating(window, "groupNameField")->property("text").toString(), u("晨间"));
    EXPECT_EQ(floating(window, "dialogTitle")->property("text").toString(), u("重命名分组"));
    window.grab(400);
    window.saveScreenshot("rename-dialog");
    closePopups(window);
    page->chooseGroup("all");
    window.grab(50);

    // Where the items are now: the group, "未分组", or nothing for items in different places.
    struct MoveCase {
        const char* what;
        std::function<void()> open;
        const char* current; // "" for none
    };
    const MoveCase cases[] = {
        {"an item of 晨间", [&] { page->chooseItemMenu("a", "move"); }, "choice-g"},
        {"an ungrouped item", [&] { page->chooseItemMenu("b", "move"); }, "choice-"},
        {"both",
         [&] {
             page->toggleManaging();
             page->setSelected("a", true);
             page->setSelected("b", true);
             page->moveSelected();
         },
         ""},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.what);
        c.open();
        ASSERT_TRUE(spinUntil([&] {
            window.grab(0);
            return ui::effectivelyVisible(floating(window, "choice-h"));
        }));
        window.grab(100);
        std::vector<std::string> current;
        for (const char* name : {"choice-", "choice-g", "choice-h"}) {
            QQuickItem* entry = floating(window, name);
            if (ui::effectivelyVisible(inside(entry, "choiceCurrent"))) {
                current.push_back(name);
            }
        }
        EXPECT_EQ(current,
                  *c.current ? std::vector<std::string>{c.current} : std::vector<std::string>{});
        expectPopupsInside(window, c.what);
        closePopups(window);
    }
}

// Details longer than the window scroll inside the dialog, which keeps its title and "关闭"
// inside the window.
TEST_F(LibraryPageTest, LongDetailsScrollInsideTheDialog) {
    std::string longName;
    for (int i = 0; i < 60; ++i) {
        longName += "一段很长的原始文件名" + std::to_string(i) + "-";
    }
    world.seed({"long", "长", "audio", LibraryStatus::ready, std::nullopt, std::nullopt,
                longName + ".wav"});
    world.start();
    ui::UiWindow window({1280, 720});
    ASSERT_TRUE(load(window)) << window.lastErrors();
    window.grab(100);
    presenter(window)->chooseItemMenu("long", "details");
    ASSERT_TRUE(spinUntil([&] {
        window.grab(0);
        return ui::effectivelyVisible(floating(window, "detailsText"));
    }));
    window.grab(400);
    expectPopupsInside(window, "the details dialog");
    QQuickItem* body = floating(window, "dialogBody");
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->property("interactive").toBool()) << "the details scroll";
    EXPECT_GT(floating(window, "detailsText")->height(), body->height());
    EXPECT_TRUE(
        ui::containsRect(windowBox(window), ui::sceneRect(floating(window, "dialogTitle"))));
    window.saveScreenshot("long-details");
}

// A modal dialog lays the theme's scrim over the page in both themes and both forms: the page
// behind darkens, never turns to a light grey.
TEST_F(LibraryPageTest, DialogsDimThePageWithTheThemesScrim) {
    world.start();
    for (const QSize size : {QSize(1280, 720), QSize(420, 820)}) {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(testing::Message() << size.width() << (dark ? " dark" : " light"));
            ui::UiWindow window(size);
            ASSERT_TRUE(load(window)) << window.lastErrors();
            setDark(window, dark);
            const QPoint corner(2, 2);
            ASSERT_TRUE(ui::coloursClose(ui::colourAt(window.grab(0), corner),
                                         colour(window, "surface"), 4));
            ASSERT_TRUE(QMetaObject::invokeMethod(presenter(window), "importChoicesRequested"));
            ASSERT_TRUE(spinUntil([&] {
                window.grab(0);
                return popupShown(window);
            }));
            const QImage frame = window.grab(400);
            QColor scrim = colour(window, "scrim");
            scrim.setAlphaF(0.32);
            const QColor seen = ui::colourAt(frame, corner);
            EXPECT_TRUE(ui::coloursClose(seen, ui::over(scrim, colour(window, "surface")), 6))
                << ui::describe(seen);
            window.saveScreenshot(std::string("import-choices-") + (dark ? "dark-" : "light-") +
                                  std::to_string(size.width()));
            closePopups(window);
        }
    }
}

// While a play request runs, the master's rows keep their "播放" (and on mobile their ready line);
// a press meanwhile starts nothing more.
TEST_F(LibraryPageTest, PlayButtonsStayWhileAPlayRequestRuns) {
    world.seed({"a", "甲", "audio", LibraryStatus::ready});
    world.seed({"b", "乙", "audio", LibraryStatus::ready});
    world.start();
    for (const QSize size : {QSize(1280, 720), QSize(420, 820)}) {
        SCOPED_TRACE(size.width());
        world.plays.clear();
        world.playlists.clear();
        world.holdPlays = true;
        world.releasePlays = false;
        world.canPreview = false;
        world.preview->refreshAllowed();
        ui::UiWindow window(size);
        ASSERT_TRUE(load(window, true)) << window.lastErrors();
        window.grab(100);
        click(window, inside(rowFor(window, "a"), "statusAction"));
        ASSERT_TRUE(spinUntil([&] { return presenter(window)->playRunning(); }));
        window.grab(50);
        for (const char* id : {"a", "b"}) {
            QQuickItem* play = inside(rowFor(window, id), "statusAction");
            ASSERT_NE(play, nullptr) << id;
            EXPECT_TRUE(ui::effectivelyVisible(play)) << id;
            EXPECT_TRUE(play->isEnabled()) << id;
        }
        // The list's button keeps its filled look too: it follows the list alone.
        QQuickItem* playList = item(window, "playListButton");
        ASSERT_NE(playList, nullptr);
        EXPECT_TRUE(ui::effectivelyVisible(playList));
        EXPECT_TRUE(playList->isEnabled());
        const QRectF box = ui::sceneRect(playList);
        const QColor fill =
            ui::colourAt(window.grab(0), QPoint(int(box.left()) + 6, int(box.center().y())));
        EXPECT_TRUE(ui::coloursClose(fill, colour(window, "primary"), 12)) << ui::describe(fill);
        // Presses meanwhile are ignored.
        click(window, inside(rowFor(window, "b"), "statusAction"));
        click(window, playList);
        world.releasePlays = true;
        ASSERT_TRUE(spinUntil([&] { return !presenter(window)->playRunning(); }));
        EXPECT_EQ(world.plays, std::vector<std::string>{"a"});
        EXPECT_TRUE(world.playlists.empty());
    }
}

// The list card has the theme's rounded corners at both ends, in both forms, with rows and
// around an empty panel: the page's background shows in each corner, the card just inside it.
TEST_F(LibraryPageTest, TheListCardIsRoundedAtBothEnds) {
    const auto expectCorners = [&](ui::UiWindow& window, const QRectF& box, bool top, bool bottom,
                                   double radius) {
        const QImage frame = window.grab(0);
        const QColor page = colour(window, "surface");
        const QColor card = colour(window, "surfaceContainerLowest");
        struct Corner {
            const char* name;
            bool wanted;
            QPointF at;
            QPointF inward;
        };
        const Corner corners[] = {
            {"top left", top, box.topLeft(), {1, 1}},
            {"top right", top, box.topRight(), {-1, 1}},
            {"bottom left", bottom, box.bottomLeft(), {1, -1}},
            {"bottom right", bottom, box.bottomRight(), {-1, -1}},
        };
        for (const Corner& corner : corners) {
            if (!corner.wanted) {
                continue;
            }
            SCOPED_TRACE(corner.name);
            const QPoint outside = (corner.at + corner.inward * 1.5).toPoint();
            // Inside the curve, clear of a row's tile and buttons.
            const QPoint inside = (corner.at + corner.inward * (radius / 2)).toPoint();
            EXPECT_TRUE(ui::coloursClose(ui::colourAt(frame, outside), page))
                << ui::describe(ui::colourAt(frame, outside)) << " at " << outside.x() << ","
                << outside.y();
            EXPECT_TRUE(ui::coloursClose(ui::colourAt(frame, inside), card))
                << ui::describe(ui::colourAt(frame, inside));
        }
    };
    world.start();
    for (const bool withRows : {false, true}) {
        SCOPED_TRACE(withRows ? "rows" : "empty");
        if (withRows) {
            seedMany(2);
            world.restart();
        }
        for (const QSize size : {QSize(1280, 720), QSize(420, 820)}) {
            const bool mobile = size.width() < 860;
            SCOPED_TRACE(size.width());
            const double radius = mobile ? 20 : 18;
            ui::UiWindow window(size);
            ASSERT_TRUE(load(window)) << window.lastErrors();
            window.grab(100);
            QQuickItem* end = item(window, "listCardEnd");
            ASSERT_NE(end, nullptr);
            // Around an empty panel the mobile card is this one piece.
            expectCorners(window, ui::sceneRect(end), mobile && !withRows, true, radius);
            if (!mobile) {
                expectCorners(window, ui::sceneRect(item(window, "listCardTop")), true, false,
                              radius);
            } else if (withRows) {
                // The first row is the card's top.
                QQuickItem* first = nullptr;
                for (QQuickItem* row : rows(window)) {
                    if (row->property("index").toInt() == 0) {
                        first = row;
                    }
                }
                ASSERT_NE(first, nullptr);
                expectCorners(window, ui::sceneRect(first), true, false, radius);
            }
            if (withRows) {
                window.saveScreenshot(mobile ? "library-card-mobile-420x820"
                                             : "library-card-desktop-1280x720");
            }
        }
    }
}

// Qt's own dialog as the window shows it, in its overlay: the implementation popup's item.
QQuickItem* qtDialogItem(ui::UiWindow& window, const char* className) {
    for (QQuickItem* layer : window.view().contentItem()->childItems()) {
        if (!layer->inherits("QQuickOverlay")) {
            continue;
        }
        for (QQuickItem* popupItem : layer->childItems()) {
            if (popupItem->isVisible() && popupItem->parent() != nullptr &&
                popupItem->parent()->inherits(className)) {
                return popupItem;
            }
        }
    }
    return nullptr;
}

// Without a native picker the page shows Qt's own file dialog in its window: in the folder the
// platform gives, in the style's own form (whose colours the window's palette sets), and what
// is chosen in it is imported.
TEST_F(LibraryPageTest, QtsFileDialogOpensInTheStartFolderAndImportsWhatIsChosenInIt) {
    world.start();
    const fs::path music = world.folder.path() / "Music";
    fs::create_directories(music);
    quorel::test::writeWav16((music / "tone.wav").string(), 48000, 2,
                             quorel::test::sineTone(48000, 2, 4800));
    ui::UiWindow window({1280, 720});
    window.engine().addImportPath(QStringLiteral("qrc:/qt/qml"));
    LibraryPageInputs inputs = world.inputs();
    inputs.pickFiles = nullptr;
    int asked = 0;
    const QString folder = QString::fromStdString(music.string());
    inputs.pickerFolder = [&asked, folder]() -> QCoro::Task<QString> {
        ++asked;
        co_return folder;
    };
    LibraryInputsHolder::of(window.engine()).set(std::move(inputs));
    ASSERT_TRUE(window.loadQml(kHost)) << window.lastErrors();

    click(window, item(window, "importButton"));
    ASSERT_TRUE(spinUntil([&] {
        QQuickItem* choice = floating(window, "importChoice-manual");
        return choice != nullptr && ui::effectivelyVisible(choice);
    }));
    click(window, floating(window, "importChoice-manual"));
    QObject* picker = window.root()->findChild<QObject*>(QStringLiteral("filePicker"));
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(spinUntil([&] { return picker->property("visible").toBool(); }));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(picker->property("currentFolder").toUrl(), QUrl::fromLocalFile(folder));
    QQuickItem* shown = qtDialogItem(window, "QQuickFileDialogImpl");
    ASSERT_NE(shown, nullptr);
    // The style's form draws on the theme's dialog colour; the unstyled fallback would take
    // the toolkit's palette.
    auto* background = shown->parent()->property("background").value<QQuickItem*>();
    ASSERT_NE(background, nullptr);
    const QColor dialogColour = app::SharedUi::of(window.engine())
                                    .theme()
                                    .colors()
                                    ->value(QStringLiteral("surfaceContainerHigh"))
                                    .value<QColor>();
    EXPECT_EQ(background->property("color").value<QColor>().name().toStdString(),
              dialogColour.name().toStdString());
    // Its title is the picker's, and its buttons speak the interface's language.
    window.grab();
    QStringList texts;
    QStringList buttons;
    const std::function<void(QQuickItem*)> walk = [&](QQuickItem* under) {
        for (QQuickItem* child : under->childItems()) {
            if (!ui::effectivelyVisible(child)) {
                continue;
            }
            if (child->inherits("QQuickAbstractButton")) {
                buttons << child->property("text").toString();
            } else if (child->inherits("QQuickText")) {
                texts << child->property("text").toString();
            }
            walk(child);
        }
    };
    walk(shown);
    EXPECT_TRUE(texts.contains(u("导入音频或视频，原文件保持不变")))
        << texts.join(u("|")).toStdString();
    EXPECT_TRUE(buttons.contains(u("取消"))) << buttons.join(u("|")).toStdString();
    EXPECT_TRUE(buttons.contains(u("打开"))) << buttons.join(u("|")).toStdString();

    // As a user types a path: the field starts with the folder shown.
    window.grab();
    QTest::keyClick(&window.view(), Qt::Key_L, Qt::ControlModifier);
    QTest::keyClick(&window.view(), Qt::Key_End);
    for (const QChar c : QStringLiteral("/tone.wav")) {
        QTest::sendKeyEvent(QTest::Click, &window.view(), Qt::Key_unknown, QString(c),
                            Qt::NoModifier);
    }
    QTest::keyClick(&window.view(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return world.library->itemCount() == 1; }, 10000));
    EXPECT_EQ(world.library->items().front().originalName, "tone.wav");
    EXPECT_TRUE(spinUntil([&] { return !picker->property("visible").toBool(); }));
}

// A page whose dialog cannot be shown (here: no window to show it in) says so and reads no
// selection.
TEST_F(LibraryPageTest, AFileDialogThatCannotOpenSaysSo) {
    world.start();
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    LibraryPageInputs inputs = world.inputs();
    inputs.pickFiles = nullptr;
    LibraryInputsHolder::of(engine).set(std::move(inputs));
    QQmlComponent component(&engine);
    component.setData(kHost, QUrl(QStringLiteral("qrc:/")));
    std::unique_ptr<QObject> root(component.create());
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    QQuickItem* page = ui::findItem(qobject_cast<QQuickItem*>(root.get()), u("libraryPage"));
    ASSERT_NE(page, nullptr);
    auto* shownPresenter = page->property("presenter").value<LibraryPresenter*>();
    ASSERT_NE(shownPresenter, nullptr);
    awaitTask(shownPresenter->chooseImportTask(QStringLiteral("manual")));
    auto& messages = app::SharedUi::of(engine).messages();
    EXPECT_TRUE(spinUntil([&] { return messages.showing(); }));
    EXPECT_EQ(messages.text(), u("无法打开文件选择窗口。"));
    EXPECT_EQ(world.library->itemCount(), 0);
}

} // namespace
} // namespace quorel::features::library::test
