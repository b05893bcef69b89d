// The scan page as the library page shows it, offscreen, over a scripted scan source, the real
// library and the shared preview over a scripted port.

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

#include "app/application_look.h"
#include "app/components/shared_ui.h"
#include "scan_test_support.h"
#include "ui_probes.h"
#include "ui_window.h"

namespace quorel::features::library::test {
namespace {

namespace ui = quorel::test::ui;

// Drives the scan page offscreen through a small QML host, with a ScanWorld fixture that supplies
// a scripted scan source, the real library, a preview port and recorded file actions. kHost wraps
// ScanPage in a Loader that is active while showPage is true; each finished signal appends its
// result to results and unloads the page, so counting results shows how many times the host
// popped. Each test installs the world's inputs into the engine, loads the host, waits on the page
// controller's state, then clicks at scene coordinates. It then checks visibility, texts,
// plain-text rendering and popup bounds, and saves screenshots at the window sizes under test.
const QByteArray kHost = R"(
import QtQuick
import Quorel.App

Rectangle {
    id: host
    color: Theme.colors.surface
    MaterialPalette { window: host.Window.window }
    property bool previewAllowed: true
    property string groupId
    property var results: []
    property bool showPage: true
    Loader {
        objectName: "pageLoader"
        anchors.fill: parent
        active: host.showPage
        sourceComponent: Component {
            ScanPage {
                initialGroupId: host.groupId
                previewAllowed: host.previewAllowed
                onFinished: (result) => { host.results = host.results.concat([result]); host.showPage = false }
            }
        }
    }
    TransientMessageHost {}
}
)";

// Each test gets a fresh ScanWorld; the helpers below only read the window and that world, so they
// hold no state between tests.
class ScanPageTest : public ::testing::Test {
protected:
    // Runs once before any window of the suite is built, so every window is styled the same way.
    static void SetUpTestSuite() { app::installApplicationLook(); }

    // The inputs must be in the engine's holder before loadQml, because the Loader is active from
    // the start and builds the page while the QML loads.
    bool load(ui::UiWindow& window) {
        window.engine().addImportPath(QStringLiteral("qrc:/qt/qml"));
        ScanPageInputsHolder::of(window.engine()).set(world.inputs());
        return window.loadQml(kHost);
    }
    // A missing object fails the test without stopping it and is named in the message; callers
    // still get null and must check it before use.
    QQuickItem* item(ui::UiWindow& window, const QString& name) {
        QQuickItem* found = ui::findItem(window.view().contentItem(), name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    // A control of the footer below the list (its twin ends the list in the compact layout).
    QQuickItem* footerItem(ui::UiWindow& window, const char* name) {
        // Searching under the footer first keeps the twin at the end of the list from being
        // picked.
        QQuickItem* footer = item(window, QStringLiteral("scanFooter"));
        QQuickItem* found = footer ? ui::findItem(footer, QString::fromLatin1(name)) : nullptr;
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Null when the page is missing or its controller property does not hold a ScanPageController.
    ScanPageController* controller(ui::UiWindow& window) {
        QQuickItem* page = item(window, QStringLiteral("scanPage"));
        return page ? page->property("controller").value<ScanPageController*>() : nullptr;
    }
    // The ASSERT returns only from this helper. The grab after the click lays out what the click
    // changed, so callers read fresh geometry and visibility.
    void click(ui::UiWindow& window, QQuickItem* target) {
        ASSERT_NE(target, nullptr);
        window.grab(); // lays the scene out, so the target stands where it is drawn
        QTest::mouseClick(&window.view(), Qt::LeftButton, {},
                          ui::sceneRect(target).center().toPoint());
        window.grab();
    }
    // Reports every text item that is not plain, described in the failure message.
    static void expectPlain(ui::UiWindow& window) {
        const auto issues = ui::textItemsNotPlain(window.view().contentItem());
        EXPECT_TRUE(issues.empty()) << ui::describe(issues);
    }
    QString text(ui::UiWindow& window, const char* name) {
        QQuickItem* found = item(window, QString::fromLatin1(name));
        // Empty when the item is missing, so a check against a non-empty text still fails.
        return found ? found->property("text").toString() : QString();
    }
    // Found files with names, folders and sizes that look like a real disk.
    std::vector<data::MediaScanEntry> someFiles(int count) {
        std::vector<data::MediaScanEntry> out;
        // Index i picks folder and extension with the same i % 4, so each folder always holds one
        // kind of file.
        const char* folders[] = {"Music/专辑", "Music/Live", "Videos/旅行", "Downloads"};
        const char* kinds[] = {".mp3", ".flac", ".mp4", ".wav"};
        for (int i = 0; i < count; ++i) {
            // Names run from 100 + i, so every name and path is unique; for example, i = 2 gives a
            // name ending in 102.mp4 under the third folder.
            const fs::path path =
                world.media() / folders[i % 4] / ("曲目 " + std::to_string(100 + i) + kinds[i % 4]);
            // Sizes grow by 977 per file: i = 0 gives 1000 and i = 2 gives 2954, so the size order
            // is the order of creation.
            out.push_back(fileEntry(path, size_t(1000 + 977 * i)));
        }
        return out;
    }

    // What the list's rows for the first model rows show, in model order: (name, ticked). Each
    // must stand below the one before.
    static std::vector<std::pair<QString, bool>> shownRows(QQuickItem* list) {
        std::vector<std::pair<QString, bool>> out;
        // Starting far above any row lets the first row pass the check below.
        double lastY = -1e9;
        // Only the first 8 model rows are looked at; the loop stops at the first row that is not
        // created or not shown.
        for (int index = 0; index < 8; ++index) {
            QQuickItem* row = nullptr;
            // itemAtIndex gives null for a model row that has no delegate.
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row),
                                      Q_ARG(int, index));
            if (row == nullptr || !ui::effectivelyVisible(row)) {
                break;
            }
            EXPECT_GT(ui::sceneRect(row).y(), lastY) << index;
            lastY = ui::sceneRect(row).y();
            QQuickItem* name = ui::findItem(row, QStringLiteral("entryName"));
            out.emplace_back(name ? name->property("text").toString() : QString(),
                             row->property("ticked").toBool());
        }
        return out;
    }
    // What the model says those rows hold.
    static std::vector<std::pair<QString, bool>> modelRows(ScanEntriesModel& model, int from,
                                                           size_t count) {
        std::vector<std::pair<QString, bool>> out;
        for (int row = from; out.size() < count && row < model.rowCount(); ++row) {
            const QModelIndex at = model.index(row);
            out.emplace_back(model.data(at, ScanEntriesModel::NameRole).toString(),
                             model.data(at, ScanEntriesModel::TickedRole).toBool());
        }
        return out;
    }

    ScanWorld world;
};

// 250 files in batches of 100 arrive as three batches of 100, 100 and 50.
TEST_F(ScanPageTest, DesktopAt1280ScansOnOpenAndMergesBatchesIntoTheList) {
    auto found = someFiles(250);
    // The first of them is already in the library.
    ASSERT_EQ(awaitTask(world.library->importScanned({found[0]}, world.source, {})).imported, 1);
    // The hold keeps the scripted scan from ending until it is opened, so the count below is read
    // while the page still scans.
    auto hold = std::make_shared<Hold>();
    // The folder error comes first, so the later batches only add entries.
    auto batches = batchesOf(found, 100);
    batches.front().errors = {"无法读取文件夹：/media/locked"};
    world.source->scripts.push_back({std::move(batches), hold, {}});
    ui::UiWindow window({1280, 720});
    ASSERT_TRUE(load(window)) << window.lastErrors();
    window.grab();
    auto* page = controller(window);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitFor([&] { return page->entries()->count() == 250; }));
    // The scripted source recorded exactly one permission request, and it was granted.
    EXPECT_EQ(world.source->permissions, std::vector<bool>{true});
    EXPECT_TRUE(page->scanning());
    // The count shown follows the batches that only add entries, during the scan.
    EXPECT_EQ(text(window, "scanCount"), u("250 项"));
    EXPECT_EQ(text(window, "scanButton").isEmpty(), true); // a button: its label is a property
    EXPECT_EQ(item(window, QStringLiteral("scanButton"))->property("label").toString(),
              u("停止扫描"));
    // Letting the scan end switches the button label from the stop text to the rescan text.
    hold->open();
    ASSERT_TRUE(waitFor([&] { return !page->scanning(); }));
    window.grab();
    auto* list = qobject_cast<QQuickItem*>(item(window, QStringLiteral("scanList")));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->property("count").toInt(), 250);
    EXPECT_EQ(text(window, "scanCount"), u("250 项"));
    EXPECT_EQ(item(window, QStringLiteral("scanButton"))->property("label").toString(),
              u("重新扫描"));

    // Tick a few, preview one, then look.
    page->selectVisible(false);
    page->setTicked(QString::fromStdString(found[5].key), false);
    awaitTask(page->playPreviewTask(found[1]));
    ASSERT_TRUE(waitFor([&] { return page->previewState() == 3; }));
    // Position 12000 and length 185000 in milliseconds read as 0:12 and 3:05 in the strip's
    // status.
    world.port->publish({preview::PreviewState::playing, 12000, 185000, std::nullopt});
    window.grab();
    EXPECT_TRUE(ui::effectivelyVisible(item(window, QStringLiteral("scan-preview-strip"))));
    EXPECT_EQ(text(window, "scan-preview-status"), u("0:12 / 3:05"));
    EXPECT_TRUE(ui::effectivelyVisible(item(window, QStringLiteral("scan-preview-seek"))));
    // Only the first 8 characters are compared, the count prefix of the chosen text.
    EXPECT_EQ(footerItem(window, "chosenText")->property("text").toString().left(8),
              u("已选 248 项"));
    EXPECT_TRUE(ui::effectivelyVisible(item(window, QStringLiteral("scanFooter"))));
    // Folder text is plain text everywhere.
    expectPlain(window);
    window.saveScreenshot("scan-desktop-1280x720");

    // New orders and searches refill the rows drawn (the list reuses them): what is drawn is
    // what the model holds, ticks included.
    for (const char* order : {"size", "recent", "name"}) {
        page->setSort(u(order));
        window.grab();
        const auto shown = shownRows(list);
        ASSERT_GE(shown.size(), 3u) << order;
        // Rows are compared field by field, ticks included, so a reused delegate that kept an old
        // name or tick fails here.
        EXPECT_EQ(shown, modelRows(*page->entries(), 0, shown.size())) << order;
    }
    page->setQuery(u("live"));
    window.grab();
    const auto searched = shownRows(list);
    ASSERT_GE(searched.size(), 3u);
    EXPECT_EQ(searched, modelRows(*page->entries(), 0, searched.size()));
    // Clearing the search brings back all rows before the next step narrows them again.
    page->setQuery(QString());

    // The imported entry reads "已加入" and cannot be ticked.
    page->setSort(u("size"));
    // Searching by the imported file's exact name brings its row into view, so its delegate exists
    // to be found.
    page->setQuery(QString::fromStdString(found[0].name));
    window.grab();
    // Row and tick objects are named after the entry key, so the lookups find this entry and no
    // other.
    QQuickItem* row = item(window, u("entry-") + QString::fromStdString(found[0].key));
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->property("imported").toBool());
    EXPECT_FALSE(item(window, u("tick-") + QString::fromStdString(found[0].key))->isEnabled());
    const QString detail =
        ui::findItem(row, QStringLiteral("entryDetail"))->property("text").toString();
    EXPECT_TRUE(detail.endsWith(u(" · 已加入"))) << detail.toStdString();
}

// 30 files fit in one batch of 100, so the scan ends after a single batch.
TEST_F(ScanPageTest, MobileAt400IsCompactInOneListAndPlain) {
    auto found = someFiles(30);
    world.source->scripts.push_back({batchesOf(found, 100), {}, {}});
    ui::UiWindow window({400, 800});
    ASSERT_TRUE(load(window)) << window.lastErrors();
    window.grab();
    auto* page = controller(window);
    ASSERT_TRUE(waitFor([&] { return page->entries()->count() == 30 && !page->scanning(); }));
    page->selectVisible(false);
    awaitTask(page->playPreviewTask(found[0]));
    ASSERT_TRUE(waitFor([&] { return page->previewState() == 3; }));
    window.grab();
    EXPECT_TRUE(item(window, QStringLiteral("scanPage"))->property("mobile").toBool());
    // The add button takes the footer's width below 480.
    const QRectF add = ui::sceneRect(footerItem(window, "addButton"));
    const QRectF footer = ui::sceneRect(item(window, QStringLiteral("scanFooter")));
    // Within 1 pixel, the add button spans the whole footer.
    EXPECT_NEAR(add.width(), footer.width(), 1.0);
    expectPlain(window);
    window.saveScreenshot("scan-mobile-400x800");

    // Below 400 of height the footer ends the list and the strip loses its slider.
    window.resize({400, 380});
    window.grab();
    EXPECT_FALSE(ui::effectivelyVisible(item(window, QStringLiteral("scanFooter"))));
    EXPECT_FALSE(ui::effectivelyVisible(item(window, QStringLiteral("scan-preview-seek"))));
    EXPECT_TRUE(ui::effectivelyVisible(item(window, QStringLiteral("scan-preview-toggle"))));
    expectPlain(window);
    window.saveScreenshot("scan-compact-400x380");
}

// Three files are enough to tick and import; the copy hold keeps the import running while back is
// pressed.
TEST_F(ScanPageTest, BackDuringAnImportAsksOnceAndTheHostPopsOnce) {
    auto found = someFiles(3);
    world.source->scripts.push_back({batchesOf(found, 100), {}, {}});
    ui::UiWindow window({1280, 720});
    ASSERT_TRUE(load(window)) << window.lastErrors();
    window.grab();
    auto* page = controller(window);
    ASSERT_TRUE(waitFor([&] { return page->entries()->count() == 3 && !page->scanning(); }));
    page->selectVisible(false);
    // Set before the click, so the import's copy blocks and importing stays true until the hold is
    // opened.
    world.source->copyHold = std::make_shared<Hold>();
    QQuickItem* addButton = footerItem(window, "addButton");
    ASSERT_TRUE(addButton->isEnabled());
    click(window, addButton);
    // On a timeout the message carries the page's error and result texts.
    ASSERT_TRUE(waitFor([&] { return page->importing(); }))
        << page->errorText().toStdString() << "|" << page->resultText().toStdString();
    window.grab();
    EXPECT_FALSE(item(window, QStringLiteral("pickFilesButton"))->isEnabled());
    EXPECT_TRUE(ui::effectivelyVisible(footerItem(window, "stopImportButton")));

    click(window, item(window, QStringLiteral("scanBackButton")));
    EXPECT_TRUE(ui::effectivelyVisible(item(window, QStringLiteral("closeDialog"))));
    // Back again with the question open (the system's back, then the key).
    QTest::keyClick(&window.view(), Qt::Key_Escape);
    window.grab();
    EXPECT_EQ(ui::findItems(window.root(), QStringLiteral("closeDialog")).size(), 1u);
    expectPlain(window);
    click(window, item(window, QStringLiteral("continueImportButton")));
    // Continuing closes the question and leaves the import running.
    EXPECT_FALSE(page->confirmingClose());
    EXPECT_TRUE(page->importing());

    click(window, item(window, QStringLiteral("scanBackButton")));
    click(window, item(window, QStringLiteral("stopAndReturnButton")));
    // The copy is released only after stopping was chosen, so the stop happens while the import is
    // still in flight.
    world.source->copyHold->open();
    ASSERT_TRUE(waitFor([&] { return window.root()->property("results").toList().size() == 1; }));
    // Spinning a while longer gives a second finished signal time to arrive, so a duplicate pop
    // would raise the count to 2.
    quorel::test::spinFor(30);
    const QVariantList results = window.root()->property("results").toList();
    ASSERT_EQ(results.size(), 1);
    // Stopping and returning finishes with an empty result, and the library ends with no import
    // running.
    EXPECT_EQ(results[0].toString(), QString());
    EXPECT_FALSE(world.library->importing());
}

TEST_F(ScanPageTest, PickFilesLeavesWithManualAndPreviewsAreOffInAGroup) {
    auto found = someFiles(4);
    world.source->scripts.push_back({batchesOf(found, 100), {}, {}});
    ui::UiWindow window({1280, 720});
    ASSERT_TRUE(load(window)) << window.lastErrors();
    window.grab();
    auto* page = controller(window);
    ASSERT_TRUE(waitFor([&] { return page->entries()->count() == 4 && !page->scanning(); }));
    // In a group: the host's permission turns off while the page is open.
    window.root()->setProperty("previewAllowed", false);
    window.grab();
    QQuickItem* previewButton = item(window, u("preview-") + QString::fromStdString(found[0].key));
    ASSERT_NE(previewButton, nullptr);
    EXPECT_FALSE(previewButton->isEnabled());
    EXPECT_EQ(previewButton->property("tooltip").toString(), u("退出组队后可试听"));
    // With previews not allowed, opening files externally is also off.
    EXPECT_FALSE(page->canOpenExternally());
    window.root()->setProperty("previewAllowed", true);
    window.grab();
    EXPECT_TRUE(previewButton->isEnabled());
    EXPECT_EQ(previewButton->property("tooltip").toString(), u("试听"));

    click(window, item(window, QStringLiteral("pickFilesButton")));
    ASSERT_TRUE(waitFor([&] { return window.root()->property("results").toList().size() == 1; }));
    // Picking files ends the page with the result manual, which the host records.
    EXPECT_EQ(window.root()->property("results").toList()[0].toString(), u("manual"));
}

TEST_F(ScanPageTest, TheFileMenuAndTheStripsOfferActOnTheirOwnEntry) {
    auto found = someFiles(3);
    world.source->scripts.push_back({batchesOf(found, 100), {}, {}});
    ui::UiWindow window({1280, 720});
    ASSERT_TRUE(load(window)) << window.lastErrors();
    window.grab();
    auto* page = controller(window);
    ASSERT_TRUE(waitFor([&] { return page->entries()->count() == 3 && !page->scanning(); }));
    // Opens the file menu of the second entry, so the action must name that entry rather than the
    // first.
    click(window, item(window, u("source-actions-") + QString::fromStdString(found[1].key)));
    QQuickItem* reveal = item(window, QStringLiteral("menuOption-reveal"));
    ASSERT_NE(reveal, nullptr);
    EXPECT_TRUE(ui::effectivelyVisible(reveal));
    expectPlain(window);
    click(window, reveal);
    // world.actions is checked before use, since it may be null until a file action has been asked
    // for.
    ASSERT_TRUE(waitFor([&] { return world.actions && world.actions->calls.size() == 1; }));
    EXPECT_EQ(world.actions->calls[0], "reveal " + found[1].name);

    // A preview that fails (the file changed since the scan) offers to open the file in the
    // strip; the offer opens that file.
    std::ofstream(found[0].locator, std::ios::app) << "changed";
    click(window, item(window, u("preview-") + QString::fromStdString(found[0].key)));
    ASSERT_TRUE(
        waitFor([&] { return page->previewState() == int(preview::PreviewState::failed); }));
    window.grab();
    QQuickItem* open = item(window, QStringLiteral("scan-preview-open"));
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(ui::effectivelyVisible(open));
    expectPlain(window);
    click(window, open);
    ASSERT_TRUE(waitFor([&] { return world.actions->calls.size() == 2; }));
    // The strip's open offer acts on the entry whose preview failed, found[0], not the one the
    // menu used.
    EXPECT_EQ(world.actions->calls[1], "open " + found[0].name);
}

// The file menu of the lowest row, the sort menu and the "加入分组" list all stay inside the
// window at both sizes; a menu without room below opens upward.
TEST_F(ScanPageTest, MenusAndListsStayInsideTheWindow) {
    // Three groups give the group list enough entries to need room.
    for (int g = 0; g < 3; ++g) {
        world.library->createGroup("分组 " + std::to_string(g));
    }
    auto found = someFiles(40);
    for (const QSize size : {QSize(1280, 720), QSize(420, 820)}) {
        SCOPED_TRACE(size.width());
        // Each window's page runs its own scan, so each size needs its own script.
        world.source->scripts.push_back({batchesOf(found, 100), {}, {}});
        ui::UiWindow window(size);
        ASSERT_TRUE(load(window)) << window.lastErrors();
        window.grab();
        auto* page = controller(window);
        ASSERT_TRUE(waitFor([&] { return page->entries()->count() == 40 && !page->scanning(); }));
        const QRectF windowBox(QPointF(0, 0), QSizeF(window.view().size()));
        // Expects exactly one open popup, checks that it lies within the window, then closes it
        // through its parent and waits until no popup is open, so the next check starts clean.
        const auto expectInside = [&](const char* what) {
            window.grab(400);
            const auto popups = ui::openPopupItems(window.root());
            ASSERT_EQ(popups.size(), 1u) << what;
            EXPECT_TRUE(ui::containsRect(windowBox, ui::sceneRect(popups.front())))
                << what << ": " << ui::describe(ui::sceneRect(popups.front()));
            window.saveScreenshot(std::string(what) + "-" + std::to_string(size.width()));
            QMetaObject::invokeMethod(popups.front()->parent(), "close");
            waitFor([&] {
                window.grab(0);
                return ui::openPopupItems(window.root()).empty();
            });
        };

        // The lowest row wholly shown in the list.
        QQuickItem* list = item(window, QStringLiteral("scanList"));
        ASSERT_NE(list, nullptr);
        const QRectF listBox = ui::sceneRect(list);
        QQuickItem* lowest = nullptr;
        // Keeps the visible action button that lies wholly within the list and has the greatest
        // top, that is, the lowest row fully shown.
        for (const auto& entry : found) {
            for (QQuickItem* button : ui::findItems(list, QStringLiteral("source-actions-") +
                                                              QString::fromStdString(entry.key))) {
                const QRectF box = ui::sceneRect(button);
                if (ui::effectivelyVisible(button) && ui::containsRect(listBox, box) &&
                    (lowest == nullptr || box.top() > ui::sceneRect(lowest).top())) {
                    lowest = button;
                }
            }
        }
        ASSERT_NE(lowest, nullptr);
        click(window, lowest);
        expectInside("lowest-file-menu");

        click(window, item(window, QStringLiteral("scanSortButton")));
        expectInside("sort-menu");

        QQuickItem* choice = nullptr;
        // The last visible group choice found is the one used.
        for (QQuickItem* c : ui::findItems(window.root(), QStringLiteral("groupChoice"))) {
            if (ui::effectivelyVisible(c)) {
                choice = c;
            }
        }
        ASSERT_NE(choice, nullptr);
        click(window, choice);
        ASSERT_TRUE(waitFor([&] {
            window.grab(0);
            return !ui::openPopupItems(window.root()).empty();
        }));
        QQuickItem* menu = ui::openPopupItems(window.root()).front();
        // The 0.5 allowance takes up rounding; the list's bottom must not pass the choice's top.
        EXPECT_LE(ui::sceneRect(menu).bottom(), ui::sceneRect(choice).top() + 0.5)
            << "no room below the footer's choice: the list opens upward";
        expectInside("group-list");
    }
}

// "添加文件夹" shows Qt's own folder dialog in the window, in the folder the platform gives; the
// folder chosen in it joins the scan.
TEST_F(ScanPageTest, QtsFolderDialogOpensInTheStartFolderAndTheChosenFolderJoinsTheScan) {
    const fs::path music = world.media() / "Music";
    const fs::path other = world.media() / "other";
    fs::create_directories(music);
    fs::create_directories(other);
    ui::UiWindow window({1280, 720});
    window.engine().addImportPath(QStringLiteral("qrc:/qt/qml"));
    ScanPageInputs inputs = world.inputs();
    // The platform's start folder is scripted to the music folder, which the dialog must open in.
    inputs.pickerFolder = [folder = QString::fromStdString(
                               music.string())]() -> QCoro::Task<QString> { co_return folder; };
    ScanPageInputsHolder::of(window.engine()).set(std::move(inputs));
    ASSERT_TRUE(window.loadQml(kHost)) << window.lastErrors();
    ScanPageController* page = controller(window);
    ASSERT_NE(page, nullptr);
    // Waits for the scan that opening the page starts, so the folder's scan is the second.
    ASSERT_TRUE(waitFor([&] { return world.source->scans == 1 && !page->scanning(); }));

    click(window, item(window, QStringLiteral("addFolderButton")));
    QObject* picker = window.root()->findChild<QObject*>(QStringLiteral("folderPicker"));
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(waitFor([&] { return picker->property("visible").toBool(); }));
    EXPECT_EQ(picker->property("currentFolder").toUrl(),
              QUrl::fromLocalFile(QString::fromStdString(music.string())));

    // The path typed from the music folder to the folder above it, where the other folder is
    // picked, then the dialog's accept button.
    window.grab();
    // Ctrl+L and End put the cursor at the end of the dialog's path field before typing.
    QTest::keyClick(&window.view(), Qt::Key_L, Qt::ControlModifier);
    QTest::keyClick(&window.view(), Qt::Key_End);
    for (const QChar c : QStringLiteral("/..")) {
        // These characters are sent as text with an unknown key, since the typed text is what the
        // field takes.
        QTest::sendKeyEvent(QTest::Click, &window.view(), Qt::Key_unknown, QString(c),
                            Qt::NoModifier);
    }
    QTest::keyClick(&window.view(), Qt::Key_Return);
    // Going to the parent of the music folder lands in the media folder, where the other folder is
    // listed.
    ASSERT_TRUE(waitFor([&] {
        return QDir(picker->property("currentFolder").toUrl().toLocalFile()) ==
               QDir(QString::fromStdString(world.media().string()));
    }));
    // The dialog's own controls, found by what they show.
    const std::function<QQuickItem*(QQuickItem*, const char*, const QString&)> find =
        [&](QQuickItem* under, const char* property, const QString& value) -> QQuickItem* {
        for (QQuickItem* child : under->childItems()) {
            if (child->inherits("QQuickAbstractButton") && child->isEnabled() &&
                ui::effectivelyVisible(child) && child->property(property).toString() == value) {
                return child;
            }
            if (QQuickItem* found = find(child, property, value)) {
                return found;
            }
        }
        return nullptr;
    };
    const auto shownControl = [&](const char* property, const QString& value) {
        window.grab();
        return find(window.view().contentItem(), property, value);
    };
    QQuickItem* row = nullptr;
    // The match is stored in row from inside the wait, so the loop ends as soon as the row is
    // drawn.
    ASSERT_TRUE(waitFor([&] { return (row = shownControl("fileName", u("other"))) != nullptr; }));
    click(window, row);
    QQuickItem* accept = nullptr;
    // Qt's own buttons in the interface's language.
    ASSERT_TRUE(waitFor([&] { return (accept = shownControl("text", u("打开"))) != nullptr; }));
    EXPECT_NE(shownControl("text", u("取消")), nullptr);
    click(window, accept);
    // Accepting starts a second scan. The source records extra folders once per scan, and the last
    // entry holds only the chosen folder.
    ASSERT_TRUE(waitFor([&] { return world.source->scans == 2; }));
    ASSERT_EQ(world.source->extra.size(), 2u);
    ASSERT_EQ(world.source->extra.back().size(), 1u);
    EXPECT_EQ(QDir(QString::fromStdString(world.source->extra.back().front())),
              QDir(QString::fromStdString(other.string())));
}

// A folder dialog that cannot be shown (here: no window to show it in) sets the page's error
// notice, as a failed dialog does.
TEST_F(ScanPageTest, AFolderDialogThatCannotOpenSetsTheErrorNotice) {
    // A bare engine and component give the page no window, so the folder dialog has nowhere to
    // show.
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    ScanPageInputsHolder::of(engine).set(world.inputs());
    QQmlComponent component(&engine);
    // The base URL lets the host's imports resolve as they do when loaded through a window.
    component.setData(kHost, QUrl(QStringLiteral("qrc:/")));
    std::unique_ptr<QObject> root(component.create());
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    QQuickItem* shown = ui::findItem(qobject_cast<QQuickItem*>(root.get()), u("scanPage"));
    ASSERT_NE(shown, nullptr);
    auto* page = shown->property("controller").value<ScanPageController*>();
    ASSERT_NE(page, nullptr);
    awaitTask(page->pickFolderTask());
    EXPECT_TRUE(waitFor([&] { return !page->errorText().isEmpty(); }));
    EXPECT_EQ(page->errorText(), u("无法完成操作，请检查文件权限或剩余空间后重试。"));
    // No folder joins a scan: either no extra folders were recorded, or the last record is empty.
    EXPECT_TRUE(world.source->extra.empty() || world.source->extra.back().empty());
}

} // namespace
} // namespace quorel::features::library::test
