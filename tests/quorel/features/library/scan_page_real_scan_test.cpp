// A real scan from the page: a generated tree of 10,000 tiny media files in a temporary home
// folder, walked by the system scan over the real platform plug-in, then 100 of them imported
// into a group of the real library, which the library page then shows.

#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "app/application_look.h"
#include "data/media_category.h"
#include "features/library/library_inputs.h"
#include "features/library/library_items_model.h"
#include "features/library/library_presenter.h"
#include "media_scan_channel.h"
#include "plugin_harness.h"
#include "scan_test_support.h"
#include "ui_probes.h"
#include "ui_window.h"

namespace quorel::features::library::test {
namespace {

namespace ui = quorel::test::ui;

const QByteArray kHost = R"(
import QtQuick
import Quorel.App

Rectangle {
    id: host
    color: Theme.colors.surface
    ScanPage { anchors.fill: parent }
    TransientMessageHost {}
}
)";

const QByteArray kLibraryHost = R"(
import QtQuick
import Quorel.App

Rectangle {
    color: Theme.colors.surface
    LibraryPage { anchors.fill: parent }
    TransientMessageHost {}
}
)";

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr int kFolders = 100;
constexpr int kPerFolder = 100;

TEST(ScanPageRealScan, TenThousandFilesFromTheScanButtonThenAHundredIntoAGroup) {
    app::installApplicationLook();
    ScanWorld world;
    quorel::test::TempDir home;
    // 100 folders of 100 media files of a few bytes each, every file with content of its own;
    // beside them what the scan must not take: text files, a hidden folder, a build folder and
    // an empty media file.
    const fs::path music = home.path() / "Music";
    const char* kinds[] = {".mp3", ".flac", ".mkv", ".wav", ".MP4"};
    std::set<std::string> expected;
    for (int f = 0; f < kFolders; ++f) {
        const fs::path folder =
            music / (f == 42 ? std::string("精选") : "album " + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < kPerFolder; ++i) {
            const fs::path file = folder / ("track " + std::to_string(i) + kinds[i % 5]);
            std::ofstream(file, std::ios::binary) << f << ':' << i;
            expected.insert(file.string());
        }
        std::ofstream(folder / "notes.txt") << "not media";
    }
    fs::create_directories(music / ".cache");
    std::ofstream(music / ".cache" / "hidden.mp3") << "hidden";
    fs::create_directories(music / "Build");
    std::ofstream(music / "Build" / "built.mp3") << "built";
    std::ofstream(music / "empty.mp3");

    ScopedEnv homeEnv("HOME", home.path().string());
    ScopedEnv configEnv("XDG_CONFIG_HOME", (home.path() / ".config").string());
    quorel::test::PluginHarness harness;
    quorel::MediaScanChannel channel(harness.engine.appMessenger());
    ScanPageInputs inputs = world.inputs();
    inputs.makeSource = [&channel] { return std::make_shared<SystemScanPageSource>(channel); };
    inputs.makeActions = [&channel] { return std::make_unique<SystemScanSourceActions>(channel); };
    const auto group = world.library->createGroup("本机精选");

    ui::UiWindow window({1280, 720});
    window.engine().addImportPath(QStringLiteral("qrc:/qt/qml"));
    ScanPageInputsHolder::of(window.engine()).set(inputs);
    ASSERT_TRUE(window.loadQml(kHost)) << window.lastErrors();
    window.grab();
    QQuickItem* pageItem = ui::findItem(window.root(), QStringLiteral("scanPage"));
    ASSERT_NE(pageItem, nullptr);
    auto* page = pageItem->property("controller").value<ScanPageController*>();
    ASSERT_NE(page, nullptr);
    // The first scan starts with the first frame; wait for it, then scan again by the button.
    ASSERT_TRUE(waitFor([&] { return !page->scanning() && page->count() > 0; }, 120000));
    QQuickItem* scanButton = ui::findItem(window.root(), QStringLiteral("scanButton"));
    ASSERT_NE(scanButton, nullptr);
    window.grab();
    QTest::mouseClick(&window.view(), Qt::LeftButton, {},
                      ui::sceneRect(scanButton).center().toPoint());
    EXPECT_TRUE(page->scanning());
    EXPECT_EQ(page->count(), 0); // the rescan clears the list at once
    ASSERT_TRUE(waitFor([&] { return !page->scanning(); }, 120000));
    window.grab();

    // The rows are what is on disk: every media file once, nothing else.
    EXPECT_EQ(page->errorText(), QString());
    EXPECT_TRUE(page->folderErrors().isEmpty());
    ASSERT_EQ(page->count(), int(expected.size()));
    std::set<std::string> listed;
    for (const auto& entry : page->entries()->visibleEntries()) {
        listed.insert(entry.locator);
    }
    EXPECT_EQ(listed, expected);
    QQuickItem* list = ui::findItem(window.root(), QStringLiteral("scanList"));
    EXPECT_EQ(list->property("count").toInt(), int(expected.size()));
    EXPECT_EQ(page->countText(), u("10000 项"));

    // Select every visible entry of one folder and add them into the group.
    page->setQuery(u("精选"));
    window.grab();
    ASSERT_EQ(page->entries()->rowCount(), kPerFolder);
    QQuickItem* selectAll = ui::findItem(window.root(), QStringLiteral("selectVisibleButton"));
    QTest::mouseClick(&window.view(), Qt::LeftButton, {},
                      ui::sceneRect(selectAll).center().toPoint());
    EXPECT_EQ(page->chosenCount(), kPerFolder);
    page->chooseGroup(QString::fromStdString(group.id));
    window.grab();
    QQuickItem* footer = ui::findItem(window.root(), QStringLiteral("scanFooter"));
    QQuickItem* add = ui::findItem(footer, QStringLiteral("addButton"));
    ASSERT_TRUE(add->isEnabled());
    QTest::mouseClick(&window.view(), Qt::LeftButton, {}, ui::sceneRect(add).center().toPoint());
    ASSERT_TRUE(waitFor([&] { return page->importing(); }));
    ASSERT_TRUE(waitFor([&] { return !page->importing(); }, 120000));
    window.grab();

    EXPECT_EQ(page->resultText(), u("已加入 100 项"));
    EXPECT_EQ(page->errorText(), QString());
    EXPECT_EQ(page->chosenText(), u("已选 0 项 · 0 B"));
    const auto members = world.library->itemsInGroup(group.id);
    ASSERT_EQ(members.size(), size_t(kPerFolder));
    EXPECT_EQ(world.library->items().size(), size_t(kPerFolder));
    // Each stored original holds the bytes of the file it came from, and its row reads imported.
    std::set<std::string> sources;
    for (const auto& entry : page->entries()->visibleEntries()) {
        EXPECT_TRUE(page->entries()->imported(QString::fromStdString(entry.key))) << entry.name;
        sources.insert(contentOf(entry.locator));
    }
    std::set<std::string> stored;
    for (const auto& item : members) {
        ASSERT_TRUE(fs::exists(item.originalPath)) << item.originalPath;
        stored.insert(contentOf(item.originalPath));
    }
    EXPECT_EQ(stored, sources);
    page->setQuery(QString());
    int imported = 0;
    for (const auto& entry : page->entries()->visibleEntries()) {
        imported += page->entries()->imported(QString::fromStdString(entry.key)) ? 1 : 0;
    }
    EXPECT_EQ(imported, kPerFolder);
    EXPECT_TRUE(fs::is_empty(world.repository->temporary()));
    window.saveScreenshot("scan-real-10000");

    // The library page over the same library shows the group with one row per file of that
    // folder on disk, by title.
    std::set<QString> onDisk;
    for (const auto& file : fs::directory_iterator(music / "精选")) {
        if (data::mediaCategory(file.path().string())) {
            onDisk.insert(QString::fromStdString(file.path().stem().string()));
        }
    }
    ASSERT_EQ(onDisk.size(), size_t(kPerFolder));
    ui::UiWindow libraryWindow({1280, 720});
    libraryWindow.engine().addImportPath(QStringLiteral("qrc:/qt/qml"));
    LibraryPageInputs libraryInputs;
    libraryInputs.library = world.library.get();
    libraryInputs.preview = world.preview.get();
    LibraryInputsHolder::of(libraryWindow.engine()).set(libraryInputs);
    ASSERT_TRUE(libraryWindow.loadQml(kLibraryHost)) << libraryWindow.lastErrors();
    libraryWindow.grab();
    QQuickItem* libraryPage = ui::findItem(libraryWindow.root(), QStringLiteral("libraryPage"));
    ASSERT_NE(libraryPage, nullptr);
    auto* presenter = libraryPage->property("presenter").value<LibraryPresenter*>();
    ASSERT_NE(presenter, nullptr);
    presenter->chooseGroup(QString::fromStdString(group.id));
    libraryWindow.grab();
    LibraryItemsModel* rows = presenter->rows();
    std::set<QString> shown;
    for (int row = 0; row < rows->rowCount(); ++row) {
        shown.insert(rows->data(rows->index(row), LibraryItemsModel::TitleRole).toString());
    }
    EXPECT_EQ(rows->rowCount(), kPerFolder);
    EXPECT_EQ(shown, onDisk);
}

} // namespace
} // namespace quorel::features::library::test
