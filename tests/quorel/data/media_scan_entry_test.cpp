/*
 * Unit tests for the pure pieces the scan builds on: choosing a media category from a path's
 * extension, turning a path into its key, the text form of a source key, the key set that must
 * agree with comparing those texts, and flooring file times to milliseconds. Each test drives its
 * function with a table of cases and streams the input into the assertion message, so a failed row
 * names itself. The time test also round-trips a real file through utimensat and stat.
 */
#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "data/media_category.h"
#include "data/media_scan_entry.h"
#include "data/modified_time.h"
#include "data/source_key.h"
#include "data/source_key_set.h"

namespace quorel::data {
namespace {

// Only the last component's extension counts: a dot in a folder name ("/m.mp3/x") gives nothing, a
// name that is only a dot and extension (".mp3") gives nothing, and "f.tar.M4B" is judged by
// ".m4b" alone after lower-casing.
TEST(MediaCategory, ClassifiesByLowerCasedExtension) {
    const struct {
        const char* path;
        std::optional<std::string> category;
    } cases[] = {
        {"/m/a.MKV", "video"},      {"/m/b.Opus", "audio"},     {"/m/c.flac", "audio"},
        {"/m/d.m2ts", "video"},     {"/m/e.txt", std::nullopt}, {"/m/.mp3", std::nullopt},
        {"/m/noext", std::nullopt}, {"/m.mp3/x", std::nullopt}, {"/m/f.tar.M4B", "audio"},
        {"g.wmv", "video"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mediaCategory(c.path), c.category) << c.path;
    }
    EXPECT_EQ(lowerExtension("/x/Song.FLAC"), ".flac");
    // A leading dot marks a hidden name, not an extension, so the answer is empty.
    EXPECT_EQ(lowerExtension("/x/.hidden"), "");
}

TEST(SourceKey, KeepsCaseAndNormalisesThePath) {
    // Dot and dot-dot parts are resolved on the text alone and a trailing slash is dropped, except
    // for "/" itself; case is kept, so two paths that differ only in case give two keys.
    EXPECT_EQ(pathKey("/Music/Rock/../Rock/./A.mp3"), "/Music/Rock/A.mp3");
    EXPECT_NE(pathKey("/Music/Rock/a.mp3"), pathKey("/Music/rock/a.mp3"));
    EXPECT_EQ(pathKey("/Music/Rock/"), "/Music/Rock");
    EXPECT_EQ(pathKey("/"), "/");
    EXPECT_EQ(pathKey("rel/x.mp3"), (std::filesystem::current_path() / "rel/x.mp3").string());

    // The key is a compact JSON array of path, size and modification time; the quote is escaped
    // while the non-ASCII characters stay as they are, and the expected text pins this byte for
    // byte.
    MediaScanEntry entry{.key = "/音乐/\"q\".mp3", .size = 1234, .modifiedMs = -1};
    EXPECT_EQ(entry.sourceKey(), R"(["/音乐/\"q\".mp3",1234,-1])");
}

// The set answers exactly what comparing an entry's key text with the stored texts answers.
TEST(SourceKey, TheKeySetAgreesWithComparingTheTexts) {
    const MediaScanEntry quoted{.key = "/音乐/\"q\".mp3", .size = 1234, .modifiedMs = -1};
    const MediaScanEntry plain{.key = "/m/a.mp3", .size = 10, .modifiedMs = 1700000000000};
    // twin and later share plain's path but differ in size or in time, so the set must match all
    // three values, not the path alone.
    const MediaScanEntry twin{.key = "/m/a.mp3", .size = 11, .modifiedMs = 1700000000000};
    const MediaScanEntry later{.key = "/m/a.mp3", .size = 10, .modifiedMs = 1700000000001};
    const MediaScanEntry other{.key = "/m/b.mp3", .size = 10, .modifiedMs = 1700000000000};
    const MediaScanEntry accented{.key = "/m/é.mp3", .size = 1, .modifiedMs = 2};
    const MediaScanEntry entries[] = {quoted, plain, twin, later, other, accented};
    const struct {
        const char* name;
        std::vector<std::string> stored;
        std::vector<bool> taken;
    } cases[] = {
        {"computed keys",
         {quoted.sourceKey(), plain.sourceKey(), later.sourceKey()},
         {true, true, true}},
        {"the same key twice", {plain.sourceKey(), plain.sourceKey()}, {true, true}},
        {"other spellings of the same values",
         {R"([ "/m/a.mp3", 10, 1700000000000 ])", R"(["/m/\u00e9.mp3",1,2])",
          R"(["/m/b.mp3",10,1.7e12])", R"(["/m/b.mp3",10.0,1700000000000])"},
         {false, false, false, false}},
        {"not a key",
         {"", "[", "null", R"(["/m/a.mp3",10])", R"(["/m/a.mp3",10,1700000000000,0])",
          R"([1,10,1700000000000])", R"({"a":1})", R"(["/m/b.mp3",10,18446744073709551615])"},
         {false, false, false, false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        SourceKeySet keys;
        for (size_t i = 0; i < c.stored.size(); ++i) {
            EXPECT_EQ(keys.insert(c.stored[i]), c.taken[i]) << c.name << ": " << c.stored[i];
        }
        for (const auto& entry : entries) {
            // The reference answer: an entry counts as present exactly when its own computed key
            // text is among the stored strings, so every refused spelling must also leave
            // contains() false.
            const bool byText =
                std::find(c.stored.begin(), c.stored.end(), entry.sourceKey()) != c.stored.end();
            EXPECT_EQ(keys.contains(entry.key, entry.size, entry.modifiedMs), byText)
                << c.name << ": " << entry.sourceKey();
        }
    }
}

TEST(ModifiedTime, FloorsToTheMillisecondAlsoBeforeTheEpoch) {
    // Floors rather than truncates: before the epoch the seconds are negative and the nanoseconds
    // positive, so {-1, 1} is -0.999999999 s, which floors to -1000 ms and not to -999.
    EXPECT_EQ(modifiedMs(timespec{1700000000, 999999999}), 1700000000999);
    EXPECT_EQ(modifiedMs(timespec{0, 0}), 0);
    EXPECT_EQ(modifiedMs(timespec{-1, 500000000}), -500); // -0.5 s
    EXPECT_EQ(modifiedMs(timespec{-1, 1}), -1000);        // -0.999999999 s floors to -1000

    // The process id in the name keeps parallel runs from sharing one file.
    const auto path =
        std::filesystem::temp_directory_path() / ("quorel-mtime-" + std::to_string(getpid()));
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    // Both times get 123987654 ns; the expected 1600000000123 drops the sub-millisecond 987654 ns,
    // showing that the stat overload floors the same way.
    const timespec times[2] = {{1600000000, 123987654}, {1600000000, 123987654}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(modifiedMs(status), 1600000000123);
    std::filesystem::remove(path);
}

} // namespace
} // namespace quorel::data
