/*
 * Tests Preferences, which reads the theme mode and accent names from a LibraryRepository's
 * settings, exposes them as enums and as names for QML, writes changes back and emits changed.
 * Each test works on a fresh repository in its own temporary folder. refuseSettingWrites makes the
 * database itself reject writes to the settings table. The tests fix two different contracts.
 * setTheme writes and notifies on every call, and it keeps the new mode even when the write fails.
 * setThemeAccent writes only a real change, and on failure it leaves the accent and the signal
 * count untouched.
 */
#include <memory>

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/theme/preferences.h"
#include "data/library_repository.h"
#include "data/library_test_support.h"
#include "test_support.h"

namespace quorel::app {
namespace {

using data::LibraryRepository;

class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override { repository = test::awaitTask(LibraryRepository::open(dir.path())); }

    // A real write failure: the database itself refuses every change of the settings table.
    void refuseSettingWrites() {
        // The sqlite3 tool opens the same file the repository holds open; one trigger covers a
        // first write (INSERT) and the other an overwrite (UPDATE), and RAISE(FAIL) aborts the
        // offending statement.
        const auto result = test::runCommand({"sqlite3", repository->databaseFile().string(),
                                              "CREATE TRIGGER no_insert BEFORE INSERT ON settings "
                                              "BEGIN SELECT RAISE(FAIL, 'refused'); END;"
                                              "CREATE TRIGGER no_update BEFORE UPDATE ON settings "
                                              "BEGIN SELECT RAISE(FAIL, 'refused'); END;"});
        // A fatal failure in this helper only returns from it, and the calling test goes on with
        // writes still allowed.
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }

    // dir is declared before repository, so the repository is destroyed first, in reverse order of
    // declaration.
    test::TempDir dir;
    std::unique_ptr<LibraryRepository> repository;
};

TEST_F(PreferencesTest, ReadsStoredNamesAndFallsBackWithoutWriting) {
    struct Row {
        const char* mode;   // nullptr: absent
        const char* accent; // nullptr: absent
        ThemeMode expectedMode;
        ThemeAccent expectedAccent;
    };
    // Names match exactly. "Dark" and "Rose" differ in case and fall back, and "" falls back too.
    // In the "dark " row the trailing space makes only the mode fall back to system, while "sand"
    // is still read: each setting falls back on its own.
    const Row rows[] = {
        {nullptr, nullptr, ThemeMode::system, ThemeAccent::forest},
        {"dark", "graphite", ThemeMode::dark, ThemeAccent::graphite},
        {"light", "mist", ThemeMode::light, ThemeAccent::mist},
        {"system", "rose", ThemeMode::system, ThemeAccent::rose},
        {"Dark", "Rose", ThemeMode::system, ThemeAccent::forest},
        {"", "", ThemeMode::system, ThemeAccent::forest},
        {"dark ", "sand", ThemeMode::system, ThemeAccent::sand},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.mode ? r.mode : "(absent)") + "/" + (r.accent ? r.accent : ""));
        // Each row gets its own folder and repository, so settings stored by one row never reach
        // the next.
        test::TempDir rowDir;
        auto repo = test::awaitTask(LibraryRepository::open(rowDir.path()));
        if (r.mode) {
            repo->setSetting("themeMode", r.mode);
        }
        if (r.accent) {
            repo->setSetting("themeAccent", r.accent);
        }
        // Preferences is built only after the row's settings are stored.
        Preferences preferences(*repo);
        EXPECT_EQ(preferences.themeMode(), r.expectedMode);
        EXPECT_EQ(preferences.accent(), r.expectedAccent);
        // The fallback is never written back.
        EXPECT_EQ(repo->setting("themeMode"),
                  r.mode ? std::optional<std::string>(r.mode) : std::nullopt);
        EXPECT_EQ(repo->setting("themeAccent"),
                  r.accent ? std::optional<std::string>(r.accent) : std::nullopt);
    }
}

TEST_F(PreferencesTest, SetThemeWritesAndNotifiesEvenWhenUnchanged) {
    Preferences preferences(*repository);
    QSignalSpy changed(&preferences, &Preferences::changed);
    preferences.setTheme(ThemeMode::dark);
    EXPECT_EQ(preferences.themeMode(), ThemeMode::dark);
    EXPECT_EQ(repository->setting("themeMode"), "dark");
    EXPECT_EQ(changed.count(), 1);

    // Picking the selected mode again writes it again and notifies.
    repository->setSetting("themeMode", "light");
    // The store was changed to "light" underneath, while Preferences already holds dark; setTheme
    // still writes, which the store's value proves.
    preferences.setTheme(ThemeMode::dark);
    EXPECT_EQ(repository->setting("themeMode"), "dark");
    EXPECT_EQ(changed.count(), 2);

    // A new Preferences over the same database reads what was written.
    EXPECT_EQ(Preferences(*repository).themeMode(), ThemeMode::dark);
}

TEST_F(PreferencesTest, SetThemeAccentWritesOnlyAChange) {
    Preferences preferences(*repository);
    QSignalSpy changed(&preferences, &Preferences::changed);
    // The default forest comes from the fallback, and nullopt below shows that nothing was written
    // for it.
    preferences.setThemeAccent(ThemeAccent::forest); // already selected
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(repository->setting("themeAccent"), std::nullopt);

    preferences.setThemeAccent(ThemeAccent::lilac);
    EXPECT_EQ(preferences.accent(), ThemeAccent::lilac);
    EXPECT_EQ(repository->setting("themeAccent"), "lilac");
    EXPECT_EQ(changed.count(), 1);
    // A second Preferences on the same repository reads lilac from the store rather than from the
    // first instance.
    EXPECT_EQ(Preferences(*repository).accent(), ThemeAccent::lilac);
}

TEST_F(PreferencesTest, FailedThemeWriteKeepsTheModeAndStillNotifies) {
    repository->setSetting("themeMode", "light");
    Preferences preferences(*repository);
    // The triggers are installed after "light" was stored and Preferences was built, so the
    // refused statement is the UPDATE of an existing row.
    refuseSettingWrites();
    QSignalSpy changed(&preferences, &Preferences::changed);
    preferences.setTheme(ThemeMode::dark);
    // The mode is in effect for this run and the screen learns of it; the store is unchanged.
    EXPECT_EQ(preferences.themeMode(), ThemeMode::dark);
    EXPECT_EQ(changed.count(), 1);
    // The store still holds "light" although the in-memory mode is dark.
    EXPECT_EQ(repository->setting("themeMode"), "light");
}

TEST_F(PreferencesTest, FailedAccentWriteChangesNothing) {
    Preferences preferences(*repository);
    refuseSettingWrites();
    QSignalSpy changed(&preferences, &Preferences::changed);
    // No accent row exists yet, so this is the INSERT that the trigger refuses.
    preferences.setThemeAccent(ThemeAccent::rose);
    EXPECT_EQ(preferences.accent(), ThemeAccent::forest);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(repository->setting("themeAccent"), std::nullopt);
}

TEST_F(PreferencesTest, QmlEntryPointsTakeNamesAndNeverThrow) {
    Preferences preferences(*repository);
    QSignalSpy changed(&preferences, &Preferences::changed);
    // invokeMethod looks the method up by name and QString argument through the meta-object and
    // returns true only when it finds and calls it.
    EXPECT_TRUE(QMetaObject::invokeMethod(&preferences, "setThemeAccent",
                                          Q_ARG(QString, QStringLiteral("sand"))));
    EXPECT_EQ(preferences.accentText(), "sand");
    EXPECT_TRUE(QMetaObject::invokeMethod(&preferences, "setTheme",
                                          Q_ARG(QString, QStringLiteral("light"))));
    EXPECT_EQ(preferences.themeModeText(), "light");
    EXPECT_EQ(changed.count(), 2);

    // Unknown names change nothing; a closed database is logged, not thrown.
    preferences.setThemeAccent(QStringLiteral("Sand"));
    // Unknown, case-mismatched names leave both values alone and emit nothing, so the count stays
    // at 2.
    preferences.setTheme(QStringLiteral("Dark"));
    EXPECT_EQ(changed.count(), 2);
    // Writes fail after close, and the failure must surface as neither an exception nor a crash.
    repository->close();
    EXPECT_NO_THROW(preferences.setThemeAccent(QStringLiteral("mist")));
    EXPECT_NO_THROW(preferences.setTheme(QStringLiteral("dark")));
    // The outcome follows the two contracts. The failed accent write leaves "sand", and the failed
    // mode write still switches the mode to "dark".
    EXPECT_EQ(preferences.accentText(), "sand");
    EXPECT_EQ(preferences.themeModeText(), "dark");
}

} // namespace
} // namespace quorel::app
