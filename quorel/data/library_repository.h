#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "data/library_group.h"
#include "data/library_item.h"

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

namespace quorel::data {

// The program's one SQLite database (library items, groups and settings) and the layout of its
// data folder. Used only on the application's event loop; every statement finishes before the
// call returns. SQLite failures are raised as DatabaseException with the extended result code.
class LibraryRepository {
public:
    ~LibraryRepository();
    LibraryRepository(const LibraryRepository&) = delete;
    LibraryRepository& operator=(const LibraryRepository&) = delete;

    // The per-user application data folder (QStandardPaths::AppDataLocation).
    static std::filesystem::path defaultDirectory();

    // Creates "database", opens "database/quorel.sqlite" in WAL mode with its tables, and creates
    // "library/originals", "library/playable" and "temp" under `directory`.
    static QCoro::Task<std::unique_ptr<LibraryRepository>> open(std::filesystem::path directory);

    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path originals() const { return directory_ / "library" / "originals"; }
    std::filesystem::path playable() const { return directory_ / "library" / "playable"; }
    std::filesystem::path temporary() const { return directory_ / "temp"; }
    std::filesystem::path databaseFile() const { return directory_ / "database" / "quorel.sqlite"; }

    // Newest import first, equal times by id. One unreadable row fails the whole load.
    std::vector<LibraryItem> loadItems();
    std::vector<LibraryGroup> loadGroups();

    // Insert or update; an existing row keeps the imported_at of its first insert.
    void save(const LibraryItem& item);
    // All upserts, and the group deletion when given, in one transaction: all or nothing.
    void saveGroupAssignments(const std::vector<LibraryItem>& items,
                              const std::optional<std::string>& deleteGroupId = std::nullopt);
    void remove(const std::string& id);
    void saveGroup(const LibraryGroup& group);

    std::optional<std::string> setting(const std::string& key);
    void setSetting(const std::string& key, const std::string& value);

    void close();

private:
    explicit LibraryRepository(std::filesystem::path directory);
    SQLite::Database& database();
    SQLite::Statement& statement(std::unique_ptr<SQLite::Statement>& slot, const char* sql);
    void upsert(const LibraryItem& item);

    std::filesystem::path directory_;
    std::unique_ptr<SQLite::Database> database_;
    // Prepared once, reset after each use.
    std::unique_ptr<SQLite::Statement> loadItems_;
    std::unique_ptr<SQLite::Statement> loadGroups_;
    std::unique_ptr<SQLite::Statement> save_;
    std::unique_ptr<SQLite::Statement> remove_;
    std::unique_ptr<SQLite::Statement> deleteGroup_;
    std::unique_ptr<SQLite::Statement> saveGroup_;
    std::unique_ptr<SQLite::Statement> setting_;
    std::unique_ptr<SQLite::Statement> setSetting_;
};

} // namespace quorel::data
