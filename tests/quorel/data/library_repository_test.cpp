/*
 * Exercises LibraryRepository against a real SQLite file in a temporary folder. Each test opens
 * the repository through the fixture's open(), which blocks on the asynchronous open task. Results
 * are checked either through the repository's own load methods or through peer(), a separate
 * read-write connection to database/quorel.sqlite. The peer connection also injects faults, such
 * as a malformed row or a trigger that aborts updates, so the repository's error reporting and
 * rollback can be observed from outside. The tests cover folder layout, persistence across reopen,
 * stored record text, sort order, settings replacement, grouped writes and use after close.
 */
#include <filesystem>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "data/library_errors.h"
#include "data/library_repository.h"
#include "library_test_support.h"
#include "test_support.h"

namespace quorel::data {
namespace {

namespace fs = std::filesystem;
using test::awaitTask;

// Builds a minimal item whose file fields derive from id and title: item("a", t) gives
// originalPath "/data/library/originals/a.wav" and originalName "t.wav". Every item starts as
// needsConversion, so only id, time and title vary between rows.
LibraryItem item(const std::string& id, LocalDateTime importedAt, const std::string& title = "t") {
    LibraryItem value;
    value.id = id;
    value.title = title;
    value.originalPath = "/data/library/originals/" + id + ".wav";
    value.originalName = title + ".wav";
    value.status = LibraryStatus::needsConversion;
    value.importedAt = importedAt;
    return value;
}

// Reduces a load result to its ids, so order assertions compare plain string vectors.
std::vector<std::string> ids(const std::vector<LibraryItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) {
        out.push_back(i.id);
    }
    return out;
}

class LibraryRepositoryTest : public ::testing::Test {
protected:
    // Each call opens the same temporary folder, so calling it again after close() reopens the
    // files already written; that is how persistence is checked.
    std::unique_ptr<LibraryRepository> open() {
        return awaitTask(LibraryRepository::open(dir.path()));
    }
    // A second connection to the same file, as another program would see it.
    SQLite::Database peer() {
        // No OPEN_CREATE flag is passed, so this only attaches to a file the repository has
        // already created. Each call yields a fresh connection.
        return SQLite::Database((dir.path() / "database" / "quorel.sqlite").string(),
                                SQLite::OPEN_READWRITE);
    }

    // Root folder for the repository; database, library and temp are created beneath it.
    test::TempDir dir;
};

TEST_F(LibraryRepositoryTest, OpensAnEmptyFolderAndAgainWithoutLosingRows) {
    auto repository = open();
    for (const char* folder : {"database", "library/originals", "library/playable", "temp"}) {
        EXPECT_TRUE(fs::is_directory(dir.path() / folder)) << folder;
    }
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "database" / "quorel.sqlite"));
    EXPECT_EQ(repository->originals(), dir.path() / "library" / "originals");
    EXPECT_EQ(repository->playable(), dir.path() / "library" / "playable");
    EXPECT_EQ(repository->temporary(), dir.path() / "temp");
    // One row of each kind (item, group, setting) is written before close, so the reopen below can
    // confirm that each one survived.
    repository->save(item("a", {2024, 1, 1, 0, 0, 0, 0}));
    repository->saveGroup({"g", "组", 0});
    repository->setSetting("deviceName", "客厅");
    repository->close();

    repository = open();
    EXPECT_EQ(ids(repository->loadItems()), std::vector<std::string>{"a"});
    EXPECT_EQ(repository->loadGroups(), (std::vector<LibraryGroup>{{"g", "组", 0}}));
    EXPECT_EQ(repository->setting("deviceName"), "客厅");
    repository->close();

    // Runs only where the sqlite3 command-line tool is installed; the output "wal\n" shows the
    // file was left in write-ahead-log journal mode.
    if (test::haveProgram("sqlite3")) {
        const auto mode =
            test::runCommand({"sqlite3", (dir.path() / "database" / "quorel.sqlite").string(),
                              "PRAGMA journal_mode"});
        EXPECT_EQ(mode.output, "wal\n");
    }
}

TEST_F(LibraryRepositoryTest, OpenFailsWhenTheDatabaseFolderIsAFile) {
    // A plain file named "database" occupies the folder's place, so open() must fail with
    // FileSystemException before SQLite is reached.
    test::writeBytes(dir.file("database"), {'x'});
    EXPECT_THROW(open(), FileSystemException);
}

TEST_F(LibraryRepositoryTest, StoresTheExactRecordTextAndKeepsTheFirstImportTime) {
    auto repository = open();
    // The title mixes non-ASCII text with quotes so that JSON escaping shows up in the stored
    // text.
    LibraryItem first = item("b", {2024, 5, 6, 7, 8, 9, 10000}, "歌 \"一\"");
    repository->save(first);
    {
        auto db = peer();
        SQLite::Statement row(db, "SELECT imported_at, data FROM library WHERE id = 'b'");
        ASSERT_TRUE(row.executeStep());
        // imported_at is stored as ISO text with millisecond precision: the last time field,
        // 10000, is written as ".010".
        EXPECT_EQ(row.getColumn(0).getString(), "2024-05-06T07:08:09.010");
        EXPECT_EQ(row.getColumn(1).getString(), first.toJsonText());
        // The prefix {"id":"b", is exactly 10 characters, so this match places title as the second
        // key, right after id.
        EXPECT_EQ(row.getColumn(1).getString().find(R"("title":"歌 \"一\"")"), 10u);
    }
    repository->save(item("c", {2024, 5, 7, 0, 0, 0, 0}));
    // A later save with another import time changes the record but not the sorting column.
    LibraryItem moved = first;
    moved.importedAt = {2030, 1, 1, 0, 0, 0, 0};
    moved.status = LibraryStatus::ready;
    // b's sort column keeps 2024-05-06 even though its record now says 2030. Because of that, c
    // (2024-05-07) still loads first.
    repository->save(moved);
    const auto loaded = repository->loadItems();
    EXPECT_EQ(ids(loaded), (std::vector<std::string>{"c", "b"}));
    // The data column did change: the loaded record carries the second save's status.
    EXPECT_EQ(loaded[1].status, LibraryStatus::ready);
    auto db = peer();
    EXPECT_EQ(db.execAndGet("SELECT imported_at FROM library WHERE id = 'b'").getString(),
              "2024-05-06T07:08:09.010");
}

TEST_F(LibraryRepositoryTest, LoadsNewestFirstAndEqualTimesById) {
    auto repository = open();
    // Three items share this exact time, so only their ids can order them.
    const LocalDateTime same{2024, 2, 2, 2, 2, 2, 222222};
    for (const auto& value : {item("m", same), item("z", {2023, 1, 1, 0, 0, 0, 0}), item("b", same),
                              item("q", {2025, 1, 1, 0, 0, 0, 0}), item("f", same)}) {
        repository->save(value);
    }
    // q (2025) is newest. The ties follow in ascending id order (b, f, m), and z (2023) comes
    // last.
    EXPECT_EQ(ids(repository->loadItems()), (std::vector<std::string>{"q", "b", "f", "m", "z"}));
}

TEST_F(LibraryRepositoryTest, OneUnreadableRowFailsTheWholeLoad) {
    auto repository = open();
    repository->save(item("a", {2024, 1, 1, 0, 0, 0, 0}));
    // Raw insert matching the table's three columns. A record holding only id and title must be
    // rejected, as must text that is not JSON. Valid row "a" is then not returned on its own
    // either.
    peer().exec("INSERT INTO library VALUES ('bad', '2024-01-02T00:00:00.000', "
                "'{\"id\":\"bad\",\"title\":\"t\"}')");
    EXPECT_THROW(repository->loadItems(), FormatException);
    peer().exec("UPDATE library SET data = 'not json' WHERE id = 'bad'");
    EXPECT_THROW(repository->loadItems(), FormatException);
}

TEST_F(LibraryRepositoryTest, SettingsAreAbsentThenSetThenReplaced) {
    auto repository = open();
    EXPECT_EQ(repository->setting("volume"), std::nullopt);
    repository->setSetting("volume", "0.5");
    EXPECT_EQ(repository->setting("volume"), "0.5");
    repository->setSetting("volume", "1.0");
    EXPECT_EQ(repository->setting("volume"), "1.0");
    // The second write replaces the value instead of adding a row, so one row remains.
    EXPECT_EQ(peer().execAndGet("SELECT count(*) FROM settings").getInt(), 1);
}

TEST_F(LibraryRepositoryTest, FailingGroupAssignmentIsRolledBackWhole) {
    auto repository = open();
    LibraryItem a = item("a", {2024, 1, 1, 0, 0, 0, 0});
    LibraryItem b = item("b", {2024, 1, 2, 0, 0, 0, 0});
    a.groupId = "g";
    b.groupId = "g";
    b.groupOrder = 1;
    repository->save(a);
    repository->save(b);
    repository->saveGroup({"g", "组", 0});
    // The trigger aborts any update of row b, so the grouped save fails partway. Any change
    // already made to a in the same call must be undone.
    peer().exec("CREATE TRIGGER refuse BEFORE UPDATE ON library WHEN NEW.id = 'b' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END");

    // Both copies leave the group with order 0. Passing "g" as the group id also removes that
    // group once the write succeeds, as the second attempt below shows.
    LibraryItem a2 = a.copyWith({.groupOrder = 0, .clearGroup = true});
    LibraryItem b2 = b.copyWith({.groupOrder = 0, .clearGroup = true});
    try {
        repository->saveGroupAssignments({a2, b2}, std::string("g"));
        FAIL() << "the assignment should fail";
    } catch (const DatabaseException& error) {
        // The repository's exception carries SQLite's extended result code and keeps the trigger's
        // message text.
        EXPECT_EQ(error.extendedCode(), SQLITE_CONSTRAINT_TRIGGER);
        EXPECT_NE(std::string(error.what()).find("refused"), std::string::npos);
    }
    const auto loaded = repository->loadItems();
    ASSERT_EQ(loaded.size(), 2u);
    // b was imported later, so it loads first. Both items equal their values before the call and
    // the group still exists, so nothing from the failed call was kept.
    EXPECT_EQ(loaded[0], b);
    EXPECT_EQ(loaded[1], a);
    EXPECT_EQ(repository->loadGroups().size(), 1u);

    // The connection is usable afterwards, and a working assignment commits everything.
    peer().exec("DROP TRIGGER refuse");
    // Without the trigger the same call commits both parts: the items lose their group and group g
    // is gone.
    repository->saveGroupAssignments({a2, b2}, std::string("g"));
    EXPECT_TRUE(repository->loadGroups().empty());
    for (const auto& value : repository->loadItems()) {
        EXPECT_FALSE(value.groupId);
    }
    // An empty list with no group id must complete without throwing.
    repository->saveGroupAssignments({});
}

TEST_F(LibraryRepositoryTest, FailuresAfterCloseAreReported) {
    auto repository = open();
    repository->close();
    // After close, both reads and writes raise StateError.
    EXPECT_THROW(repository->loadItems(), StateError);
    EXPECT_THROW(repository->setSetting("k", "v"), StateError);
}

} // namespace
} // namespace quorel::data
