// The scan preview over the shared preview controller (scripted port) with real files on disk,
// and its access's check of the file against what the scan saw.

#include "data/library_errors.h"
#include "data/modified_time.h"
#include "preview/preview_source_failure.h"
#include "preview/scan_preview_controller.h"
#include "preview/system_scan_preview_access.h"
#include "preview_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace quorel::preview::test {
namespace {

using quorel::data::MediaScanEntry;

// The exact text the scan preview shows when the file no longer matches its scan entry; the
// failing cases compare against it.
constexpr const char* changedText = "文件已变化或不再存在，请刷新扫描列表。";

// What a scan records for a file.
MediaScanEntry scanned(const std::string& path, const std::string& category = "audio") {
    // `lstat` does not follow links, so a link records its own size and time rather than its
    // target's.
    struct stat status {};
    // An expectation rather than an assertion: a missing file is reported with its path while the
    // entry is still returned.
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    MediaScanEntry entry;
    entry.key = path;
    // Key and locator are both the path, so `opens()` can be compared with `entry.locator`.
    entry.locator = path;
    entry.name = std::filesystem::path(path).filename().string();
    entry.category = category;
    entry.directory = std::filesystem::path(path).parent_path().string();
    // Size and modification time are what the access compares against the file when a preview
    // starts.
    entry.size = status.st_size;
    entry.modifiedMs = quorel::data::modifiedMs(status);
    return entry;
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// `settle` drives the task to its end; any exception other than the two caught here propagates and
// fails the test.
std::string outcomeText(QCoro::Task<PreparedPreviewSource> task) {
    try {
        PreparedPreviewSource source = settle(task);
        return "source " + source.path();
    } catch (const quorel::data::MediaScanCancelled&) {
        return "MediaScanCancelled";
    } catch (const PreviewSourceFailure& failure) {
        return "PreviewSourceFailure: " + failure.message();
    }
}

class ScanPreviewTest : public ::testing::Test {
public:
    void SetUp() override {
        auto owned = std::make_unique<ScriptedPort>();
        // The raw pointer is taken before ownership moves into the controller, which then keeps
        // the port alive for the test.
        port = owned.get();
        preview = std::make_unique<PreviewController>(
            focus.acquire(), std::move(owned), [this] { return canPreview; }, focus.release());
        scan = std::make_unique<ScanPreviewController>(*preview);
        QObject::connect(scan.get(), &ScanPreviewController::changed, [this] { ++notified; });
        // Two counters tell whether a change reached the scan controller's listeners, the shared
        // controller's, or both.
        QObject::connect(preview.get(), &PreviewController::changed, [this] { ++previewNotified; });
    }
    void TearDown() override {
        // The scan controller is closed before the shared controller it holds by reference.
        settle(scan->close());
        settle(preview->close());
    }
    std::string file(const std::string& name, const std::string& content = "audio bytes") {
        const std::string path = dir.file(name);
        writeText(path, content);
        return path;
    }

    quorel::test::TempDir dir;
    RecordingFocus focus;
    bool canPreview = true;
    ScriptedPort* port = nullptr;
    std::unique_ptr<PreviewController> preview;
    std::unique_ptr<ScanPreviewController> scan;
    int notified = 0;
    int previewNotified = 0;
};

TEST_F(ScanPreviewTest, PlaysAnAudioEntryUnderAKeyOfItsOwn) {
    const MediaScanEntry entry = scanned(file("song.mp3"));
    settle(scan->play(entry));
    ASSERT_EQ(scan->state(), PreviewState::playing) << scan->errorText().toStdString();
    EXPECT_TRUE(scan->isActive());
    EXPECT_EQ(scan->entry(), entry);
    EXPECT_EQ(scan->durationMs(), 4000);
    EXPECT_EQ(port->opens(), (std::vector<std::string>{entry.locator}));
    // Keys are "scan-preview:<address of this controller>:<count of plays>", so the first play
    // gets 1 and the next 2.
    const std::string prefix =
        "scan-preview:" + std::to_string(reinterpret_cast<std::uintptr_t>(scan.get())) + ":";
    EXPECT_EQ(preview->key(), prefix + "1");
    EXPECT_GT(notified, 0);

    settle(scan->play(entry));
    EXPECT_EQ(preview->key(), prefix + "2") << "every play is a new preview";
}

TEST_F(ScanPreviewTest, APreviewThatCannotStartDoesNothingAndReportsNothing) {
    struct Case {
        std::string name;
        std::function<void(ScanPreviewTest&)> arrange;
        std::string category;
    };
    const std::vector<Case> cases = {
        {"video entry", [](ScanPreviewTest&) {}, "video"},
        {"not allowed", [](ScanPreviewTest& t) { t.canPreview = false; }, "audio"},
        {"closed", [](ScanPreviewTest& t) { settle(t.scan->close()); }, "audio"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case gets a fresh fixture so a closed controller or withdrawn permission does not
        // leak into the next case.
        TearDown();
        // Reset before SetUp because the previous case may have left permission withdrawn.
        canPreview = true;
        SetUp();
        testCase.arrange(*this);
        // Reset after `arrange`, so notices caused by closing during arrangement do not count.
        notified = 0;
        previewNotified = 0;
        // Every case opens a file named clip.mp4; only the category passed here decides video or
        // audio.
        settle(scan->play(scanned(file("clip.mp4"), testCase.category)));
        // Extra turns of the event loop let any late notice or open show up before the checks.
        spin(10);
        EXPECT_EQ(notified, 0);
        EXPECT_EQ(previewNotified, 0);
        EXPECT_EQ(preview->state(), PreviewState::idle);
        EXPECT_FALSE(scan->isActive());
        EXPECT_TRUE(port->opens().empty());
    }
    // Leaves permission at its default for the fixture's TearDown.
    canPreview = true;
}

// The file must still be the regular file the scan saw; anything else fails with the text.
TEST_F(ScanPreviewTest, AFileThatChangedSinceTheScanFailsWithTheText) {
    struct Case {
        std::string name;
        std::function<void(const std::string& path)> change;
    };
    const std::vector<Case> cases = {
        {"grown", [](const std::string& path) { writeText(path, "audio bytes, and more"); }},
        {"touched",
         [](const std::string& path) {
             // The access time is left alone (UTIME_OMIT) and only the modification time is set,
             // so size stays the same and only the time differs from the scan.
             struct timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 123'000'000}};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         }},
        {"deleted", [](const std::string& path) { std::filesystem::remove(path); }},
        {"replaced by a folder",
         [](const std::string& path) {
             std::filesystem::remove(path);
             std::filesystem::create_directory(path);
         }},
        // The same file behind a link: following it would find the scan's size and time.
        {"replaced by a link to itself",
         [](const std::string& path) {
             std::filesystem::rename(path, path + ".moved");
             std::filesystem::create_symlink(path + ".moved", path);
         }},
    };
    // Every case needs a new file name because earlier cases delete or replace their path.
    int index = 0;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::string path = file("entry" + std::to_string(index++) + ".flac");
        const MediaScanEntry entry = scanned(path);
        // The change happens after `scanned`, so the entry keeps what the file was before.
        testCase.change(path);
        settle(scan->play(entry));
        EXPECT_EQ(scan->state(), PreviewState::failed);
        EXPECT_EQ(scan->errorText().toStdString(), changedText);
        EXPECT_EQ(scan->entry(), entry) << "the failed preview is still this controller's";
        // The check fails before the player is asked to open anything.
        EXPECT_TRUE(port->opens().empty());
    }
}

TEST_F(ScanPreviewTest, ALibraryPreviewElsewhereTakesThePlayerAtOnce) {
    settle(scan->play(scanned(file("song.mp3"))));
    ASSERT_TRUE(scan->isActive());
    const int before = notified;
    quorel::data::LibraryItem item;
    item.id = "library-item";
    item.originalPath = "/library/a.flac";
    // Not awaited yet: the scan preview must let go before the library preview's open has
    // answered.
    auto playing = preview->play(item);
    EXPECT_FALSE(scan->isActive()) << "at once, before the library preview has opened";
    EXPECT_EQ(scan->state(), PreviewState::idle);
    EXPECT_FALSE(scan->entry());
    EXPECT_FALSE(scan->key());
    EXPECT_EQ(scan->positionMs(), 0);
    EXPECT_GT(notified, before);
    settle(playing);
    EXPECT_EQ(preview->state(), PreviewState::playing);
    EXPECT_EQ(scan->state(), PreviewState::idle);

    // Its stop and seek leave the library preview alone.
    const auto calls = port->calls;
    settle(scan->seek(100));
    settle(scan->togglePause());
    settle(scan->stop());
    EXPECT_EQ(port->calls, calls);
    EXPECT_EQ(preview->key(), "library-item");
}

TEST_F(ScanPreviewTest, TogglingAnEndedPreviewStartsItAgainUnderANewKey) {
    struct Case {
        std::string name;
        PreviewStatus ending;
    };
    const std::vector<Case> cases = {
        {"completed", PreviewStatus{PreviewState::completed, 4000, 4000, std::nullopt}},
        {"failed",
         PreviewStatus{PreviewState::failed, 100, 4000, "音频解码失败，请检查文件是否损坏"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const MediaScanEntry entry = scanned(file(testCase.name + ".wav"));
        settle(scan->play(entry));
        ASSERT_EQ(scan->state(), PreviewState::playing);
        const std::string firstKey = *scan->key();
        // Pushed straight from the port to end the preview without any command.
        port->publish(testCase.ending);
        EXPECT_EQ(scan->state(), testCase.ending.state);
        // Taken after the ending so the toggle must add exactly one open, of the same locator.
        const size_t opened = port->opens().size();
        settle(scan->togglePause());
        EXPECT_EQ(scan->state(), PreviewState::playing);
        EXPECT_NE(*scan->key(), firstKey);
        EXPECT_EQ(preview->key(), scan->key());
        EXPECT_EQ(port->opens().size(), opened + 1);
        EXPECT_EQ(port->opens().back(), entry.locator);
    }
    // A playing preview toggles to paused and back.
    settle(scan->togglePause());
    EXPECT_EQ(scan->state(), PreviewState::paused);
    settle(scan->togglePause());
    EXPECT_EQ(scan->state(), PreviewState::playing);
}

TEST_F(ScanPreviewTest, TwoQuickPlaysOpenOnlyTheSecondFile) {
    const MediaScanEntry first = scanned(file("first.mp3"));
    const MediaScanEntry second = scanned(file("second.mp3"));
    // Both plays are started before either runs, so the second overtakes the first's preparation.
    auto playingFirst = scan->play(first);
    auto playingSecond = scan->play(second);
    settle(playingFirst);
    settle(playingSecond);
    EXPECT_EQ(scan->state(), PreviewState::playing);
    EXPECT_EQ(scan->entry(), second);
    EXPECT_EQ(port->opens(), (std::vector<std::string>{second.locator}));
}

TEST(SystemScanPreviewAccess, ANewerPreparationOrACancelMakesARunningOneGiveUp) {
    quorel::test::TempDir dir;
    writeText(dir.file("a.mp3"), "a");
    writeText(dir.file("b.mp3"), "b");
    const MediaScanEntry a = scanned(dir.file("a.mp3"));
    const MediaScanEntry b = scanned(dir.file("b.mp3"));
    SystemScanPreviewAccess access;

    // Started but not awaited; the next `prepare` makes it end with MediaScanCancelled.
    auto first = access.prepare(a); // already reading the file's status
    auto second = access.prepare(b);
    EXPECT_EQ(outcomeText(std::move(first)), "MediaScanCancelled");
    EXPECT_EQ(outcomeText(std::move(second)), "source " + b.locator);

    auto cancelled = access.prepare(a);
    // Cancelling the access ends the running preparation with MediaScanCancelled.
    settle(access.cancel());
    EXPECT_EQ(outcomeText(std::move(cancelled)), "MediaScanCancelled");
    // A preparation after the cancel succeeds, so a cancel does not disable the access.
    EXPECT_EQ(outcomeText(access.prepare(a)), "source " + a.locator) << "the access goes on";
}

TEST_F(ScanPreviewTest, StopAndCloseLeaveTheSharedPreviewStoppedOnlyWhenOwned) {
    settle(scan->play(scanned(file("song.mp3"))));
    ASSERT_TRUE(scan->isActive());
    settle(scan->stop());
    EXPECT_EQ(preview->state(), PreviewState::idle);
    // Stopping an owned preview clears the shared controller's key.
    EXPECT_FALSE(preview->key());
    EXPECT_FALSE(scan->isActive());

    settle(scan->play(scanned(file("song.mp3"))));
    ASSERT_TRUE(scan->isActive());
    QFuture<void> closing = scan->close();
    // A second close while the first runs finishes together with it.
    QFuture<void> again = scan->close();
    // Taken before the close settles, so any notice it sends later would show in the check below.
    const int before = notified;
    settle(closing);
    EXPECT_TRUE(again.isFinished());
    EXPECT_EQ(preview->state(), PreviewState::idle) << "it owned the player: left stopped";
    // A closed scan controller no longer allows previews.
    EXPECT_FALSE(scan->allowed());

    // After close its listeners hear nothing, whatever the shared preview does.
    quorel::data::LibraryItem item;
    item.id = "library-item";
    item.originalPath = "/library/a.flac";
    settle(preview->play(item));
    // After close, play does nothing and the shared preview keeps the library item's key.
    settle(scan->play(scanned(file("song.mp3"))));
    EXPECT_EQ(notified, before);
    EXPECT_EQ(preview->key(), "library-item");
}

} // namespace
} // namespace quorel::preview::test
