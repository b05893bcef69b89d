/*
 * Integration tests for the system media scan against the real platform plug-in, run in process
 * and reached over its scan channel. Most tests build real folder trees in temporary folders, scan
 * them and compare the sorted keys and errors of the batches; the default-folder test relies on
 * main giving the process its own HOME with a user-dirs file. Tests that need another user or a
 * private mount namespace start this same binary again through setpriv or unshare with a child
 * flag, and the child prints its entries and errors as lines that the parent parses. Further tests
 * check copying a found file and the open and reveal actions, including the exact message texts
 * they report.
 */
#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/file_streams.h"
#include "data/library_errors.h"
#include "data/media_scan_walk.h"
#include "data/media_source_actions.h"
#include "data/modified_time.h"
#include "data/system_media_scan_source.h"
#include "event_loop.h"
#include "library_test_support.h"
#include "media_scan_channel.h"
#include "media_scan_support.h"
#include "platform_channel_error.h"
#include "plugin_harness.h"
#include "quorel_toolkit/standard_message_codec.h"
#include "test_support.h"

namespace fs = std::filesystem;
using quorel::data::MediaScanBatch;
using quorel::data::MediaScanEntry;
using quorel::data::SystemMediaScanSource;
using quorel::test::awaitTask;
using quorel::test::isolatedServices;
using quorel::test::PluginHarness;
using quorel::test::TempDir;
using quorel::test::writeFile;

namespace {

// The exact texts reported to the user; tests compare them as whole strings.
constexpr const char* kSourceChanged = "文件已变化或无法读取，请刷新后重新选择。";
constexpr const char* kTargetExists = "目标文件已存在，已取消复制。";
constexpr const char* kCannotOpen = "无法打开此媒体来源，请刷新列表。";

// Canonical path of this binary, set in main, so a test can start it again as a child.
std::string selfPath;

// The real plug-in in process and the application's client of its scan channel.
struct Scanner {
    // A test can keep its own copy of the services, as the launcher test does, before they are
    // moved into the harness.
    explicit Scanner(quorel_platform::PluginServices services = isolatedServices())
        : harness(std::move(services)) {}
    PluginHarness harness;
    // Declared in this order because the channel is built from the harness's messenger and the
    // source from the channel.
    quorel::MediaScanChannel channel{harness.engine.appMessenger()};
    SystemMediaScanSource source{channel};
};

std::string home() {
    return std::getenv("HOME");
}

// Runs a scan of `root` and prints one line per entry ("E key category size") and per error
// ("X text"): what the parent test reads from a scan in another namespace or as another user.
int scanChild(const std::string& root) {
    Scanner scanner;
    const auto batches = quorel::test::scanAll(scanner.source, {}, {root});
    for (const auto& batch : batches) {
        for (const auto& entry : batch.entries) {
            std::cout << "E " << entry.key << "\n";
        }
        for (const auto& error : batch.errors) {
            std::cout << "X " << error << "\n";
        }
    }
    // Flushed so every line is written out before the child returns from main.
    std::cout.flush();
    return 0;
}

// Keeps the lines that start with the kind letter and a space, without those two characters,
// sorted so a comparison ignores walk order; a last line with no newline is still read, and a bare
// "E " is dropped by the length check.
std::vector<std::string> linesOf(const std::string& output, char kind) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        const size_t end = output.find('\n', start);
        const std::string line =
            output.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.size() > 2 && line[0] == kind && line[1] == ' ') {
            lines.push_back(line.substr(2));
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace

// The tree holds one file for each thing the walk must leave out: a non-media file, a zero-byte
// file, folders named Build, .hidden, node_modules and Program Files, the excluded data folder,
// names that are not valid UTF-8, links to a file or a folder, a dangling link and a FIFO. The
// "build2" folder and both "Rock" and "rock" are kept.
TEST(MediaScan, FindsMediaAndSkipsWhatItMustNotEnter) {
    TempDir dir;
    const fs::path r = dir.path() / "root";
    writeFile(r / "a.mp3", 3);
    writeFile(r / "B.MKV", 4);
    writeFile(r / "c.Opus", 5);
    writeFile(r / "notes.txt", 6);
    writeFile(r / "empty.mp3", 0);
    writeFile(r / "Build" / "x.mp3", 1);
    writeFile(r / "build2" / "y.mp3", 1);
    writeFile(r / ".hidden" / "z.mp3", 1);
    writeFile(r / "node_modules" / "q.mp3", 1);
    writeFile(r / "Program Files" / "p.mp3", 1);
    writeFile(r / "Rock" / "s.mp3", 2);
    writeFile(r / "rock" / "s.mp3", 2);
    writeFile(r / "\xff\xfe.mp3", 1);
    writeFile(r / "bad\xc3" / "k.mp3", 1);
    writeFile(r / "quorel-data" / "library" / "originals" / "o.mp3", 1);
    writeFile(dir.path() / "elsewhere" / "m.mp3", 1);
    fs::create_symlink(r / "a.mp3", r / "link.mp3");
    fs::create_symlink(dir.path() / "elsewhere", r / "linked");
    fs::create_symlink(r / "gone.mp3", r / "dangling.mp3");
    ASSERT_EQ(::mkfifo((r / "pipe.mp3").c_str(), 0644), 0);

    Scanner scanner;
    const auto batches =
        quorel::test::scanAll(scanner.source, {(r / "quorel-data").string()}, {r.string()});
    // Six entries fit in one batch, and skipping the other paths reports no error.
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_TRUE(batches[0].errors.empty());
    // Listed in byte order, matching keysOf: "B.MKV" and "Rock" come before "a.mp3".
    const std::vector<std::string> expected = {
        (r / "B.MKV").string(),  (r / "Rock" / "s.mp3").string(),
        (r / "a.mp3").string(),  (r / "build2" / "y.mp3").string(),
        (r / "c.Opus").string(), (r / "rock" / "s.mp3").string()};
    EXPECT_EQ(quorel::test::keysOf(batches), expected);
    for (const auto& entry : batches[0].entries) {
        struct stat status {};
        // Each entry's locator must name a file that stat can see; size and time must match what
        // stat reports, with the time floored as in modifiedMs, and the duration is still 0.
        ASSERT_EQ(::stat(entry.locator.c_str(), &status), 0);
        EXPECT_EQ(entry.key, entry.locator);
        EXPECT_EQ(entry.name, fs::path(entry.locator).filename().string());
        EXPECT_EQ(entry.directory, fs::path(entry.locator).parent_path().string());
        EXPECT_EQ(entry.size, status.st_size);
        EXPECT_EQ(entry.modifiedMs, quorel::data::modifiedMs(status));
        EXPECT_EQ(entry.durationMs, 0);
        EXPECT_EQ(entry.category, entry.name == "B.MKV" ? "video" : "audio") << entry.name;
    }
}

// A root that is missing, a plain file, a dangling link or a link to a file gives one batch with
// no entries and no error.
TEST(MediaScan, RootsThatAreMissingFilesOrLinks) {
    TempDir dir;
    const fs::path real = dir.path() / "real";
    writeFile(real / "song.flac", 8);
    writeFile(dir.path() / "file.mp3", 8);
    fs::create_symlink(real, dir.path() / "music-link");
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
    fs::create_symlink(dir.path() / "file.mp3", dir.path() / "file-link");
    struct Case {
        std::string root;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases = {
        {(dir.path() / "missing").string(), {}},
        {(dir.path() / "file.mp3").string(), {}},
        {(dir.path() / "dangling").string(), {}},
        {(dir.path() / "file-link").string(), {}},
        // A root that links to a folder is resolved once: its entries name the real folder.
        {(dir.path() / "music-link").string(), {(real / "song.flac").string()}},
        {(dir.path() / "music-link" / ".." / "real" / "").string(),
         {(real / "song.flac").string()}},
    };
    Scanner scanner;
    for (const auto& c : cases) {
        const auto batches = quorel::test::scanAll(scanner.source, {}, {c.root});
        ASSERT_EQ(batches.size(), 1u) << c.root;
        EXPECT_EQ(quorel::test::keysOf(batches), c.keys) << c.root;
        EXPECT_TRUE(batches[0].errors.empty()) << c.root;
    }
}

// The default folders come back in the order of the user-dirs file written in main: Music, Videos,
// Downloads. A scan whose only extra root is Music/inner also walks the defaults, so clip.mp4 is
// found, and two.mp3 appears once although both Music and Music/inner reach it.
TEST(MediaScan, DefaultFoldersComeFirstAndAFolderInsideOneIsWalkedOnce) {
    const fs::path music = fs::path(home()) / "Music";
    writeFile(music / "one.mp3", 1);
    writeFile(music / "inner" / "two.mp3", 1);
    writeFile(fs::path(home()) / "Downloads" / "clip.mp4", 1);
    Scanner scanner;
    const auto folders = awaitTask(scanner.channel.defaultFolders());
    ASSERT_TRUE(folders);
    EXPECT_EQ(*folders, (std::vector<std::string>{music.string(), home() + "/Videos",
                                                  home() + "/Downloads"}));
    const auto batches = quorel::test::scanAll(scanner.source, {}, {(music / "inner").string()});
    EXPECT_EQ(quorel::test::keysOf(batches),
              (std::vector<std::string>{home() + "/Downloads/clip.mp4",
                                        (music / "inner" / "two.mp3").string(),
                                        (music / "one.mp3").string()}));
    EXPECT_TRUE(quorel::test::errorsOf(batches).empty());
    // Removed because every test in this process shares the one HOME.
    fs::remove_all(music);
    fs::remove_all(fs::path(home()) / "Downloads");
}

// 250 files spread as i/60 over folders f0 to f4; batches fill to 100 across folder boundaries,
// giving 100, 100 and 50.
TEST(MediaScan, BatchesOfAHundredAndASecondScanSupersedesTheFirst) {
    TempDir dir;
    for (int i = 0; i < 250; ++i) {
        writeFile(dir.path() / ("f" + std::to_string(i / 60)) / ("t" + std::to_string(i) + ".wav"),
                  1);
    }
    Scanner scanner;
    const auto batches = quorel::test::scanAll(scanner.source, {}, {dir.path().string()});
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].entries.size(), 100u);
    EXPECT_EQ(batches[1].entries.size(), 100u);
    EXPECT_EQ(batches[2].entries.size(), 50u);
    const auto keys = quorel::test::keysOf(batches);
    // The set size shows that no file was handed over twice.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 250u);

    // The first scan is still waiting to hand over its second batch when the second starts.
    std::vector<MediaScanBatch> first;
    std::vector<MediaScanBatch> second;
    std::optional<QCoro::Task<>> secondScan;
    // The second scan is started from inside the first one's receiver, so the first keeps only the
    // batch it is receiving while the second gets all three.
    awaitTask(scanner.source.scan({}, {dir.path().string()}, [&](MediaScanBatch batch) {
        first.push_back(std::move(batch));
        if (!secondScan) {
            secondScan.emplace(
                scanner.source.scan({}, {dir.path().string()}, [&](MediaScanBatch b) {
                    second.push_back(std::move(b));
                    return true;
                }));
        }
        return true;
    }));
    ASSERT_TRUE(secondScan);
    awaitTask(std::move(*secondScan));
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(second.size(), 3u);

    // cancel() ends a running scan without its last batch; a receiver that stops listening ends
    // it at the next hand-over.
    std::vector<MediaScanBatch> cancelled;
    // Calling cancel() from the receiver of the first batch leaves exactly that one batch
    // delivered.
    awaitTask(scanner.source.scan({}, {dir.path().string()}, [&](MediaScanBatch batch) {
        cancelled.push_back(std::move(batch));
        scanner.source.cancel();
        return true;
    }));
    EXPECT_EQ(cancelled.size(), 1u);
    int taken = 0;
    // Answering false from the receiver stops the scan after that single batch.
    awaitTask(scanner.source.scan({}, {dir.path().string()}, [&](MediaScanBatch) {
        ++taken;
        return false;
    }));
    EXPECT_EQ(taken, 1);
}

// The first walk of a source hands over two batches, then blocks as a walker does in a folder of
// a hung network mount, until the test lets it go (or 20 s pass); later walks run at once.
struct BlockingWalks {
    // Guards every field below, which the walker thread and the test both read and write.
    std::mutex mutex;
    std::condition_variable changed;
    // Counts calls of the walk function, so that only the first call blocks.
    int walks = 0;
    // True while the walker waits, so the test can see that it has reached its hung point.
    bool blocked = false;
    bool released = false;
    bool timedOut = false;
    std::optional<bool> lateHandOver; // what the released walk's next hand-over answered
};

// A batch of one entry at a made-up path; nothing on disk is touched.
MediaScanBatch batchOf(const std::string& name) {
    MediaScanEntry entry;
    entry.key = entry.locator = "/hung/" + name;
    entry.name = name;
    entry.category = "audio";
    entry.directory = "/hung";
    entry.size = 1;
    MediaScanBatch batch;
    batch.entries.push_back(entry);
    return batch;
}

TEST(MediaScan, AStoppedScanNeverWaitsForItsBlockedWalker) {
    // Shared with the walk function, so this state outlives the source, channel and harness; the
    // owner count falls back to one only once every copy of the walk function is gone, which the
    // end of the test uses as the sign that the walker has finished.
    auto walks = std::make_shared<BlockingWalks>();
    // Held by unique_ptr so the test can destroy them while the walker still hangs.
    auto harness = std::make_unique<PluginHarness>();
    auto channel = std::make_unique<quorel::MediaScanChannel>(harness->engine.appMessenger());
    auto source = std::make_unique<SystemMediaScanSource>(
        *channel, [walks](const quorel::data::MediaScanWalk& walk) {
            std::unique_lock lock(walks->mutex);
            if (++walks->walks > 1) {
                lock.unlock();
                walk.deliver(batchOf("next.wav"));
                return;
            }
            lock.unlock();
            walk.deliver(batchOf("first.wav"));
            walk.deliver(batchOf("second.wav"));
            lock.lock();
            walks->blocked = true;
            walks->changed.notify_all();
            // Waits at most 20 s; timedOut records whether the test let it go in time.
            walks->timedOut = !walks->changed.wait_for(lock, std::chrono::seconds(20),
                                                       [&] { return walks->released; });
            walks->blocked = false;
            lock.unlock();
            // Back from the hung folder: nobody takes anything any more.
            const bool taken = walk.deliver(batchOf("late.wav"));
            lock.lock();
            walks->lateHandOver = taken;
        });

    // The user stops the scan when its first batch arrives; the walker goes on into the hung
    // folder, with its second batch handed over meanwhile.
    std::vector<std::string> stopped;
    awaitTask(source->scan({}, {}, [&](MediaScanBatch batch) {
        stopped.push_back(batch.entries.at(0).name);
        source->cancel();
        return true;
    }));
    {
        std::lock_guard lock(walks->mutex);
        // The scan must have ended before the walker came back: no timeout, and no late hand-over
        // recorded yet.
        EXPECT_TRUE(!walks->timedOut && !walks->lateHandOver)
            << "the stopped scan ended only when its walker came back";
    }
    // The second batch, handed over after cancel(), never reaches the receiver.
    EXPECT_EQ(stopped, std::vector<std::string>{"first.wav"});

    // The next scan runs while the old walker still hangs.
    std::vector<std::string> next;
    // The second call of the walk function delivers at once, so this scan ends without waiting for
    // the hung one.
    awaitTask(source->scan({}, {}, [&](MediaScanBatch batch) {
        next.push_back(batch.entries.at(0).name);
        return true;
    }));
    EXPECT_EQ(next, std::vector<std::string>{"next.wav"});

    // The source, its channel and the plug-in go while the walker hangs; when it comes back it
    // finds only what it owns.
    source.reset();
    channel.reset();
    harness.reset();
    {
        // Waits up to 5 s for the first walker to be seen blocked, then lets it go under the lock,
        // so the release cannot be missed.
        std::unique_lock lock(walks->mutex);
        ASSERT_TRUE(
            walks->changed.wait_for(lock, std::chrono::seconds(5), [&] { return walks->blocked; }));
        walks->released = true;
    }
    walks->changed.notify_all();
    // Polls for up to 5 s (500 rounds of 10 ms) until the walker has given up its copy of the
    // shared state.
    for (int i = 0; i < 500 && walks.use_count() > 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(walks.use_count(), 1) << "the walker thread did not end";
    std::lock_guard lock(walks->mutex);
    // A hand-over after the source is gone answers false.
    EXPECT_EQ(walks->lateHandOver, false);
    EXPECT_EQ(stopped, std::vector<std::string>{"first.wav"}) << "its results were dropped";
}

// The child binds the root onto root/sub/loop inside a private mount namespace, so walking into
// sub/loop leads back to the root; each file must still appear once, with no error.
TEST(MediaScan, ABindMountOfAnAncestorDoesNotLoopAsRoot) {
    if (::geteuid() != 0 || !quorel::test::haveProgram("unshare")) {
        GTEST_SKIP() << "needs root and unshare for a private mount namespace";
    }
    TempDir dir;
    const fs::path root = dir.path() / "root";
    writeFile(root / "a.mp3", 1);
    writeFile(root / "sub" / "b.mp3", 1);
    fs::create_directories(root / "sub" / "loop");
    const auto result = quorel::test::runCommand({"unshare", "-m", "--propagation", "private",
                                                  selfPath, "--bind-loop-child", root.string()});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(
        linesOf(result.output, 'E'),
        (std::vector<std::string>{(root / "a.mp3").string(), (root / "sub" / "b.mp3").string()}))
        << result.output;
    EXPECT_TRUE(linesOf(result.output, 'X').empty()) << result.output;
}

// The child runs as uid and gid 65534 with no groups, so the mode-0000 folder cannot be read; the
// modes are set by hand, and the folder is given 0755 again after the run.
TEST(MediaScan, AnUnreadableFolderIsReportedAndTheWalkGoesOn) {
    if (::geteuid() != 0 || !quorel::test::haveProgram("setpriv")) {
        GTEST_SKIP() << "needs root to walk as another user";
    }
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const fs::path root = dir.path() / "root";
    writeFile(root / "open" / "a.mp3", 1);
    writeFile(root / "closed" / "hidden.mp3", 1);
    writeFile(root / "b.flac", 1);
    for (const auto& p : {root, root / "open"}) {
        ::chmod(p.c_str(), 0755);
    }
    for (const auto& p : {root / "open" / "a.mp3", root / "b.flac"}) {
        ::chmod(p.c_str(), 0644);
    }
    ::chmod((root / "closed").c_str(), 0000);
    const auto result =
        quorel::test::runCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                  selfPath, "--scan-child", root.string()});
    ::chmod((root / "closed").c_str(), 0755);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(
        linesOf(result.output, 'E'),
        (std::vector<std::string>{(root / "b.flac").string(), (root / "open" / "a.mp3").string()}))
        << result.output;
    // The error line is a fixed message followed by the unreadable folder's path.
    EXPECT_EQ(linesOf(result.output, 'X'),
              (std::vector<std::string>{"无法读取文件夹：" + (root / "closed").string()}))
        << result.output;
}

// Scanning /proc and /sys gives one empty batch with no error; the magic check accepts one value
// and refuses the other.
TEST(MediaScan, PseudoFileSystemsAreNeverEntered) {
    Scanner scanner;
    const auto batches = quorel::test::scanAll(scanner.source, {}, {"/proc", "/sys"});
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_TRUE(batches[0].entries.empty());
    EXPECT_TRUE(batches[0].errors.empty());
    EXPECT_TRUE(quorel::data::isPseudoFileSystemMagic(0x9fa0));
    EXPECT_FALSE(quorel::data::isPseudoFileSystemMagic(0xEF53));
}

TEST(MediaScan, PathKeysAndUtf8) {
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"/a/B/../Rock/", "/a/Rock"}, {"/a//b/./c.MP3", "/a/b/c.MP3"}, {"/", "/"}};
    for (const auto& [path, key] : keys) {
        // Double slashes collapse too, and a relative path is made absolute against the current
        // folder.
        EXPECT_EQ(SystemMediaScanSource::_pathKey(path), key) << path;
    }
    EXPECT_EQ(SystemMediaScanSource::_pathKey("rel/x.mp3"),
              fs::current_path().string() + "/rel/x.mp3");
    for (const char* good : {"abc", "音乐", "\xf0\x9f\x8e\xb5"}) {
        EXPECT_TRUE(quorel::toolkit::isValidUtf8(good)) << good;
    }
    // Five malformed byte sequences that the UTF-8 check must refuse.
    for (const char* bad : {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xe9\x9f", "\xf4\x90\x80\x80"}) {
        EXPECT_FALSE(quorel::toolkit::isValidUtf8(bad));
    }
}

namespace {

// Scans the parent folder with a fresh scanner, so the entry carries the values a real scan
// records; if the file is missing the test fails and an empty entry is returned.
MediaScanEntry foundEntry(const fs::path& path) {
    Scanner scanner;
    const auto batches = quorel::test::scanAll(scanner.source, {}, {path.parent_path().string()});
    for (const auto& batch : batches) {
        for (const auto& entry : batch.entries) {
            if (entry.locator == path.string()) {
                return entry;
            }
        }
    }
    ADD_FAILURE() << "not found: " << path;
    return {};
}

// Answers "" on success, "cancelled" on cancellation, or the exception text cut before ", path =
// ", so a test can compare it with a message without the path.
std::string copyFailure(SystemMediaScanSource& source, const MediaScanEntry& entry,
                        const std::string& target) {
    try {
        awaitTask(source.copyTo(entry, target));
        return "";
    } catch (const quorel::data::FileSystemException& e) {
        return e.message().substr(0, e.message().find(", path = "));
    } catch (const quorel::data::MediaScanCancelled&) {
        return "cancelled";
    }
}

} // namespace

TEST(MediaScanCopy, CopiesAFoundFileAndRefusesAChangedOne) {
    TempDir dir;
    const fs::path src = dir.path() / "in" / "song.mp3";
    // The comma operator creates the folder before the path is handed to writeBytes.
    quorel::test::writeBytes((fs::create_directories(src.parent_path()), src.string()),
                             {1, 2, 3, 4, 5, 6, 7, 8});
    const MediaScanEntry entry = foundEntry(src);
    Scanner scanner;

    EXPECT_EQ(copyFailure(scanner.source, entry, dir.file("copy")), "");
    EXPECT_EQ(quorel::test::readBytes(dir.file("copy")), quorel::test::readBytes(src.string()));
    // Anything at the target, a dangling link too, is refused and left as it is.
    EXPECT_EQ(copyFailure(scanner.source, entry, dir.file("copy")), kTargetExists);
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
    // The dangling link is not followed: its target "nowhere" is never created.
    EXPECT_EQ(copyFailure(scanner.source, entry, dir.file("dangling")), kTargetExists);
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));

    // Modified after the scan: a new time, or a new size.
    const timespec times[2] = {{0, UTIME_OMIT}, {entry.modifiedMs / 1000 + 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
    EXPECT_EQ(copyFailure(scanner.source, entry, dir.file("t1")), kSourceChanged);
    const MediaScanEntry later = foundEntry(src);
    quorel::test::writeBytes(src.string(), {1, 2, 3});
    // Puts back later's exact time, so only the size differs; for example 1700000000123 ms becomes
    // 1700000000 s and 123000000 ns.
    const timespec back[2] = {{0, UTIME_OMIT},
                              {later.modifiedMs / 1000, (later.modifiedMs % 1000) * 1000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), back, 0), 0);
    EXPECT_EQ(copyFailure(scanner.source, later, dir.file("t2")), kSourceChanged);

    // Replaced by a link or a FIFO: refused without following or blocking.
    const MediaScanEntry entry2 = foundEntry(src);
    fs::remove(src);
    fs::create_symlink(dir.path() / "copy", src);
    EXPECT_EQ(copyFailure(scanner.source, entry2, dir.file("t3")), kSourceChanged);
    fs::remove(src);
    ASSERT_EQ(::mkfifo(src.c_str(), 0644), 0);
    EXPECT_EQ(copyFailure(scanner.source, entry2, dir.file("t4")), kSourceChanged);
    fs::remove(src);
    EXPECT_EQ(copyFailure(scanner.source, entry2, dir.file("t5")), kSourceChanged);
    // No refused copy leaves a target file behind.
    for (const char* name : {"t1", "t2", "t3", "t4", "t5"}) {
        EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
    }
}

TEST(MediaScanCopy, ASupersededCopyStopsAtTheNextChunk) {
    TempDir dir;
    const fs::path src = dir.path() / "big.wav";
    // 40 << 20 is 41943040 bytes, large enough to need many chunks.
    writeFile(src, 40 << 20);
    const MediaScanEntry entry = foundEntry(src);
    int looks = 0;
    // The stop check answers true on its third call, so the copy throws and leaves a partial file
    // smaller than the source.
    EXPECT_THROW(
        quorel::data::copyScannedEntry(entry, dir.file("part"), [&] { return ++looks > 2; }),
        quorel::data::MediaScanCancelled);
    EXPECT_LT(fs::file_size(dir.path() / "part"), static_cast<uintmax_t>(40 << 20));
}

// Each bad entry, tried with both open and reveal, throws FormatException with the cannot-open
// text: an empty locator, a locator with an embedded NUL (the length-8 constructor keeps the NUL),
// a non-media category and an empty category.
TEST(MediaSourceActions, RefusesWhatCannotBeAMediaFileAndPassesThePluginsAnswer) {
    TempDir dir;
    const fs::path song = dir.path() / "song.mp3";
    writeFile(song, 4);
    auto services = isolatedServices();
    // Keeps the recording launcher so the test can later see which programs were started.
    auto launcher = std::static_pointer_cast<quorel::test::RecordingLauncher>(services.launcher);
    Scanner scanner(services);
    quorel::data::MediaSourceActions actions(scanner.channel);
    MediaScanEntry good;
    good.locator = song.string();
    good.category = "audio";
    struct Bad {
        std::string locator;
        std::string category;
    };
    for (const Bad& bad : std::vector<Bad>{{"", "audio"},
                                           {std::string("/a\0b.mp3", 8), "audio"},
                                           {song.string(), "text"},
                                           {song.string(), ""}}) {
        MediaScanEntry entry = good;
        entry.locator = bad.locator;
        entry.category = bad.category;
        for (bool reveal : {false, true}) {
            try {
                awaitTask(reveal ? actions.reveal(entry) : actions.open(entry));
                ADD_FAILURE() << "accepted";
            } catch (const quorel::data::FormatException& e) {
                EXPECT_EQ(e.message(), kCannotOpen);
            }
        }
    }
    // The plug-in refuses a file that is gone with its own code and text.
    MediaScanEntry gone = good;
    gone.locator = dir.file("gone.mp3");
    try {
        awaitTask(actions.open(gone));
        ADD_FAILURE() << "opened";
    } catch (const quorel::PlatformChannelError& e) {
        EXPECT_EQ(e.code(), "open_arguments");
        EXPECT_EQ(e.message(), "文件不存在或不是可打开的本地媒体，请刷新列表");
    }
    // Only an existing file reaches the desktop's opener, once, as one argument.
    const auto opened = [&] {
        std::vector<QStringList> runs;
        for (const auto& run : launcher->runs) {
            if (run.program == "/usr/bin/xdg-open") {
                runs.push_back(run.arguments);
            }
        }
        return runs;
    };
    // None of the refused requests started the opener.
    EXPECT_TRUE(opened().empty());
    EXPECT_NO_THROW(awaitTask(actions.open(good)));
    // The path is passed as one argument, even if it contains spaces.
    EXPECT_EQ(opened(),
              std::vector<QStringList>{QStringList{QString::fromStdString(song.string())}});
}

int main(int argc, char** argv) {
    // Read before anything else so the child tests can start this binary again.
    selfPath = fs::canonical("/proc/self/exe").string();
    // A home of this process's own, so the default folders are ours to fill.
    char pattern[] = "/tmp/quorel-scan-home-XXXXXX";
    // A fresh HOME for this process, so the default folders can be filled and removed freely;
    // failing to create it ends the run with code 2.
    const char* homeDir = ::mkdtemp(pattern);
    if (homeDir == nullptr) {
        return 2;
    }
    ::setenv("HOME", homeDir, 1);
    ::setenv("XDG_CONFIG_HOME", (std::string(homeDir) + "/.config").c_str(), 1);
    fs::create_directories(std::string(homeDir) + "/.config");
    {
        // The user-dirs file sets the three default folders under the new HOME.
        FILE* dirs = std::fopen((std::string(homeDir) + "/.config/user-dirs.dirs").c_str(), "w");
        std::fputs("XDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n"
                   "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n",
                   dirs);
        std::fclose(dirs);
    }
    // Created before either a child scan or the test run, both of which await Qt tasks.
    QCoreApplication app(argc, argv);
    int code = 0;
    if (argc == 3 && std::strcmp(argv[1], "--scan-child") == 0) {
        code = scanChild(argv[2]);
    } else if (argc == 3 && std::strcmp(argv[1], "--bind-loop-child") == 0) {
        // In a private mount namespace: the folder's own ancestor appears again inside it.
        const std::string root = argv[2];
        // Binds the root onto its own sub/loop inside the namespace; a failure prints the error
        // and exits with code 3.
        if (::mount(root.c_str(), (root + "/sub/loop").c_str(), nullptr, MS_BIND, nullptr) != 0) {
            std::perror("mount");
            code = 3;
        } else {
            code = scanChild(root);
        }
    } else {
        ::testing::InitGoogleTest(&argc, argv);
        code = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    // Errors are ignored so that cleanup cannot change the exit code.
    fs::remove_all(homeDir, ignored);
    return code;
}
