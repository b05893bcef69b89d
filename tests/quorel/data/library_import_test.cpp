/*
 * Runs LibraryController's two import paths against a real repository on disk: picked files go
 * through importFiles, and scanned files go through importScanned with entries from a real
 * SystemMediaScanSource. The fixture opens a LibraryRepository in a temporary directory and awaits
 * a controller over it with FixedBackend. Each test then checks the controller's items, notice and
 * counters, the originals and temporary folders, and the database rows as the sqlite3 command line
 * reads them. expectStoredFilesSound is the shared end check: no leftover partial copies, one row
 * per item holding its JSON text, each digest matching sha256sum, and exactly the items' files
 * among the originals. The last test calls commitPartial directly.
 */
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include <QCoro/QCoroTimer>
#include <QTimer>
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/import_file_steps.h"
#include "data/library_controller.h"
#include "data/library_errors.h"
#include "data/modified_time.h"
#include "data/system_media_scan_source.h"
#include "event_loop.h"
#include "library_test_support.h"
#include "media_scan_channel.h"
#include "media_scan_support.h"
#include "plugin_harness.h"
#include "test_support.h"

namespace quorel::data {
namespace {

namespace fs = std::filesystem;
using test::awaitTask;
using test::writeFile;

// Expected message texts, as they appear inside notices and result errors: kMissing for picked
// files that cannot be opened, kChanged for scanned entries that no longer match their scan, and
// kTargetGroupGone for a target group deleted mid-import.
constexpr const char* kMissing = "文件不存在或无法读取";
constexpr const char* kChanged = "文件已变化或无法读取，请刷新后重新选择。";
constexpr const char* kTargetGroupGone = "目标分组已删除，请重新选择后加入。";

// Inspection is not what these tests look at: every file reads as a WAV that needs converting.
class FixedBackend : public MediaBackend {
public:
    // Both arguments are ignored, so every imported file gets the same metadata, and convert
    // finishes at once without writing anything.
    QCoro::Task<AudioMetadata> inspect(std::string, bool) override {
        // Fields in the order codec, sample rate, channels, bits per sample, duration in ms and
        // verified, which is the order the stored metadata object uses.
        co_return AudioMetadata{"wav", 44100, 2, 16, 1000, true};
    }
    QCoro::Task<> convert(std::string, std::string, std::shared_ptr<ConversionToken>,
                          std::function<void(double)>) override {
        co_return;
    }
};

// sha256sum prints the hex digest first, then the file name, so the first 64 characters are the
// digest that is compared with item.contentHash.
std::string sha256sum(const std::string& path) {
    const auto result = test::runCommand({"sha256sum", path});
    return result.output.substr(0, 64);
}

// The rows as sqlite3 reads them: id -> data.
std::map<std::string, std::string> rows(const fs::path& database) {
    // A tab separator splits each output line into the id column and the JSON text column.
    const auto result = test::runCommand(
        {"sqlite3", "-separator", "\t", database.string(), "SELECT id, data FROM library"});
    std::map<std::string, std::string> out;
    size_t start = 0;
    while (start < result.output.size()) {
        const size_t end = result.output.find('\n', start);
        // When no newline remains, end is npos and substr takes the rest, so a final line without
        // a trailing newline is still read.
        const std::string line = result.output.substr(start, end - start);
        const size_t tab = line.find('\t');
        // Lines without a tab, such as an empty trailing line, are skipped rather than stored
        // under a bogus id.
        if (tab != std::string::npos) {
            out[line.substr(0, tab)] = line.substr(tab + 1);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return out;
}

// Only direct children are listed, sorted by name so that results can be compared as vectors.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class LibraryImportTest : public ::testing::Test {
protected:
    // The repository lives under dir/data. start awaits initialize before returning, so every test
    // begins with a loaded controller.
    void SetUp() override {
        repository = awaitTask(LibraryRepository::open(dir.path() / "data"));
        start();
    }
    void start() {
        controller = std::make_unique<LibraryController>(backend, *repository);
        awaitTask(controller->initialize());
    }
    // Each call builds a new source on the shared channel. importScanned hands the controller a
    // fresh one for every import.
    std::shared_ptr<SystemMediaScanSource> newSource() {
        return std::make_shared<SystemMediaScanSource>(channel);
    }
    // The entries a real scan of `folder` finds, by name.
    std::vector<MediaScanEntry> scan(const fs::path& folder,
                                     const std::vector<std::string>& order = {}) {
        // Batches from the scan are flattened and sorted by name, so the result does not depend on
        // the order in which batches arrive.
        auto source = newSource();
        const auto batches = test::scanAll(*source, {}, {folder.string()});
        std::vector<MediaScanEntry> entries;
        for (const auto& batch : batches) {
            entries.insert(entries.end(), batch.entries.begin(), batch.entries.end());
        }
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.name < b.name; });
        // With an order given, entries come back in exactly that order. For example, {"b.ogg",
        // "a.mp3", "c.MP4"} yields b, a, c. Names the scan did not find are dropped.
        if (!order.empty()) {
            std::vector<MediaScanEntry> ordered;
            for (const auto& name : order) {
                for (const auto& e : entries) {
                    if (e.name == name) {
                        ordered.push_back(e);
                    }
                }
            }
            return ordered;
        }
        return entries;
    }
    MediaImportResult importScanned(const std::vector<MediaScanEntry>& entries,
                                    std::optional<std::string> groupId = std::nullopt) {
        return awaitTask(controller->importScanned(entries, newSource(), std::move(groupId)));
    }
    void expectStoredFilesSound() {
        // An empty temporary folder shows that no partial copy outlived its import, whether the
        // import succeeded, failed or was stopped.
        EXPECT_TRUE(filesIn(repository->temporary()).empty());
        const auto stored = rows(repository->databaseFile());
        // Equal counts, together with the per-item lookups below, mean there are no rows without
        // an item.
        EXPECT_EQ(stored.size(), controller->items().size());
        std::set<std::string> named;
        for (const auto& item : controller->items()) {
            ASSERT_TRUE(stored.contains(item.id)) << item.id;
            EXPECT_EQ(stored.at(item.id), item.toJsonText());
            // ASSERT rather than EXPECT, because the digest is dereferenced on the next line.
            ASSERT_TRUE(item.contentHash);
            EXPECT_EQ(*item.contentHash, sha256sum(item.originalPath)) << item.originalPath;
            named.insert(fs::path(item.originalPath).filename().string());
        }
        const auto originals = filesIn(repository->originals());
        // Comparing sets catches both stray files in the originals folder and items whose file is
        // missing.
        EXPECT_EQ(std::set<std::string>(originals.begin(), originals.end()), named);
    }
    std::string content(const std::string& path) {
        const auto bytes = test::readBytes(path);
        return std::string(bytes.begin(), bytes.end());
    }

    // Members are constructed in declaration order: channel needs harness.engine, so harness comes
    // first. They are destroyed in reverse, so the controller goes before the repository it was
    // built over.
    test::TempDir dir;
    test::PluginHarness harness;
    MediaScanChannel channel{harness.engine.appMessenger()};
    FixedBackend backend;
    std::unique_ptr<LibraryRepository> repository;
    std::unique_ptr<LibraryController> controller;
};

TEST_F(LibraryImportTest, PickedFilesAreStoredWithTheirDigestsNewestFirst) {
    const fs::path in = dir.path() / "in";
    // The comma operator creates the input folder before the first file's path is used.
    test::writeBytes((fs::create_directories(in), (in / "One.MP3").string()), {1, 2, 3});
    test::writeBytes((in / "two.mkv").string(), {4, 5, 6, 7});
    test::writeBytes((in / "three.wmv").string(), {8});
    // The third pick goes through this link. The expectations below show that its name comes from
    // the pick, while its content and source key come from the link path.
    fs::create_symlink(in / "three.wmv", in / "link.wmv");
    awaitTask(controller->importFiles({{"One.MP3", (in / "One.MP3").string()},
                                       {"two.mkv", (in / "two.mkv").string()},
                                       {"three.wmv", (in / "link.wmv").string()}}));
    const auto items = controller->items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(controller->notice().toStdString(),
              "已导入 3 项，保留原格式；需要转换的资源请点击“转换”。");
    EXPECT_EQ(controller->importDone(), 3);
    EXPECT_FALSE(controller->importing());
    struct Expect {
        std::string name, title, extension, category, source;
    };
    // Items are listed newest first, the reverse of pick order. The stored extension is lowercased
    // (One.MP3 gives .mp3), and the title drops it. Here .mkv is classed as video, while .mp3 and
    // .wmv are audio.
    const std::vector<Expect> expected = {{"three.wmv", "three", ".wmv", "audio", "link.wmv"},
                                          {"two.mkv", "two", ".mkv", "video", "two.mkv"},
                                          {"One.MP3", "One", ".mp3", "audio", "One.MP3"}};
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& item = items[i];
        EXPECT_EQ(item.originalName, expected[i].name);
        EXPECT_EQ(item.title, expected[i].title);
        EXPECT_EQ(item.category, expected[i].category);
        EXPECT_EQ(item.originalPath,
                  (repository->originals() / (item.id + expected[i].extension)).string());
        EXPECT_EQ(content(item.originalPath), content((in / expected[i].source).string()));
        struct stat status {};
        ASSERT_EQ(::stat(item.originalPath.c_str(), &status), 0);
        // Size and modification time are taken from the stored copy, not from the picked file.
        EXPECT_EQ(item.originalSize, status.st_size);
        EXPECT_EQ(item.originalModifiedMs, modifiedMs(status));
        // The expected source key is rebuilt from the picked path and name, exactly as a scan
        // would see it.
        const auto entry = awaitTask(
            MediaScanEntry::fromFile((in / expected[i].source).string(), expected[i].name));
        EXPECT_EQ(item.sourceKeys, std::vector<std::string>{entry.sourceKey()});
        EXPECT_TRUE(controller->isSourceImported(entry));
        EXPECT_TRUE(controller->availableOriginals().contains(item.id));
    }
    expectStoredFilesSound();
}

TEST_F(LibraryImportTest, APickedFileThatCannotBeReadLeavesNothingAndTheOthersGoOn) {
    const fs::path in = dir.path() / "in";
    writeFile(in / "good.flac", 10);
    fs::create_directories(in / "folder.mp3");
    // A directory, a FIFO and a dangling symlink all carry an audio extension, so each is refused
    // at the file level rather than by its name.
    ASSERT_EQ(::mkfifo((in / "pipe.mp3").c_str(), 0644), 0);
    fs::create_symlink(in / "nowhere", in / "dangling.mp3");
    struct Case {
        std::string name;
    };
    // Each round pairs one bad pick with good.flac. The bad pick gives the kMissing notice, yet
    // importDone still counts both files of that call.
    for (const std::string name : {"missing.mp3", "folder.mp3", "pipe.mp3", "dangling.mp3"}) {
        awaitTask(controller->importFiles(
            {{name, (in / name).string()}, {"good.flac", (in / "good.flac").string()}}));
        EXPECT_EQ(controller->notice().toStdString(),
                  "无法导入 " + name + "：FileSystemException: " + kMissing + ", path = '" +
                      (in / name).string() + "'");
        EXPECT_EQ(controller->importDone(), 2);
    }
    // good.flac is stored again in each of the four rounds, so repeated picks of one file make
    // separate items here.
    EXPECT_EQ(controller->items().size(), 4u);
    expectStoredFilesSound();
}

TEST_F(LibraryImportTest, AFailedSaveLeavesNeitherAnItemNorAFile) {
    writeFile(dir.path() / "a.mp3", 10);
    {
        // The second connection is closed at the end of this block, before the import runs. Its
        // trigger makes every insert into library abort with "no room".
        SQLite::Database peer(repository->databaseFile().string(), SQLite::OPEN_READWRITE);
        peer.exec("CREATE TRIGGER refuse BEFORE INSERT ON library BEGIN "
                  "SELECT RAISE(ABORT, 'no room'); END");
    }
    awaitTask(controller->importFiles({{"a.mp3", (dir.path() / "a.mp3").string()}}));
    EXPECT_TRUE(controller->items().empty());
    // rfind at position 0 checks that the notice starts with this prefix.
    EXPECT_EQ(controller->notice().toStdString().rfind("无法导入 a.mp3：", 0), 0u);
    EXPECT_NE(controller->notice().toStdString().find("no room"), std::string::npos);
    EXPECT_TRUE(filesIn(repository->originals()).empty());

    // The scanned import counts it as that entry's failure, with nothing left either.
    const auto result = importScanned(scan(dir.path()));
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(result.imported, 0);
    EXPECT_TRUE(controller->items().empty());
    EXPECT_TRUE(filesIn(repository->originals()).empty());
    EXPECT_TRUE(filesIn(repository->temporary()).empty());
}

TEST_F(LibraryImportTest, APickedFileChangingWhileCopiedHasNoSourceKey) {
    const fs::path big = dir.path() / "growing.wav";
    // 64 << 20 is 67,108,864 bytes, large enough that the copy takes several chunks while the
    // writer below keeps growing the file.
    writeFile(big, 64 << 20);
    std::atomic<bool> done = false;
    std::thread writer([&] {
        while (!done) {
            // Appends one byte about every 200 microseconds, so the source's size changes while it
            // is being copied.
            FILE* f = std::fopen(big.c_str(), "ab");
            std::fputc(1, f);
            std::fclose(f);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    awaitTask(controller->importFiles({{"growing.wav", big.string()}}));
    done = true;
    writer.join();
    ASSERT_EQ(controller->items().size(), 1u);
    // The item is still kept, but without a source key, because no single scan of the file would
    // match what was copied.
    EXPECT_TRUE(controller->items()[0].sourceKeys.empty());
    expectStoredFilesSound();
}

TEST_F(LibraryImportTest, ClosingStopsAPickAtItsNextChunkAndASecondImportWaitsItsTurn) {
    const fs::path big = dir.path() / "big.wav";
    writeFile(big, 64 << 20);
    writeFile(dir.path() / "small.wav", 5);
    // The task is not awaited, so it runs until its first suspension and leaves the controller
    // marked as importing.
    auto first = controller->importFiles({{"big.wav", big.string()}});
    ASSERT_TRUE(controller->importing());
    // Another picker import returns at once; a scanned one is refused.
    awaitTask(controller->importFiles({{"small.wav", (dir.path() / "small.wav").string()}}));
    try {
        // importScanned throws while another import runs, so reaching ADD_FAILURE means the busy
        // check let it through.
        importScanned(scan(dir.path()));
        ADD_FAILURE() << "accepted";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), "正在导入，请稍候。");
    }
    // close stops the running copy; awaiting first afterwards lets it finish its cleanup before
    // the folders are checked.
    awaitTask(controller->close());
    awaitTask(std::move(first));
    EXPECT_TRUE(controller->items().empty());
    EXPECT_TRUE(filesIn(repository->originals()).empty());
    EXPECT_TRUE(filesIn(repository->temporary()).empty());
    // Closed: nothing more is imported.
    awaitTask(controller->importFiles({{"small.wav", (dir.path() / "small.wav").string()}}));
    // Fields are imported, duplicates, failed, stopped and errors. After close a scanned import
    // adds nothing and reports itself as stopped.
    EXPECT_EQ(importScanned(scan(dir.path())), (MediaImportResult{0, 0, 0, true, {}}));
    EXPECT_TRUE(controller->items().empty());
}

TEST_F(LibraryImportTest, ScannedFilesJoinTheGroupAfterItsLastMember) {
    const fs::path in = dir.path() / "in";
    const auto group = controller->createGroup("Album");
    for (int i = 0; i < 4; ++i) {
        writeFile(in / "old" / ("o" + std::to_string(i) + ".mp3"), 100 + i);
    }
    // The four old files take group positions 0 to 3, so new members must continue from 4.
    importScanned(scan(in / "old"), group.id);
    ASSERT_EQ(controller->itemsInGroup(group.id).size(), 4u);
    writeFile(in / "new" / "a.mp3", 7);
    writeFile(in / "new" / "b.ogg", 8);
    writeFile(in / "new" / "c.MP4", 9);
    const auto entries = scan(in / "new", {"b.ogg", "a.mp3", "c.MP4"});
    const auto result = importScanned(entries, group.id);
    // Members join in the order given rather than by name, so b.ogg gets position 4 and c.MP4 gets
    // position 6.
    EXPECT_EQ(result, (MediaImportResult{3, 0, 0, false, {}}));
    EXPECT_EQ(controller->notice().toStdString(), "已加入 3 项。");
    const auto members = controller->itemsInGroup(group.id);
    ASSERT_EQ(members.size(), 7u);
    EXPECT_EQ(members[4].originalName, "b.ogg");
    EXPECT_EQ(members[5].originalName, "a.mp3");
    EXPECT_EQ(members[6].originalName, "c.MP4");
    EXPECT_EQ(members[6].category, "video");
    EXPECT_EQ(members[6].groupOrder, 6);
    for (const auto& entry : entries) {
        EXPECT_TRUE(controller->isSourceImported(entry));
    }
    EXPECT_FALSE(controller->importing());
    EXPECT_EQ(controller->importDone(), 3);
    expectStoredFilesSound();

    // An original deleted outside the program: the entry is no longer marked once refreshed.
    const auto gone = members[5];
    // members[5] is a.mp3, which is entries[1] in the given order. Only that entry stops counting
    // as imported, and only after refreshAvailableOriginals.
    fs::remove(gone.originalPath);
    awaitTask(controller->refreshAvailableOriginals());
    EXPECT_FALSE(controller->isSourceImported(entries[1]));
    EXPECT_TRUE(controller->isSourceImported(entries[0]));
}

TEST_F(LibraryImportTest, DuplicatesAtAnotherPathAddTheirSourceKey) {
    const fs::path in = dir.path() / "in";
    writeFile(in / "first" / "song.mp3", 1000);
    importScanned(scan(in / "first"));
    ASSERT_EQ(controller->items().size(), 1u);
    const std::string id = controller->items()[0].id;
    writeFile(in / "second" / "copy.mp3", 1000);
    writeFile(in / "second" / "other.mp3", 1000 + 1);
    const auto entries = scan(in / "second");
    // The scan sorts by name, so entries[0] is copy.mp3 and entries[1] is other.mp3.
    auto result = importScanned({entries[0]});
    EXPECT_EQ(result, (MediaImportResult{0, 1, 0, false, {}}));
    EXPECT_EQ(controller->notice().toStdString(), "已加入 0 项，跳过 1 项重复资源。");
    ASSERT_EQ(controller->items().size(), 1u);
    // A duplicate adds no item. Instead the existing item gains the new entry's source key, so it
    // now has two.
    EXPECT_EQ(controller->items()[0].sourceKeys.size(), 2u);
    EXPECT_TRUE(controller->isSourceImported(entries[0]));

    // A stored digest that cannot be trusted (the original's time changed) is taken again,
    // kept, and still finds the duplicate.
    const timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, controller->items()[0].originalPath.c_str(), times, 0), 0);
    writeFile(in / "third" / "again.mp3", 1000);
    result = importScanned(scan(in / "third"));
    EXPECT_EQ(result.duplicates, 1);
    EXPECT_EQ(controller->items()[0].originalModifiedMs, 1000000000);
    // The refreshed time and digest are also written back to the stored row, not only kept in
    // memory.
    EXPECT_EQ(rows(repository->databaseFile()).at(id), controller->items()[0].toJsonText());

    // The same size with other content is new.
    result = importScanned({entries[1]});
    EXPECT_EQ(result.imported, 1);
    expectStoredFilesSound();
}

TEST_F(LibraryImportTest, EntriesThatChangedOrVanishedAfterTheScanFail) {
    const fs::path in = dir.path() / "in";
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"}) {
        writeFile(in / name, 20);
    }
    const auto entries = scan(in);
    // Each file is altered in a different way after the scan: a gets a new time, b a new size, c
    // is removed and d is replaced by a directory. Only e still matches its scan.
    const timespec times[2] = {{0, UTIME_OMIT}, {2000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (in / "a.mp3").c_str(), times, 0), 0);
    writeFile(in / "b.mp3", 21);
    fs::remove(in / "c.mp3");
    fs::remove(in / "d.mp3");
    fs::create_directories(in / "d.mp3");
    const auto result = importScanned(entries);
    // File-system failures keep their kind and path in the line, as the notices show them.
    auto changed = [&](const std::string& name) {
        return name + "：FileSystemException: " + kChanged + ", path = '" + (in / name).string() +
               "'";
    };
    EXPECT_EQ(result.imported, 1);
    EXPECT_EQ(result.failed, 4);
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(result.errors, (std::vector<std::string>{changed("a.mp3"), changed("b.mp3"),
                                                       changed("c.mp3"), changed("d.mp3")}));
    EXPECT_EQ(controller->notice().toStdString(), "已加入 1 项，4 项未能加入。");
    expectStoredFilesSound();
}

TEST_F(LibraryImportTest, AGroupDeletedDuringTheImportFailsNewEntriesButNotDuplicates) {
    const fs::path in = dir.path() / "in";
    writeFile(in / "known.mp3", 50);
    importScanned(scan(in));
    writeFile(in / "more" / "a.mp3", 51);
    // b.mp3 is written with the same size as known.mp3 and is the entry counted as the duplicate,
    // which succeeds even after its group is gone.
    writeFile(in / "more" / "b.mp3", 50);
    writeFile(in / "more" / "c.mp3", 52);
    const auto group = controller->createGroup("Doomed");
    const auto entries = scan(in / "more", {"a.mp3", "b.mp3", "c.mp3"});
    bool deleted = false;
    // The first change signal seen while importing schedules the deletion. Using singleShot(0)
    // makes it run from the event loop after the signal, not inside the controller's own emission.
    QObject::connect(controller.get(), &LibraryController::changed, [&] {
        if (!deleted && controller->importing()) {
            deleted = true;
            QTimer::singleShot(0, [&] { controller->deleteGroup(group.id); });
        }
    });
    const auto result = importScanned(entries, group.id);
    EXPECT_EQ(result.imported, 0);
    EXPECT_EQ(result.duplicates, 1);
    EXPECT_EQ(result.failed, 2);
    EXPECT_EQ(result.errors, (std::vector<std::string>{std::string("a.mp3：") + kTargetGroupGone,
                                                       std::string("c.mp3：") + kTargetGroupGone}));
    EXPECT_EQ(controller->notice().toStdString(), "已加入 0 项，跳过 1 项重复资源，2 项未能加入。");
    expectStoredFilesSound();
}

TEST_F(LibraryImportTest, CancellingDuringTheThirdOfFiveStopsWithTheCountsSoFar) {
    const fs::path in = dir.path() / "in";
    const std::vector<std::string> names = {"1.mp3", "2.mp3", "3.mp3", "4.mp3", "5.mp3"};
    for (size_t i = 0; i < names.size(); ++i) {
        writeFile(in / names[i], 100 + i);
    }
    const auto entries = scan(in, names);
    // The cancel takes effect while the third entry is current. The first two stay imported, and
    // the third leaves no item and no file.
    QObject::connect(controller.get(), &LibraryController::changed, [&] {
        if (controller->importName() == "3.mp3") {
            controller->cancelImport();
        }
    });
    const auto result = importScanned(entries);
    EXPECT_EQ(result, (MediaImportResult{2, 0, 0, true, {}}));
    EXPECT_EQ(controller->notice().toStdString(), "已停止加入，已加入 2 项。");
    EXPECT_EQ(controller->importDone(), 2);
    EXPECT_EQ(controller->items().size(), 2u);
    expectStoredFilesSound();
}

TEST_F(LibraryImportTest, ACandidateRemovedWhileItIsHashedIsNotADuplicate) {
    const fs::path in = dir.path() / "in";
    writeFile(in / "first" / "big.wav", 64 << 20);
    importScanned(scan(in / "first"));
    ASSERT_EQ(controller->items().size(), 1u);
    // Its stored digest can no longer be trusted, so the search must hash it.
    const auto candidate = controller->items()[0];
    // The new modification time makes the stored digest untrustworthy, so the duplicate search has
    // to read this large original again.
    const timespec times[2] = {{0, UTIME_OMIT}, {3000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, candidate.originalPath.c_str(), times, 0), 0);
    writeFile(in / "second" / "same.wav", 64 << 20);
    const auto entries = scan(in / "second");

    // Removes the candidate as soon as a worker has its original open, that is mid-hash.
    QTimer watch;
    bool removed = false;
    // Polls the process's open descriptors every millisecond. Seeing one resolve to the
    // candidate's original means a worker is hashing it, and the candidate is removed at that
    // moment.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (removed) {
            return;
        }
        for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            if (fs::read_symlink(fd.path(), error) == candidate.originalPath) {
                removed = true;
                awaitTask(controller->remove(candidate.id));
                return;
            }
        }
    });
    watch.start(1);
    const auto result = importScanned(entries);
    watch.stop();
    ASSERT_TRUE(removed);
    // The candidate vanished during the search, so same.wav is imported as new rather than matched
    // as a duplicate, and it gets a fresh id.
    EXPECT_EQ(result, (MediaImportResult{1, 0, 0, false, {}}));
    ASSERT_EQ(controller->items().size(), 1u);
    EXPECT_NE(controller->items()[0].id, candidate.id);
    expectStoredFilesSound();
}

TEST(ImportFileSteps, ACommitNeverReplacesAnExistingName) {
    test::TempDir dir;
    writeFile(dir.path() / "part", 3);
    writeFile(dir.path() / "taken", 5);
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
    // An existing file and a dangling symlink both count as taken names. The commit throws, keeps
    // the partial file, and does not create the link's target.
    for (const char* target : {"taken", "dangling"}) {
        EXPECT_THROW(commitPartial(dir.file("part"), dir.file(target)), FileSystemException);
        EXPECT_TRUE(fs::exists(dir.path() / "part"));
    }
    EXPECT_EQ(fs::file_size(dir.path() / "taken"), 5u);
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
    // A free name succeeds: the returned stat describes the committed 3-byte file, and the partial
    // name is gone.
    const struct stat status = commitPartial(dir.file("part"), dir.file("new"));
    EXPECT_EQ(status.st_size, 3);
    EXPECT_FALSE(fs::exists(dir.path() / "part"));
}

} // namespace
} // namespace quorel::data
