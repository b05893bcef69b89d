/*
 * Holds the program's SQLite connection, the data folder paths and one lazily prepared statement
 * per recurring query. open creates the folders, opens the database with extended result codes and
 * WAL, and creates the three tables. Each operation wraps its work in guarded, which converts
 * SQLite exceptions, and takes its cached statement from statement(). A ResetOnExit then resets
 * and unbinds that statement when the operation ends, also by exception. close drops the
 * statements and then the connection; afterwards database() throws StateError, so every operation
 * fails.
 */
#include "data/library_repository.h"

#include <system_error>

#include <QStandardPaths>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "data/library_errors.h"

namespace quorel::data {

namespace fs = std::filesystem;

namespace {

// imported_at duplicates the date held in data, so loadItems can order rows without parsing the
// JSON.
constexpr const char* kCreateLibrary = "CREATE TABLE IF NOT EXISTS library (id TEXT PRIMARY KEY, "
                                       "imported_at TEXT NOT NULL, data TEXT NOT NULL)";
constexpr const char* kCreateSettings =
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)";
constexpr const char* kCreateGroups = "CREATE TABLE IF NOT EXISTS library_groups (id TEXT PRIMARY "
                                      "KEY, name TEXT NOT NULL, sort_order INTEGER NOT NULL)";
constexpr const char* kLoadItems = "SELECT data FROM library ORDER BY imported_at DESC, id";
constexpr const char* kLoadGroups =
    "SELECT id, name, sort_order FROM library_groups ORDER BY sort_order, id";
// On conflict only data is replaced. The imported_at column that loadItems sorts by therefore
// keeps its first value even when a later save carries a different importedAt.
constexpr const char* kSave = "INSERT INTO library(id, imported_at, data) VALUES (?, ?, ?) ON "
                              "CONFLICT(id) DO UPDATE SET data = excluded.data";
constexpr const char* kRemove = "DELETE FROM library WHERE id = ?";
constexpr const char* kDeleteGroup = "DELETE FROM library_groups WHERE id = ?";
constexpr const char* kSaveGroup =
    "INSERT INTO library_groups(id, name, sort_order) VALUES (?, ?, ?) ON CONFLICT(id) DO UPDATE "
    "SET name = excluded.name, sort_order = excluded.sort_order";
constexpr const char* kSetting = "SELECT value FROM settings WHERE key = ?";
constexpr const char* kSetSetting = "INSERT INTO settings(key, value) VALUES (?, ?) ON "
                                    "CONFLICT(key) DO UPDATE SET value = excluded.value";
// Only a capacity hint for loadItems: the largest rowid is found without a scan.
constexpr const char* kRowHint = "SELECT max(rowid) FROM library";
// max(rowid) can exceed the row count after deletions, so the reservation is capped to keep a
// large rowid from reserving a huge vector.
constexpr int64_t kMaxReserve = 1'000'000;

// Runs `body`, turning SQLite's exceptions into ours with the extended result code.
template <typename Body>
auto guarded(Body&& body) -> decltype(body()) {
    // Only SQLite::Exception is converted; FormatException, StateError and any other exception
    // pass through as they are. The return type follows body's, so setting can return its optional
    // through here.
    try {
        return body();
    } catch (const SQLite::Exception& error) {
        throw DatabaseException(error.getExtendedErrorCode(), error.what());
    }
}

// Resets a cached statement when the operation using it ends, also on failure.
class ResetOnExit {
public:
    explicit ResetOnExit(SQLite::Statement& statement) : statement_(statement) {}
    // tryReset reports by return code instead of throwing, and exceptions from clearBindings are
    // swallowed, because a destructor that throws during unwinding ends the program. Clearing
    // matters because bindNoCopy bindings point into caller strings that are destroyed after the
    // operation.
    ~ResetOnExit() {
        statement_.tryReset();
        try {
            statement_.clearBindings();
        } catch (...) {
        }
    }
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;

private:
    SQLite::Statement& statement_;
};

// An existing directory returns at once. The recheck after create_directories also catches a path
// that is still not a directory although no error was reported; the message carries the system
// text only when there is one.
void createFolders(const fs::path& folder) {
    std::error_code error;
    if (fs::is_directory(folder, error)) {
        return;
    }
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder)) {
        throw FileSystemException(
            "Creation failed" + (error ? ": " + error.message() : std::string()), folder.string());
    }
}

} // namespace

// Absolute, so that the is-within test of removal never depends on the working folder.
LibraryRepository::LibraryRepository(fs::path directory)
    : directory_(fs::absolute(directory).lexically_normal()) {}

LibraryRepository::~LibraryRepository() {
    close();
}

// The Qt string is converted with toStdString, which gives UTF-8.
fs::path LibraryRepository::defaultDirectory() {
    return fs::path(
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString());
}

// The constructor is private, hence new rather than make_unique. The database folder is made first
// because SQLite creates the file but not its folder. If any later step throws, the unique_ptr
// destroys the repository and its destructor closes whatever was opened. The body has no co_await,
// so all of this runs without interruption.
QCoro::Task<std::unique_ptr<LibraryRepository>> LibraryRepository::open(fs::path directory) {
    std::unique_ptr<LibraryRepository> repository(new LibraryRepository(std::move(directory)));
    createFolders(repository->directory_ / "database");
    guarded([&] {
        // A failed open leaves nothing half-open: the connection is owned before any statement.
        repository->database_ = std::make_unique<SQLite::Database>(
            repository->databaseFile().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // Turns on extended result codes for this connection, so the codes guarded passes on are
        // the finer extended ones.
        sqlite3_extended_result_codes(repository->database_->getHandle(), 1);
        repository->database_->exec("PRAGMA journal_mode = WAL");
        repository->database_->exec(kCreateLibrary);
        repository->database_->exec(kCreateSettings);
        repository->database_->exec(kCreateGroups);
    });
    for (const auto& folder :
         {repository->originals(), repository->playable(), repository->temporary()}) {
        createFolders(folder);
    }
    co_return repository;
}

// Every query reaches the connection through here, which is what makes each call after close fail
// with StateError.
SQLite::Database& LibraryRepository::database() {
    if (!database_) {
        throw StateError("The library database is closed.");
    }
    return *database_;
}

// Prepares `sql` on first use and keeps it in `slot`. A preparation failure is converted by
// guarded and leaves the slot empty, so the next call tries again.
SQLite::Statement& LibraryRepository::statement(std::unique_ptr<SQLite::Statement>& slot,
                                                const char* sql) {
    if (!slot) {
        slot = guarded([&] { return std::make_unique<SQLite::Statement>(database(), sql); });
    }
    return *slot;
}

std::vector<LibraryItem> LibraryRepository::loadItems() {
    std::vector<LibraryItem> items;
    guarded([&] {
        // Not cached: this statement is prepared and finalized within each call.
        SQLite::Statement hint(database(), kRowHint);
        if (hint.executeStep() && !hint.getColumn(0).isNull()) {
            const int64_t rows = hint.getColumn(0).getInt64();
            if (rows > 0) {
                items.reserve(static_cast<size_t>(rows < kMaxReserve ? rows : kMaxReserve));
            }
        }
        auto& query = statement(loadItems_, kLoadItems);
        ResetOnExit reset(query);
        while (query.executeStep()) {
            const auto column = query.getColumn(0);
            // The text points into SQLite's buffer, valid only until the next step, so
            // fromJsonText must finish with it here. Its FormatException on a bad row passes
            // through guarded unchanged, and ResetOnExit still resets the query.
            const char* text = column.getText();
            const auto length = static_cast<size_t>(column.getBytes());
            items.push_back(LibraryItem::fromJsonText(std::string_view(text, length)));
        }
    });
    return items;
}

std::vector<LibraryGroup> LibraryRepository::loadGroups() {
    std::vector<LibraryGroup> groups;
    guarded([&] {
        auto& query = statement(loadGroups_, kLoadGroups);
        ResetOnExit reset(query);
        while (query.executeStep()) {
            const auto id = query.getColumn(0);
            const auto name = query.getColumn(1);
            const auto sortOrder = query.getColumn(2);
            // SQLite stores a type per value, not per column, so a row holding text in sort_order
            // would otherwise be converted silently; here it fails the load instead.
            if (!id.isText() || !name.isText() || !sortOrder.isInteger()) {
                throw FormatException("library group: unexpected column types");
            }
            groups.push_back({id.getString(), name.getString(), sortOrder.getInt64()});
        }
    });
    return groups;
}

// Not guarded itself; save and saveGroupAssignments wrap it. importedAt and data are declared
// before reset, so the bindings, which bindNoCopy does not copy, are cleared before these strings
// are destroyed.
void LibraryRepository::upsert(const LibraryItem& item) {
    const std::string importedAt = item.importedAt.toIsoString();
    const std::string data = item.toJsonText();
    auto& query = statement(save_, kSave);
    ResetOnExit reset(query);
    query.bindNoCopy(1, item.id);
    query.bindNoCopy(2, importedAt);
    query.bindNoCopy(3, data);
    query.exec();
}

void LibraryRepository::save(const LibraryItem& item) {
    guarded([&] { upsert(item); });
}

void LibraryRepository::saveGroupAssignments(const std::vector<LibraryItem>& items,
                                             const std::optional<std::string>& deleteGroupId) {
    guarded([&] {
        // Manual BEGIN and COMMIT. A failure at any step, COMMIT included, reaches the catch,
        // which rolls back and rethrows the original exception for guarded to convert. With no
        // items and no group id the transaction is empty.
        database().exec("BEGIN TRANSACTION");
        try {
            for (const auto& item : items) {
                upsert(item);
            }
            if (deleteGroupId) {
                auto& query = statement(deleteGroup_, kDeleteGroup);
                ResetOnExit reset(query);
                query.bindNoCopy(1, *deleteGroupId);
                query.exec();
            }
            database().exec("COMMIT");
        } catch (...) {
            try {
                database().exec("ROLLBACK");
            } catch (...) {
                // The first failure is the one the caller needs to see.
            }
            throw;
        }
    });
}

// An id with no row deletes nothing and raises no error.
void LibraryRepository::remove(const std::string& id) {
    guarded([&] {
        auto& query = statement(remove_, kRemove);
        ResetOnExit reset(query);
        query.bindNoCopy(1, id);
        query.exec();
    });
}

void LibraryRepository::saveGroup(const LibraryGroup& group) {
    guarded([&] {
        auto& query = statement(saveGroup_, kSaveGroup);
        ResetOnExit reset(query);
        query.bindNoCopy(1, group.id);
        query.bindNoCopy(2, group.name);
        // The cast picks the 64-bit bind overload whatever integer type sortOrder has.
        query.bind(3, static_cast<int64_t>(group.sortOrder));
        query.exec();
    });
}

std::optional<std::string> LibraryRepository::setting(const std::string& key) {
    return guarded([&]() -> std::optional<std::string> {
        auto& query = statement(setting_, kSetting);
        ResetOnExit reset(query);
        query.bindNoCopy(1, key);
        if (!query.executeStep()) {
            return std::nullopt;
        }
        // getString copies the value before ResetOnExit resets the statement.
        return query.getColumn(0).getString();
    });
}

void LibraryRepository::setSetting(const std::string& key, const std::string& value) {
    guarded([&] {
        auto& query = statement(setSetting_, kSetSetting);
        ResetOnExit reset(query);
        query.bindNoCopy(1, key);
        query.bindNoCopy(2, value);
        query.exec();
    });
}

// A second call finds every pointer already empty and does nothing. The destructor relies on this
// when close was already called.
void LibraryRepository::close() {
    // Statements first: the connection closes only when none is left.
    loadItems_.reset();
    loadGroups_.reset();
    save_.reset();
    remove_.reset();
    deleteGroup_.reset();
    saveGroup_.reset();
    setting_.reset();
    setSetting_.reset();
    database_.reset();
}

} // namespace quorel::data
