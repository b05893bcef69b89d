#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "data/media_category.h"
#include "data/media_scan_entry.h"
#include "data/modified_time.h"
#include "data/source_key.h"

namespace quorel::data {
namespace {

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
    EXPECT_EQ(lowerExtension("/x/.hidden"), "");
}

TEST(SourceKey, KeepsCaseAndNormalisesThePath) {
    EXPECT_EQ(pathKey("/Music/Rock/../Rock/./A.mp3"), "/Music/Rock/A.mp3");
    EXPECT_NE(pathKey("/Music/Rock/a.mp3"), pathKey("/Music/rock/a.mp3"));
    EXPECT_EQ(pathKey("/Music/Rock/"), "/Music/Rock");
    EXPECT_EQ(pathKey("/"), "/");
    EXPECT_EQ(pathKey("rel/x.mp3"), (std::filesystem::current_path() / "rel/x.mp3").string());

    MediaScanEntry entry{.key = "/音乐/\"q\".mp3", .size = 1234, .modifiedMs = -1};
    EXPECT_EQ(entry.sourceKey(), R"(["/音乐/\"q\".mp3",1234,-1])");
}

TEST(ModifiedTime, FloorsToTheMillisecondAlsoBeforeTheEpoch) {
    EXPECT_EQ(modifiedMs(timespec{1700000000, 999999999}), 1700000000999);
    EXPECT_EQ(modifiedMs(timespec{0, 0}), 0);
    EXPECT_EQ(modifiedMs(timespec{-1, 500000000}), -500); // -0.5 s
    EXPECT_EQ(modifiedMs(timespec{-1, 1}), -1000);        // -0.999999999 s floors to -1000

    const auto path =
        std::filesystem::temp_directory_path() / ("quorel-mtime-" + std::to_string(getpid()));
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    const timespec times[2] = {{1600000000, 123987654}, {1600000000, 123987654}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(modifiedMs(status), 1600000000123);
    std::filesystem::remove(path);
}

} // namespace
} // namespace quorel::data
