// Where the pickers open, and whether Qt's own pickers can be built: with every QML module the
// dialogs import, and with the folder model they are built on missing from the import path.

#include <QDir>
#include <QLibraryInfo>
#include <QQmlEngine>
#include <gtest/gtest.h>

#include <filesystem>

#include "app/application_look.h"
#include "app/components/picker_support.h"
#include "features/library/picker_folder.h"
#include "test_support.h"

namespace quorel::features::library::test {
namespace {

namespace fs = std::filesystem;

// The start folder is the first listed path that is an existing directory. Missing paths and plain
// files are skipped, and the home value is returned when none qualifies, including for an empty
// list.
TEST(PickerStartFolder, TheFirstListedFolderThatExistsElseHome) {
    quorel::test::TempDir dir;
    const fs::path music = dir.path() / "Music";
    const fs::path videos = dir.path() / "Videos";
    fs::create_directories(music);
    fs::create_directories(videos);
    const std::string file = dir.file("Downloads");
    quorel::test::writeBytes(file, {'x'});
    const std::string missing = dir.file("Missing");
    const QString home = QStringLiteral("/home/someone");
    struct Row {
        const char* what;
        std::vector<std::string> folders;
        QString expected;
    };
    const Row rows[] = {
        {"music first", {music.string(), videos.string()}, QString::fromStdString(music.string())},
        {"a missing music folder is passed over",
         {missing, videos.string()},
         QString::fromStdString(videos.string())},
        {"a file is no folder", {file, videos.string()}, QString::fromStdString(videos.string())},
        {"none exists", {missing, file}, home},
        {"no list", {}, home},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(pickerStartFolder(row.folders, home).toStdString(), row.expected.toStdString())
            << row.what;
    }
}

// A tree of links to the installed QML modules, without Qt.labs.folderlistmodel.
void linkModulesExcept(const fs::path& from, const fs::path& to, const fs::path& left) {
    // Mirrors the tree with directory symlinks. It recurses only into real folders that contain
    // left, and skips left itself, so everything else still resolves to the installed modules.
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from)) {
        const fs::path target = to / entry.path().filename();
        if (entry.path() == left) {
            continue;
        }
        // A prefix test. The trailing "/" means ".../Qt" matches ".../Qt/labs/folderlistmodel",
        // while a sibling such as ".../Qtx" does not.
        if (left.string().rfind(entry.path().string() + "/", 0) == 0) {
            linkModulesExcept(entry.path(), target, left);
        } else {
            fs::create_directory_symlink(entry.path(), target);
        }
    }
}

TEST(PickerSupport, BothPickersCanBeBuiltWithTheInstalledModules) {
    // The look and style selector are installed just as the application does, so the pickers are
    // built under the same style.
    app::installApplicationLook();
    QQmlEngine engine;
    app::installStyleSelector(engine);
    EXPECT_TRUE(app::pickerCanOpen(engine, app::PickerKind::files));
    EXPECT_TRUE(app::pickerCanOpen(engine, app::PickerKind::folder));
}

TEST(PickerSupport, WithoutTheFolderModelNeitherPickerIsOpened) {
    const fs::path installed = QLibraryInfo::path(QLibraryInfo::QmlImportsPath).toStdString();
    const fs::path folderModel = installed / "Qt/labs/folderlistmodel";
    // The test only makes sense where the folder model is actually installed, so it stops
    // otherwise.
    ASSERT_TRUE(fs::is_directory(folderModel));
    quorel::test::TempDir dir;
    const fs::path modules = dir.path() / "qml";
    linkModulesExcept(installed, modules, folderModel);
    // Checks that the dialogs module is still reachable, so a failure below comes from the missing
    // folder model alone.
    ASSERT_TRUE(fs::exists(modules / "QtQuick/Dialogs"));
    ASSERT_FALSE(fs::exists(modules / "Qt/labs/folderlistmodel"));

    app::installApplicationLook();
    QQmlEngine engine;
    app::installStyleSelector(engine);
    // Replaces the import path list rather than adding to it, so the engine sees only the linked
    // tree.
    engine.setImportPathList({QString::fromStdString(modules.string())});
    EXPECT_FALSE(app::pickerCanOpen(engine, app::PickerKind::files));
    EXPECT_FALSE(app::pickerCanOpen(engine, app::PickerKind::folder));
}

} // namespace
} // namespace quorel::features::library::test
