// The scan page's controller over a scripted scan source and shell actions, the real library
// (repository in a temporary folder) and the shared preview over a scripted port.

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "data/library_errors.h"
#include "features/library/scan_formats.h"
#include "platform_channel_error.h"
#include "scan_test_support.h"

namespace quorel::features::library::test {
namespace {

using data::MediaScanEntry;

std::vector<std::string> names(const ScanEntriesModel& model) {
    std::vector<std::string> out;
    for (const auto& entry : model.visibleEntries()) {
        out.push_back(entry.name);
    }
    return out;
}

class ScanPageControllerTest : public ::testing::Test {
protected:
    // Runs one scan that finds `entries` (in batches of 100) and waits for its end.
    void scanFinding(ScanPageController& page, const std::vector<MediaScanEntry>& entries,
                     std::vector<std::string> errors = {}) {
        world.source->scripts.push_back({batchesOf(entries, 100, std::move(errors)), {}, {}});
        awaitTask(page.scanTask());
    }
    // Files in the media folder, imported into nothing yet.
    std::vector<MediaScanEntry> files(const std::vector<std::string>& relative, size_t bytes = 16) {
        std::vector<MediaScanEntry> out;
        for (const auto& name : relative) {
            out.push_back(fileEntry(world.media() / name, bytes));
        }
        return out;
    }

    ScanWorld world;
};

TEST_F(ScanPageControllerTest, TheVisibleListFollowsCategorySearchAndOrderWithTiesByKey) {
    auto page = world.page();
    // Names, folders, sizes and times chosen so every order differs; b.mp3 and B.flac tie on the
    // lower-cased name only by key, c.wav and a.mkv tie on size, d.mp4 and a.mkv on time.
    scanFinding(*page,
                {listedEntry("/m/Rock/b.mp3", 300, 5000), listedEntry("/m/Jazz/B.flac", 100, 4000),
                 listedEntry("/m/Films/a.mkv", 200, 9000),
                 listedEntry("/m/rock live/c.wav", 200, 1000),
                 listedEntry("/m/Films/d.mp4", 50, 9000)});
    struct Case {
        const char* category;
        const char* query;
        const char* sort;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"all", "", "name", {"a.mkv", "B.flac", "b.mp3", "c.wav", "d.mp4"}},
        {"all", "", "size", {"b.mp3", "a.mkv", "c.wav", "B.flac", "d.mp4"}},
        {"all", "", "recent", {"a.mkv", "d.mp4", "b.mp3", "B.flac", "c.wav"}},
        {"audio", "", "name", {"B.flac", "b.mp3", "c.wav"}},
        {"video", "", "size", {"a.mkv", "d.mp4"}},
        // By folder, trimmed and in any case.
        {"all", "  ROCK ", "name", {"b.mp3", "c.wav"}},
        // By name.
        {"all", "b.", "recent", {"b.mp3", "B.flac"}},
        {"video", "rock", "name", {}},
        {"all", "nothing like it", "name", {}},
    };
    for (const auto& c : cases) {
        page->setCategory(u(c.category));
        page->setQuery(u(c.query));
        page->setSort(u(c.sort));
        SCOPED_TRACE(std::string(c.category) + " / '" + c.query + "' / " + c.sort);
        EXPECT_EQ(names(*page->entries()), c.expected);
        // The count ignores the filters.
        EXPECT_EQ(page->countText(), u("5 项"));
        EXPECT_EQ(page->emptyTitle(), u("没有找到匹配的文件"));
    }
}

TEST_F(ScanPageControllerTest, AScanThatFindsNothingShowsTheEmptyPanelAndZero) {
    auto page = world.page();
    auto hold = std::make_shared<Hold>();
    world.source->scripts.push_back({{data::MediaScanBatch{}}, hold, {}});
    page->scan();
    ASSERT_TRUE(waitFor([&] { return world.source->scans == 1; }));
    EXPECT_TRUE(page->scanning());
    EXPECT_EQ(page->emptyTitle(), u("正在查找本机媒体"));
    hold->open();
    ASSERT_TRUE(waitFor([&] { return !page->scanning(); }));
    EXPECT_EQ(page->countText(), u("0 项"));
    EXPECT_EQ(page->entries()->rowCount(), 0);
    EXPECT_EQ(page->emptyTitle(), u("没有找到匹配的文件"));
    // The data folder is never scanned; only the first scan asks for permission.
    ASSERT_EQ(world.source->excluded.size(), 1u);
    EXPECT_EQ(world.source->excluded[0],
              std::vector<std::string>{(world.folder.path() / "data").string()});
    page->opened();
    ASSERT_TRUE(waitFor([&] { return world.source->scans == 2 && !page->scanning(); }));
    EXPECT_EQ(world.source->permissions, (std::vector<bool>{false, true}));
}

TEST_F(ScanPageControllerTest, BatchesArriveAsInsertedRowsInOrder) {
    auto page = world.page();
    std::vector<MediaScanEntry> all;
    for (int i = 0; i < 250; ++i) {
        // Names in an order unlike the order found, so every batch lands all over the list.
        all.push_back(listedEntry("/m/f/" + std::to_string((i * 37) % 250 + 1000) + ".mp3"));
    }
    QSignalSpy inserted(page->entries(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(page->entries(), &QAbstractItemModel::modelReset);
    QSignalSpy removed(page->entries(), &QAbstractItemModel::rowsRemoved);
    scanFinding(*page, all, {"无法读取文件夹：/m/locked"});
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(removed.count(), 0);
    int rows = 0;
    for (const auto& arguments : inserted) {
        rows += arguments.at(2).toInt() - arguments.at(1).toInt() + 1;
    }
    EXPECT_EQ(rows, 250);
    EXPECT_GT(inserted.count(), 3); // merged in place, not appended per batch
    const auto shown = names(*page->entries());
    ASSERT_EQ(shown.size(), 250u);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_EQ(page->folderErrors(), QStringList{u("无法读取文件夹：/m/locked")});
    EXPECT_EQ(page->folderErrorsTitle(), u("有 1 处位置未能完整扫描"));

    // A key found again replaces its entry in place.
    MediaScanEntry bigger = all[0];
    bigger.size = 4096;
    page->entries()->addBatch({bigger});
    EXPECT_EQ(page->entries()->count(), 250);
    EXPECT_EQ(page->entries()->entry(QString::fromStdString(bigger.key))->size, 4096);
}

TEST_F(ScanPageControllerTest, SelectionRulesKeepImportedEntriesUntickedAndTicksAcrossScans) {
    auto page = world.page();
    auto found = files({"a/one.mp3", "a/two.mp3", "b/three.mkv", "b/four.mp3"});
    // "one" is in the library already.
    const auto first = awaitTask(world.library->importScanned({found[0]}, world.source, {}));
    ASSERT_EQ(first.imported, 1);
    scanFinding(*page, found);
    const QString one = QString::fromStdString(found[0].key);
    const QString two = QString::fromStdString(found[1].key);
    const QString three = QString::fromStdString(found[2].key);
    const QString four = QString::fromStdString(found[3].key);
    EXPECT_TRUE(page->entries()->imported(one));

    page->selectVisible(false);
    EXPECT_FALSE(page->entries()->ticked(one));
    EXPECT_EQ(page->chosenCount(), 3);
    page->setTicked(one, true); // refused for an imported entry
    EXPECT_FALSE(page->entries()->isSelected(one));
    page->setTicked(two, false);
    page->selectVisible(true); // invert: two ticked again, the others off, one untouched
    EXPECT_TRUE(page->entries()->ticked(two));
    EXPECT_FALSE(page->entries()->ticked(three));
    EXPECT_FALSE(page->entries()->ticked(one));
    EXPECT_EQ(page->chosenText(), u("已选 1 项 · 16 B"));

    // Ticked, then hidden by the search: still chosen.
    page->setTicked(four, true);
    page->setQuery(u("three"));
    EXPECT_EQ(page->chosenCount(), 2);
    page->selectVisible(true); // flips only the visible "three"
    EXPECT_EQ(page->chosenCount(), 3);
    page->setQuery(QString());

    // A rescan clears the list at once, and keeps the ticks of what it finds again.
    auto hold = std::make_shared<Hold>();
    world.source->scripts.push_back({batchesOf({found[1], found[3]}), hold, {}});
    page->scan();
    EXPECT_EQ(page->entries()->count(), 0);
    ASSERT_TRUE(waitFor([&] { return page->entries()->count() == 2; }));
    EXPECT_TRUE(page->entries()->isSelected(three)); // not pruned before the end
    hold->open();
    ASSERT_TRUE(waitFor([&] { return !page->scanning(); }));
    EXPECT_FALSE(page->entries()->isSelected(three));
    EXPECT_TRUE(page->entries()->ticked(two));
    EXPECT_TRUE(page->entries()->ticked(four));

    // Stopping keeps the list and the ticks found so far.
    auto endless = std::make_shared<Hold>();
    world.source->scripts.push_back({batchesOf({found[1]}), endless, {}});
    page->scan();
    ASSERT_TRUE(waitFor([&] { return page->entries()->count() == 1; }));
    awaitTask(page->stopScanTask());
    EXPECT_FALSE(page->scanning());
    EXPECT_EQ(page->entries()->count(), 1);
    EXPECT_TRUE(page->entries()->isSelected(four));
    endless->open();
    quorel::test::spinFor(20);
    EXPECT_TRUE(page->entries()->isSelected(four)); // the stopped scan prunes nothing
    page->clearSelection();
    EXPECT_EQ(page->selectedCount(), 0);
}

TEST_F(ScanPageControllerTest, HiddenTickedEntriesAreImportedWithTheSummary) {
    auto page = world.page();
    auto found = files({"x/keep.mp3", "x/hidden.mkv", "x/dup.mp3"});
    fs::create_directories(world.media() / "y");
    fs::copy_file(found[2].locator, world.media() / "y/dup-copy.mp3");
    found.push_back(existingEntry(world.media() / "y/dup-copy.mp3"));
    scanFinding(*page, found);
    page->selectVisible(false);
    page->setCategory(u("audio"));
    page->setQuery(u("keep"));
    EXPECT_EQ(page->entries()->rowCount(), 1);
    awaitTask(page->addTask());
    EXPECT_FALSE(page->importing());
    // dup.mp3 and dup-copy.mp3 hold the same bytes: one is a duplicate.
    EXPECT_EQ(page->resultText(), u("已加入 3 项 · 跳过重复 1 项"));
    EXPECT_EQ(page->errorText(), QString());
    EXPECT_EQ(world.library->items().size(), 3u);
    EXPECT_EQ(page->selectedCount(), 0);
    // Now every one of them reads as imported.
    page->setQuery(QString());
    page->setCategory(u("all"));
    for (const auto& entry : found) {
        EXPECT_TRUE(page->entries()->imported(QString::fromStdString(entry.key))) << entry.name;
    }
    EXPECT_FALSE(page->canAdd());
}

TEST_F(ScanPageControllerTest, ImportedFlagsFollowTheLibrarysSourceKeysOnly) {
    auto page = world.page();
    auto found = files({"k/one.mp3", "k/two.mp3"});
    scanFinding(*page, found);
    // Counts how often the page asks the library.
    int asked = 0;
    page->entries()->setImportedTest(
        [&asked, library = world.library.get()](const MediaScanEntry& entry) {
            ++asked;
            return library->isSourceImported(entry);
        });
    const QString one = QString::fromStdString(found[0].key);
    const QString two = QString::fromStdString(found[1].key);

    // Group changes leave the source keys alone: no flag is asked again, the choice follows.
    const auto group = world.library->createGroup("周末");
    world.library->renameGroup(group.id, "周日");
    EXPECT_EQ(asked, 0);
    ASSERT_EQ(page->groupOptions().size(), 2);
    EXPECT_EQ(page->groupOptions()[1].toMap()[QStringLiteral("label")].toString(), u("周日"));

    // An import elsewhere (the library page's own) marks the row it holds.
    QSignalSpy rowsChanged(page->entries(), &QAbstractItemModel::dataChanged);
    ASSERT_EQ(awaitTask(world.library->importScanned({found[0]}, world.source, {})).imported, 1);
    EXPECT_GT(asked, 0);
    EXPECT_TRUE(page->entries()->imported(one));
    EXPECT_FALSE(page->entries()->imported(two));
    EXPECT_FALSE(rowsChanged.isEmpty());

    // Removing it from the library frees the row again.
    awaitTask(world.library->remove(world.library->items().front().id));
    EXPECT_FALSE(page->entries()->imported(one));
    page->setTicked(one, true);
    EXPECT_EQ(page->chosenCount(), 1);
}

TEST_F(ScanPageControllerTest, SummaryTexts) {
    struct Case {
        data::MediaImportResult result;
        const char* text;
    };
    const std::vector<Case> cases = {
        {{0, 0, 0, false, {}}, "已加入 0 项"},
        {{5, 2, 0, true, {}}, "已停止，已加入 5 项 · 跳过重复 2 项"},
        {{3, 0, 1, false, {"a：x"}}, "已加入 3 项 · 失败 1 项"},
        {{1, 1, 2, true, {}}, "已停止，已加入 1 项 · 跳过重复 1 项 · 失败 2 项"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(importSummary(c.result), u(c.text));
    }
}

TEST_F(ScanPageControllerTest, FailedFilesShowTheirFirstThreeErrorLines) {
    auto page = world.page();
    auto found = files({"e/1.mp3", "e/2.mp3", "e/3.mp3", "e/4.mp3", "e/5.mp3"});
    scanFinding(*page, found);
    page->selectVisible(false);
    // Four files change after the scan.
    for (int i = 1; i < 5; ++i) {
        std::ofstream(found[size_t(i)].locator, std::ios::app) << "more";
    }
    awaitTask(page->addTask());
    EXPECT_EQ(page->resultText(), u("已加入 1 项 · 失败 4 项"));
    const QStringList lines = page->errorText().split(u'\n');
    ASSERT_EQ(lines.size(), 3);
    // Each line is the library's: the name, "：" and the failure's text.
    const QString changed = u("文件已变化或无法读取，请刷新后重新选择。");
    EXPECT_TRUE(lines[0].startsWith(u("2.mp3：")) && lines[0].contains(changed))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(u("3.mp3：")) && lines[1].contains(changed))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(u("4.mp3：")) && lines[2].contains(changed))
        << lines[2].toStdString();
}

TEST_F(ScanPageControllerTest, FailureTextsOfScanDialogAndShell) {
    struct Case {
        std::exception_ptr failure;
        const char* text;
    };
    toolkit::MethodResponse withMessage;
    withMessage.kind = toolkit::MethodResponse::Kind::error;
    withMessage.errorCode = "open_failed";
    withMessage.errorMessage = "无法打开文件";
    toolkit::MethodResponse empty = withMessage;
    empty.errorMessage.clear();
    toolkit::MethodResponse missing;
    missing.kind = toolkit::MethodResponse::Kind::notImplemented;
    const std::vector<Case> cases = {
        {std::make_exception_ptr(PlatformChannelError("openMedia", withMessage)), "无法打开文件"},
        {std::make_exception_ptr(PlatformChannelError("openMedia", empty)),
         "无法读取本机媒体，请重试或手动选择文件。"},
        {std::make_exception_ptr(data::FormatException("无法打开此媒体来源，请刷新列表。")),
         "无法打开此媒体来源，请刷新列表。"},
        {std::make_exception_ptr(data::StateError("正在导入，请稍候。")),
         "无法完成操作，请检查文件权限或剩余空间后重试。"},
        {std::make_exception_ptr(PlatformChannelError("defaultFolders", missing)),
         "无法完成操作，请检查文件权限或剩余空间后重试。"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scanFailureText(c.failure), u(c.text));
    }
    // A failed scan keeps the list as it was and shows the text as the error notice.
    auto page = world.page();
    scanFinding(*page, {listedEntry("/m/a.mp3")});
    world.source->scripts.push_back({batchesOf({listedEntry("/m/b.mp3")}), {}, cases[0].failure});
    awaitTask(page->scanTask());
    EXPECT_FALSE(page->scanning());
    EXPECT_EQ(page->errorText(), u("无法打开文件"));
    EXPECT_EQ(page->entries()->count(), 1);
}

TEST_F(ScanPageControllerTest, SizesAndDurations) {
    const std::vector<std::pair<int64_t, const char*>> sizes = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048576, "1.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {5368709120, "5.00 GB"},
    };
    for (const auto& [bytes, text] : sizes) {
        EXPECT_EQ(scanBytes(bytes), u(text)) << bytes;
    }
    const std::vector<std::pair<int64_t, const char*>> durations = {
        {0, "0:00"}, {999, "0:00"}, {65000, "1:05"}, {185000, "3:05"}, {3600000, "60:00"},
    };
    for (const auto& [ms, text] : durations) {
        EXPECT_EQ(scanDuration(ms), u(text)) << ms;
    }
}

TEST_F(ScanPageControllerTest, LeavingDuringAnImportAsksOnceAndPopsOnce) {
    auto page = world.page();
    QSignalSpy finished(page.get(), &ScanPageController::finished);
    auto found = files({"c/a.mp3", "c/b.mp3", "c/c.mp3"});
    scanFinding(*page, found);
    page->selectVisible(false);
    world.source->copyHold = std::make_shared<Hold>();
    page->add();
    ASSERT_TRUE(waitFor([&] { return world.library->importing(); }));
    EXPECT_TRUE(page->importing());

    // Back asks; back again while the question is open asks nothing more; "选择文件" neither.
    QSignalSpy changes(page.get(), &ScanPageController::changed);
    page->close();
    EXPECT_TRUE(page->confirmingClose());
    page->close();
    page->close(u("manual"));
    EXPECT_TRUE(page->confirmingClose());

    // "继续添加": the page stays and the import goes on.
    awaitTask(page->answerCloseTask(false));
    EXPECT_FALSE(page->confirmingClose());
    EXPECT_FALSE(page->closing());
    EXPECT_TRUE(page->importing());

    // "停止并返回": cancels, waits for the import, then leaves with no result, once.
    page->close();
    ASSERT_TRUE(page->confirmingClose());
    page->answerClose(true);
    page->answerClose(true); // a second press of the button
    EXPECT_TRUE(page->closing());
    world.source->copyHold->open();
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    EXPECT_EQ(finished.at(0).at(0).toString(), QString());
    EXPECT_FALSE(page->importing());
    EXPECT_FALSE(world.library->importing());
    EXPECT_TRUE(page->canPop());
    page->close();
    quorel::test::spinFor(20);
    EXPECT_EQ(finished.count(), 1);
    // The stop came while the first copy was held: that copy stops at its next chunk and
    // nothing was added; nothing half-copied is left.
    EXPECT_EQ(world.library->items().size(), 0u);
    EXPECT_TRUE(fs::is_empty(world.repository->temporary()));
}

TEST_F(ScanPageControllerTest, PickFilesLeavesWithManualEvenDuringAScan) {
    auto page = world.page();
    QSignalSpy finished(page.get(), &ScanPageController::finished);
    auto hold = std::make_shared<Hold>();
    world.source->scripts.push_back({batchesOf({listedEntry("/m/a.mp3")}), hold, {}});
    page->scan();
    ASSERT_TRUE(waitFor([&] { return page->entries()->count() == 1; }));
    const int cancels = world.source->cancels;
    page->close(u("manual"));
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    EXPECT_EQ(finished.at(0).at(0).toString(), u("manual"));
    EXPECT_GT(world.source->cancels, cancels); // the scan was stopped first
    EXPECT_FALSE(page->scanning());
    hold->open();
}

TEST_F(ScanPageControllerTest, BackWithoutAnImportLeavesAtOnceWithNoResult) {
    auto page = world.page();
    QSignalSpy finished(page.get(), &ScanPageController::finished);
    page->close();
    page->close();
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    EXPECT_EQ(finished.at(0).at(0).toString(), QString());
    EXPECT_FALSE(page->confirmingClose());
    quorel::test::spinFor(20);
    EXPECT_EQ(finished.count(), 1);
}

TEST_F(ScanPageControllerTest, AGroupDeletedWhileOpenIsRefusedUntilChosenAgain) {
    const auto group = world.library->createGroup("晚间");
    auto page = world.page(QString::fromStdString(group.id));
    auto found = files({"g/a.mp3", "g/b.mp3"});
    scanFinding(*page, found);
    EXPECT_EQ(page->groupIndex(), 1);
    EXPECT_EQ(page->groupOptions().size(), 2);
    EXPECT_EQ(page->groupOptions()[1].toMap()[QStringLiteral("label")].toString(), u("晚间"));

    world.library->deleteGroup(group.id);
    EXPECT_EQ(page->groupIndex(), 0); // shows 未分组, keeps the old id
    ASSERT_TRUE(page->groupId());
    page->selectVisible(false);
    awaitTask(page->addTask());
    EXPECT_EQ(page->errorText(), u("分组已不存在，请重新选择。"));
    EXPECT_TRUE(world.library->items().empty());

    // Choosing the option already shown still counts (every activation does).
    page->chooseGroup(QString());
    EXPECT_FALSE(page->groupId());
    awaitTask(page->addTask());
    EXPECT_EQ(page->resultText(), u("已加入 2 项"));
    for (const auto& item : world.library->items()) {
        EXPECT_FALSE(item.groupId);
    }
}

TEST_F(ScanPageControllerTest, ImportGoesIntoTheChosenGroup) {
    const auto group = world.library->createGroup("清晨");
    auto page = world.page();
    scanFinding(*page, files({"h/a.mp3", "h/b.mkv"}));
    page->chooseGroup(QString::fromStdString(group.id));
    EXPECT_EQ(page->groupIndex(), 1);
    page->selectVisible(false);
    awaitTask(page->addTask());
    EXPECT_EQ(page->resultText(), u("已加入 2 项"));
    EXPECT_EQ(world.library->itemsInGroup(group.id).size(), 2u);
}

TEST_F(ScanPageControllerTest, InAGroupPreviewsAndOpeningAreOffAndThePermissionIsLive) {
    auto page = world.page();
    scanFinding(*page, {listedEntry("/m/song.mp3")});
    EXPECT_TRUE(page->canPreview());
    EXPECT_TRUE(page->canOpenExternally());
    // The library page's permission follows the session while the page is open.
    page->setPreviewAllowed(false);
    EXPECT_FALSE(page->canPreview());
    EXPECT_FALSE(page->canOpenExternally());
    const auto entry = *page->entries()->entryAt(0);
    awaitTask(page->playPreviewTask(entry));
    EXPECT_TRUE(world.port->opens().empty());
    awaitTask(page->sourceActionTask(entry, u("open")));
    EXPECT_EQ(world.actions, nullptr); // the shell was never asked
    // Revealing stays possible.
    awaitTask(page->sourceActionTask(entry, u("reveal")));
    ASSERT_NE(world.actions, nullptr);
    EXPECT_EQ(world.actions->calls, std::vector<std::string>{"reveal song.mp3"});
    page->setPreviewAllowed(true);
    EXPECT_TRUE(page->canPreview());
    // The shared preview's own refusal counts too.
    world.canPreview = false;
    EXPECT_FALSE(page->canPreview());
    EXPECT_FALSE(page->canOpenExternally());
}

TEST_F(ScanPageControllerTest, PreviewPlaysPausesAndOnlyAudio) {
    auto page = world.page();
    auto found = files({"p/tune.mp3", "p/clip.mp4"}, 64);
    scanFinding(*page, found);
    QSignalSpy changes(page.get(), &ScanPageController::changed);
    awaitTask(page->playPreviewTask(found[1]));
    EXPECT_TRUE(world.port->opens().empty());
    awaitTask(page->playPreviewTask(found[0]));
    ASSERT_TRUE(
        waitFor([&] { return page->previewState() == int(preview::PreviewState::playing); }));
    EXPECT_EQ(page->previewKey(), QString::fromStdString(found[0].key));
    EXPECT_EQ(world.port->opens(), std::vector<std::string>{found[0].locator});
    awaitTask(page->playPreviewTask(found[0]));
    ASSERT_TRUE(
        waitFor([&] { return page->previewState() == int(preview::PreviewState::paused); }));
    EXPECT_GT(changes.count(), 0);
    // A changed file fails the preview with the scan preview's text.
    std::ofstream(found[0].locator, std::ios::app) << "x";
    awaitTask(page->preview()->stop());
    awaitTask(page->playPreviewTask(found[0]));
    ASSERT_TRUE(
        waitFor([&] { return page->previewState() == int(preview::PreviewState::failed); }));
    EXPECT_EQ(page->preview()->errorText(), u("文件已变化或不再存在，请刷新扫描列表。"));
}

TEST_F(ScanPageControllerTest, GoingToTheBackgroundStopsThePreviewAndVoidsAWaitingOpen) {
    auto page = world.page();
    auto found = files({"q/tune.mp3"}, 64);
    scanFinding(*page, found);
    awaitTask(page->playPreviewTask(found[0]));
    ASSERT_TRUE(
        waitFor([&] { return page->previewState() == int(preview::PreviewState::playing); }));
    // The open waits for the preview to stop; the app is hidden meanwhile.
    QCoro::Task<> opening = page->sourceActionTask(found[0], u("open"));
    world.lifecycle.setState(toolkit::Lifecycle::State::hidden);
    awaitTask(std::move(opening));
    quorel::test::spinFor(20);
    EXPECT_TRUE(world.actions == nullptr || world.actions->calls.empty());
    EXPECT_FALSE(page->resumed());
    EXPECT_EQ(page->previewState(), int(preview::PreviewState::idle));
    EXPECT_GE(world.port->count("stop"), 1);
    // Nothing responds in the background; back in the foreground the action works.
    awaitTask(page->sourceActionTask(found[0], u("reveal")));
    EXPECT_TRUE(world.actions == nullptr || world.actions->calls.empty());
    world.lifecycle.setState(toolkit::Lifecycle::State::resumed);
    awaitTask(page->sourceActionTask(found[0], u("reveal")));
    ASSERT_NE(world.actions, nullptr);
    EXPECT_EQ(world.actions->calls, std::vector<std::string>{"reveal tune.mp3"});
}

TEST_F(ScanPageControllerTest, AMenuActsOnTheEntryCapturedWhenItOpenedAndFailuresAreMessages) {
    auto page = world.page();
    scanFinding(*page, {listedEntry("/m/first.mp3"), listedEntry("/m/second.mp3")});
    page->captureMenuEntry(QString::fromStdString("/m/first.mp3"));
    // The list changes under the open menu: a rescan finds something else.
    scanFinding(*page, {listedEntry("/m/other.mp3")});
    page->runMenuAction(u("reveal"));
    ASSERT_TRUE(waitFor([&] { return world.actions && world.actions->calls.size() == 1; }));
    EXPECT_EQ(world.actions->calls[0], "reveal first.mp3");
    world.actions->failure =
        std::make_exception_ptr(data::FormatException("无法打开此媒体来源，请刷新列表。"));
    page->runMenuAction(u("open"));
    ASSERT_TRUE(waitFor([&] { return !world.shown.empty(); }));
    EXPECT_EQ(world.shown.back(), u("无法打开此媒体来源，请刷新列表。"));
    EXPECT_EQ(page->errorText(), QString()); // a message, not the notice
}

TEST_F(ScanPageControllerTest, ExtraFoldersAreScannedOnceEachAndRemovable) {
    auto page = world.page();
    page->addFolder(u("/media/usb"));
    ASSERT_TRUE(waitFor([&] { return world.source->scans == 1 && !page->scanning(); }));
    page->addFolder(u("/media/usb"));
    page->addFolder(u("/srv/music"));
    ASSERT_TRUE(
        waitFor([&] { return world.source->extra.back().size() == 2 && !page->scanning(); }));
    EXPECT_EQ(page->extraFolders(), (QStringList{u("/media/usb"), u("/srv/music")}));
    EXPECT_EQ(world.source->extra.back(), (std::vector<std::string>{"/media/usb", "/srv/music"}));
    const int before = world.source->scans;
    page->removeFolder(u("/media/usb"));
    ASSERT_TRUE(waitFor([&] { return world.source->scans == before + 1 && !page->scanning(); }));
    EXPECT_EQ(world.source->extra.back(), std::vector<std::string>{"/srv/music"});
}

TEST_F(ScanPageControllerTest, DisposingStopsTheScanTheImportAndThePreview) {
    auto page = world.page();
    auto found = files({"d/a.mp3", "d/b.mp3"}, 64);
    scanFinding(*page, found);
    awaitTask(page->playPreviewTask(found[0]));
    ASSERT_TRUE(
        waitFor([&] { return page->previewState() == int(preview::PreviewState::playing); }));
    page->selectVisible(false);
    world.source->copyHold = std::make_shared<Hold>();
    page->add();
    ASSERT_TRUE(waitFor([&] { return world.library->importing(); }));
    page.reset();
    world.source->copyHold->open();
    ASSERT_TRUE(waitFor([&] { return !world.library->importing(); }));
    EXPECT_TRUE(waitFor([&] { return world.preview->state() == preview::PreviewState::idle; }));
    EXPECT_TRUE(fs::is_empty(world.repository->temporary()));
}

} // namespace
} // namespace quorel::features::library::test
