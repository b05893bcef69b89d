/*
 * Drives the start-up and shutdown of main::Bootstrap through a BootstrapRig, which supplies the
 * data folder, a fake platform, a lifecycle and a beforeStep hook run just before each start-up
 * step. Each test starts a run and checks the phase, the controllers handed out and the stored
 * settings, then calls dispose. It then compares the rig's teardown record with builtBefore, which
 * lists what a run stopped at a given step should close, in shutdown order. Failure and retry, two
 * programs on one data folder, shutdown mid-step, failing shutdown steps, lifecycle gating and
 * platform interruptions are all checked against that same record and against the database's
 * write-ahead file being gone.
 */
#include "bootstrap_rig.h"

#include "app/theme/preferences.h"
#include "shared/failure.h"

#include <QFile>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using namespace quorel;
using namespace quorel::test;
using main::Bootstrap;
using main::StartupStep;
using std::chrono::milliseconds;

// Every start-up step in the order it runs; the loop tests inject a failure or a shutdown at each
// one in turn. builtBefore compares steps as integers, so it assumes the enum values rise in this
// order.
const StartupStep kSteps[] = {
    StartupStep::dataFolder, StartupStep::repository, StartupStep::platform, StartupStep::library,
    StartupStep::identity,   StartupStep::preview,    StartupStep::session,  StartupStep::output,
    StartupStep::listeners,  StartupStep::mounted,
};

// What a run has built when it reaches `step`, in shutdown order.
QStringList builtBefore(StartupStep step) {
    // A part counts only when its step comes strictly before `at`, because the failure or shutdown
    // hits just before `at` runs. Example: for StartupStep::session this yields preview, library,
    // platform, repository, and session is absent because its step never ran.
    const int at = static_cast<int>(step);
    QStringList steps;
    // Interruptions come first because they are closed first, although they only exist once the
    // listeners step has passed.
    if (at > static_cast<int>(StartupStep::listeners)) {
        steps << "interruptions";
    }
    if (at > static_cast<int>(StartupStep::preview)) {
        steps << "preview";
    }
    // Session is built after preview but closed after it, so this list follows shutdown order, not
    // build order.
    if (at > static_cast<int>(StartupStep::session)) {
        steps << "session";
    }
    if (at > static_cast<int>(StartupStep::library)) {
        steps << "library";
    }
    if (at > static_cast<int>(StartupStep::platform)) {
        steps << "platform";
    }
    if (at > static_cast<int>(StartupStep::repository)) {
        steps << "repository";
    }
    // The dataFolder, identity, output and mounted steps add no entry, so failing at identity
    // gives the same list as failing at preview.
    return steps;
}

// SQLite removes the -wal file when the last connection closes normally, so its absence after a
// shutdown shows the repository was closed.
bool walLeft(const QString& dataFolder) {
    return QFile::exists(dataFolder + "/database/quorel.sqlite-wal");
}

// With nothing stored yet, the device takes the default name, volume 1.0, stereo and unmuted. The
// id is already stored before any notice, while the output settings wait for the first change
// notice.
TEST(Bootstrap, FirstStartRunsWithTheDefaultsAndShutsDownInOrder) {
    BootstrapRig rig;
    Bootstrap& b = rig.start();
    ASSERT_EQ(b.phase(), Bootstrap::Phase::running) << rig.joined().toStdString();
    ASSERT_NE(b.session(), nullptr);
    ASSERT_NE(b.library(), nullptr);
    ASSERT_NE(b.preview(), nullptr);
    ASSERT_NE(b.preferences(), nullptr);
    EXPECT_FALSE(b.startupError());
    const auto& device = b.session()->device();
    EXPECT_EQ(device.name(), QStringLiteral("studio-pc"));
    EXPECT_EQ(device.volume(), 1.0);
    EXPECT_EQ(device.channel(), AudioChannel::stereo);
    EXPECT_FALSE(device.muted());
    EXPECT_EQ(storedSetting(rig.dataFolder, "deviceId"), device.id().toStdString());
    EXPECT_GT(b.session()->serverPort(), 0);
    // Platform initialization can finish after start returns, so the call count is polled rather
    // than read once.
    EXPECT_TRUE(waitUntil([&] { return rig.platform.count("initialize") == 1; }));

    // The first change notice writes the three output settings.
    b.session()->clearNotice();
    ASSERT_TRUE(waitUntil([&] { return storedSetting(rig.dataFolder, "volume").has_value(); }));
    EXPECT_EQ(storedSetting(rig.dataFolder, "volume"), "1.0");
    EXPECT_EQ(storedSetting(rig.dataFolder, "channel"), "stereo");
    EXPECT_EQ(storedSetting(rig.dataFolder, "muted"), "false");

    b.dispose();
    ASSERT_TRUE(rig.stopped());
    // After a full run every part is closed exactly once, in the order interruptions, preview,
    // session, library, platform, repository.
    EXPECT_EQ(rig.teardown(), builtBefore(StartupStep::mounted) + QStringList{})
        << rig.joined().toStdString();
    EXPECT_EQ(b.session(), nullptr) << "nothing is handed out after the shutdown";
    EXPECT_FALSE(walLeft(rig.dataFolder)) << "the repository closed last";
    // At least once, not exactly once, because the session step releases the focus as well as the
    // platform step.
    EXPECT_EQ(rig.platform.count("releaseAudioFocus") >= 1, true);
}

// A first run stores the id; the settings are then edited directly in the database before a second
// start on the same folder. The spaces around the volume text show that it is trimmed on restore.
TEST(Bootstrap, SecondStartKeepsTheIdAndRestoresTheOutput) {
    BootstrapRig rig;
    QString firstId;
    {
        Bootstrap& b = rig.start();
        ASSERT_EQ(b.phase(), Bootstrap::Phase::running);
        firstId = b.session()->device().id();
        b.dispose();
        ASSERT_TRUE(rig.stopped());
        // Dropping the first Bootstrap lets the next rig.start build a fresh one on the same data
        // folder.
        rig.bootstrap.reset();
        // INSERT OR REPLACE overwrites any rows the first run wrote for these keys.
        ASSERT_TRUE(sqlite(rig.dataFolder,
                           "INSERT OR REPLACE INTO settings VALUES ('volume', ' 0.25 '), "
                           "('channel', 'left'), ('muted', 'true'), ('deviceName', '书房');"));
    }
    Bootstrap& b = rig.start();
    ASSERT_EQ(b.phase(), Bootstrap::Phase::running);
    const auto& device = b.session()->device();
    // The stored id is reused and not rewritten, and the stored deviceName replaces the host-based
    // default.
    EXPECT_EQ(device.id(), firstId);
    EXPECT_EQ(device.name(), QString::fromUtf8("书房"));
    EXPECT_EQ(device.volume(), 0.25);
    EXPECT_EQ(device.channel(), AudioChannel::left);
    EXPECT_TRUE(device.muted());
    EXPECT_EQ(storedSetting(rig.dataFolder, "deviceId"), firstId.toStdString());
}

TEST(Bootstrap, OutputListenerWritesOnceForTheSameOutputAndLogsAFailedWrite) {
    BootstrapRig rig;
    Bootstrap& b = rig.start();
    ASSERT_EQ(b.phase(), Bootstrap::Phase::running);
    // These triggers copy the key of every insert and update on settings into a side table, so a
    // write is counted even when the stored value does not change.
    ASSERT_TRUE(sqlite(rig.dataFolder,
                       "CREATE TABLE writes(key TEXT);"
                       "CREATE TRIGGER count_inserts AFTER INSERT ON settings BEGIN "
                       "INSERT INTO writes VALUES (NEW.key); END;"
                       "CREATE TRIGGER count_updates AFTER UPDATE ON settings BEGIN "
                       "INSERT INTO writes VALUES (NEW.key); END;"));
    // Counts how many times the volume key has been written since the triggers were added.
    auto writes = [&] {
        const auto r =
            runCommand({"sqlite3", rig.dataFolder.toStdString() + "/database/quorel.sqlite",
                        "SELECT count(*) FROM writes WHERE key = 'volume';"});
        // An empty output is taken as zero rather than passed to std::stoi, which would throw on
        // it.
        return std::stoi(r.output.empty() ? "0" : r.output);
    };
    session::SessionController& s = *b.session();
    s.clearNotice(); // a notice with the output unchanged
    // The first notice stores the unchanged output once. Later notices carrying the same channel,
    // muted flag and volume must not write again.
    ASSERT_TRUE(waitUntil([&] { return writes() == 1; }));
    s.clearNotice();
    s.clearNotice();
    // The 100 ms pause gives any unwanted extra write time to land before the count is checked.
    runFor(milliseconds(100));
    EXPECT_EQ(writes(), 1) << "identical output notices write once";

    s.setOutput(AudioChannel::right, false, 0.75);
    ASSERT_TRUE(waitUntil([&] { return writes() == 2; }));
    EXPECT_EQ(storedSetting(rig.dataFolder, "volume"), "0.75");
    EXPECT_EQ(storedSetting(rig.dataFolder, "channel"), "right");

    // From here on every UPDATE on settings aborts with this message. The failure must reach the
    // log with the SQLite text while the phase stays running.
    ASSERT_TRUE(sqlite(rig.dataFolder, "CREATE TRIGGER refuse BEFORE UPDATE ON settings "
                                       "BEGIN SELECT RAISE(ABORT, 'disk says no'); END;"));
    s.setOutput(AudioChannel::right, true, 0.75);
    ASSERT_TRUE(waitUntil([&] {
        return rig.joined().contains(QLatin1String("storing the output settings failed"));
    })) << rig.joined().toStdString();
    EXPECT_TRUE(rig.joined().contains(QLatin1String("disk says no")));
    EXPECT_EQ(b.phase(), Bootstrap::Phase::running);
}

// For each step, the hook throws just before it. The run must fail with exactly one critical line
// naming that step, close only the parts built before it, and then reach running on retry once the
// hook stops throwing.
TEST(Bootstrap, AFailureAtEachStepIsLoggedTornDownAndRetried) {
    for (const StartupStep step : kSteps) {
        SCOPED_TRACE(main::startupStepName(step));
        BootstrapRig rig;
        bool fail = true;
        rig.beforeStep = [&](StartupStep at) -> QCoro::Task<> {
            if (fail && at == step) {
                throw Failure(FailureKind::StateError, "injected");
            }
            co_return;
        };
        Bootstrap& b = rig.start();
        ASSERT_EQ(b.phase(), Bootstrap::Phase::failed);
        ASSERT_TRUE(b.startupError());
        // The error text is the failure kind and its message joined by a colon and a space.
        EXPECT_EQ(*b.startupError(), QStringLiteral("StateError: injected"));
        const QStringList critical = rig.lines(QtCriticalMsg);
        ASSERT_EQ(critical.size(), 1);
        EXPECT_EQ(critical[0], QStringLiteral("Quorel initialization failed: StateError: injected\n"
                                              "at the start-up step \"%1\"")
                                   .arg(QString::fromUtf8(main::startupStepName(step))));
        EXPECT_EQ(rig.teardown(), builtBefore(step));
        EXPECT_EQ(b.session(), nullptr);
        // No database is open until the repository step has passed, so the WAL check only applies
        // to later steps.
        if (static_cast<int>(step) > static_cast<int>(StartupStep::repository)) {
            EXPECT_FALSE(walLeft(rig.dataFolder));
        }

        fail = false;
        // Clearing the log keeps the retry's output apart from the failed run's.
        rig.log.clear();
        std::vector<Bootstrap::Phase> phases;
        // Recording every phase change shows that the retry first goes back to starting before it
        // reaches running.
        QObject::connect(&b, &Bootstrap::changed, [&] { phases.push_back(b.phase()); });
        b.retry();
        ASSERT_FALSE(phases.empty());
        EXPECT_EQ(phases.front(), Bootstrap::Phase::starting) << "the splash returns";
        ASSERT_TRUE(waitUntil([&] { return !b.startupRunning(); }, milliseconds(30000)));
        EXPECT_EQ(b.phase(), Bootstrap::Phase::running) << rig.joined().toStdString();
        EXPECT_FALSE(b.startupError());
        b.dispose();
        ASSERT_TRUE(rig.stopped());
        EXPECT_EQ(rig.teardown(), builtBefore(StartupStep::mounted))
            << "the failed run is not torn down again";
    }
}

// Both an empty path and a relative one must fail at the first step with an ArgumentError. The run
// must not create the relative folder or a database folder under the working directory.
TEST(Bootstrap, ADataFolderThatIsNotAbsoluteFailsTheStartUp) {
    for (const QString& folder : {QString(), QStringLiteral("relative/quorel")}) {
        BootstrapRig rig;
        rig.dataFolder = folder;
        const std::filesystem::path before = std::filesystem::current_path();
        Bootstrap& b = rig.start();
        ASSERT_EQ(b.phase(), Bootstrap::Phase::failed) << folder.toStdString();
        EXPECT_TRUE(b.startupError()->startsWith(
            QString::fromUtf8("ArgumentError: 数据文件夹必须是绝对路径：")))
            << b.startupError()->toStdString();
        EXPECT_FALSE(std::filesystem::exists(before / "relative")) << "nothing written there";
        EXPECT_FALSE(std::filesystem::exists(before / "database"));
    }
}

// Every file under `folder` with its size, modification time and content.
std::map<std::string, std::string> folderSnapshot(const QString& folder) {
    namespace fs = std::filesystem;
    // Keyed by full path, so two snapshots are equal only if the same files exist with the same
    // size, timestamp and bytes. A folder only records that it exists.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder.toStdString())) {
        std::string seen = "folder";
        if (entry.is_regular_file()) {
            const auto bytes = readBytes(entry.path().string());
            // The raw tick count of last_write_time is used as it is; its unit does not matter
            // because both snapshots read the same clock.
            seen = std::to_string(entry.file_size()) + " " +
                   std::to_string(entry.last_write_time().time_since_epoch().count()) + " " +
                   std::string(bytes.begin(), bytes.end());
        }
        files[entry.path().string()] = seen;
    }
    return files;
}

// A second program on the same data folder stops at its first step and touches nothing there:
// no repair of the first one's running work, no sweep of its temporary files, no database write.
TEST(Bootstrap, ASecondProgramOnTheSameDataFolderStopsBeforeTouchingIt) {
    BootstrapRig first;
    ASSERT_EQ(first.start().phase(), Bootstrap::Phase::running);
    first.bootstrap->session()->clearNotice(); // its output settings are written now, not later
    ASSERT_TRUE(waitUntil([&] { return storedSetting(first.dataFolder, "muted").has_value(); }));
    // The first program is converting an item: a row that says so and its partial output.
    const std::string id = "0b6f2b8e-4b4f-4d8e-9a3e-0d6c1f9e2a11";
    // A partial file in temp named after the item, plus a row marked converting, is exactly what a
    // start-up repair and sweep would act on.
    const std::string partial = first.dataFolder.toStdString() + "/temp/" + id +
                                "-7d3c9a10-1111-4abc-8def-0123456789ab.flac";
    writeBytes(partial, {1, 2, 3});
    ASSERT_TRUE(sqlite(first.dataFolder,
                       "INSERT INTO library VALUES ('" + id + "', '2024-01-01T00:00:00.000', '" +
                           data::LibraryItem{.id = id,
                                             .title = "t",
                                             .originalPath = first.dataFolder.toStdString() +
                                                             "/library/originals/" + id + ".wav",
                                             .originalName = "t.wav",
                                             .status = data::LibraryStatus::converting}
                               .toJsonText() +
                           "');"));
    writeBytes(first.dataFolder.toStdString() + "/library/originals/" + id + ".wav", {4});
    // This snapshot must still match after the second program's failed attempts, which proves that
    // it wrote, removed and repaired nothing.
    const auto before = folderSnapshot(first.dataFolder);

    BootstrapRig second;
    second.dataFolder = first.dataFolder;
    Bootstrap& b = second.start();
    ASSERT_EQ(b.phase(), Bootstrap::Phase::failed);
    const QString text = QString::fromUtf8("StateError: 另一个奎若正在使用数据文件夹：") +
                         first.dataFolder + QString::fromUtf8("。请先关闭它，再点“重试”。");
    EXPECT_EQ(b.startupError().value_or(QString()), text);
    // The critical line ends with the quoted step name, so the refusal came at the data folder
    // step, the very first one.
    EXPECT_TRUE(second.lines(QtCriticalMsg).value(0).endsWith(QLatin1String("\"data folder\"")))
        << second.joined().toStdString();
    EXPECT_TRUE(second.teardown().isEmpty()) << "nothing was built";
    // "重试" while the first still runs: the same screen again.
    b.retry();
    ASSERT_TRUE(waitUntil([&] { return !b.startupRunning(); }, milliseconds(30000)));
    EXPECT_EQ(b.phase(), Bootstrap::Phase::failed);
    EXPECT_EQ(b.startupError().value_or(QString()), text);
    EXPECT_EQ(folderSnapshot(first.dataFolder), before);
    EXPECT_EQ(first.bootstrap->phase(), Bootstrap::Phase::running);
    EXPECT_EQ(first.bootstrap->library()->items().size(), 0u) << "its own list, untouched";

    // Once the first has closed, "重试" starts the second, which now repairs and sweeps.
    first.bootstrap->dispose();
    ASSERT_TRUE(first.stopped());
    first.bootstrap.reset();
    // Now the converting row must come back as needsConversion and the partial file must be gone,
    // showing that the repair and the sweep ran only on this start.
    b.retry();
    ASSERT_TRUE(waitUntil([&] { return !b.startupRunning(); }, milliseconds(30000)));
    ASSERT_EQ(b.phase(), Bootstrap::Phase::running) << second.joined().toStdString();
    ASSERT_EQ(b.library()->items().size(), 1u);
    EXPECT_EQ(b.library()->items()[0].status, data::LibraryStatus::needsConversion);
    EXPECT_FALSE(std::filesystem::exists(partial));
}

// A plain file where the database folder belongs makes the repository step fail. Once it is
// removed, the retry starts over from the first step and reaches running.
TEST(Bootstrap, ADatabaseThatCannotOpenShowsTheErrorAndRetryStartsOver) {
    BootstrapRig rig;
    // A file where the database folder should be.
    std::filesystem::create_directories(rig.dataFolder.toStdString());
    writeBytes(rig.dataFolder.toStdString() + "/database", {'x'});
    Bootstrap& b = rig.start();
    ASSERT_EQ(b.phase(), Bootstrap::Phase::failed);
    EXPECT_FALSE(b.startupError()->isEmpty());
    EXPECT_TRUE(rig.lines(QtCriticalMsg).value(0).contains(QLatin1String("\"repository\"")));
    std::filesystem::remove(rig.dataFolder.toStdString() + "/database");
    b.retry();
    ASSERT_TRUE(waitUntil([&] { return !b.startupRunning(); }, milliseconds(30000)));
    EXPECT_EQ(b.phase(), Bootstrap::Phase::running);
}

// The hook disposes the Bootstrap from inside the start-up just before the chosen step. The run
// stops there with no error shown and no critical line, and it closes only the parts built before
// that step.
TEST(Bootstrap, AShutdownDuringEachStepStopsThereAndClosesWhatWasBuiltOnce) {
    for (const StartupStep step : kSteps) {
        SCOPED_TRACE(main::startupStepName(step));
        BootstrapRig rig;
        rig.beforeStep = [&](StartupStep at) -> QCoro::Task<> {
            if (at == step) {
                rig.bootstrap->dispose();
            }
            co_return;
        };
        rig.make().start();
        ASSERT_TRUE(rig.stopped());
        Bootstrap& b = *rig.bootstrap;
        EXPECT_FALSE(b.startupRunning());
        EXPECT_NE(b.phase(), Bootstrap::Phase::running);
        EXPECT_FALSE(b.startupError()) << "nothing is shown";
        EXPECT_TRUE(rig.lines(QtCriticalMsg).isEmpty()) << rig.joined().toStdString();
        EXPECT_EQ(rig.teardown(), builtBefore(step));
        // A later request reuses the same shutdown.
        runTask(b.shutdown());
        EXPECT_EQ(rig.teardown(), builtBefore(step));
        if (static_cast<int>(step) > static_cast<int>(StartupStep::repository)) {
            EXPECT_FALSE(walLeft(rig.dataFolder));
        }
    }
}

TEST(Bootstrap, AShutdownWhileAStepAwaitsWaitsForTheStartUp) {
    // The request arrives while the session step is suspended, not at a step boundary.
    BootstrapRig rig;
    // The session step blocks on this completion until the test completes it, which keeps the
    // start-up suspended inside a step.
    session::Completion<> release;
    rig.beforeStep = [&](StartupStep at) -> QCoro::Task<> {
        if (at == StartupStep::session) {
            auto waiting = release.wait();
            co_await std::move(waiting);
        }
    };
    rig.make().start();
    ASSERT_TRUE(
        waitUntil([&] { return rig.teardown().isEmpty() && rig.bootstrap->startupRunning(); }));
    runFor(milliseconds(50));
    // Detached asks for a shutdown. The 50 ms runs give it time to be handled, yet shutDown must
    // stay false until the suspended step returns.
    rig.lifecycle.setState(toolkit::Lifecycle::State::detached);
    runFor(milliseconds(50));
    EXPECT_FALSE(rig.bootstrap->shutDown()) << "the shutdown waits for the start-up";
    release.complete();
    ASSERT_TRUE(rig.stopped());
    // Session never finished its step, so only the parts built before it are closed.
    EXPECT_EQ(rig.teardown(), builtBefore(StartupStep::session));
}

// A failing releaseAudioFocus makes both the session step and the platform step fail. The
// remaining steps must still run, and the awaited shutdown then throws.
TEST(Bootstrap, EveryShutdownStepRunsWhenOneFailsAndTheLastFailureIsReported) {
    BootstrapRig rig;
    Bootstrap& b = rig.start();
    ASSERT_EQ(b.phase(), Bootstrap::Phase::running);
    rig.platform.failing.insert("releaseAudioFocus");
    b.dispose();
    bool failed = false;
    try {
        runTask(b.shutdown());
    } catch (const std::exception&) {
        failed = true;
    }
    EXPECT_TRUE(failed) << "the operation ends with the failure of its last failed step";
    const QStringList steps = rig.teardown();
    // The session releases the focus too, so its step fails as well.
    EXPECT_EQ(steps, (QStringList{"interruptions", "preview", "session failed", "library",
                                  "platform failed", "repository"}));
    EXPECT_FALSE(walLeft(rig.dataFolder));
    EXPECT_TRUE(rig.joined().contains(QLatin1String("no desktop portal and no logind")));
}

// Each row sets a state and expects inForeground and the preview's allowed flag to agree. Inactive
// after paused is background but inactive after resumed is foreground, so the result depends on
// the previous state too.
TEST(Bootstrap, LifecycleStatesGateThePreviewAndDetachedShutsDownOnce) {
    BootstrapRig rig;
    Bootstrap& b = rig.start();
    ASSERT_EQ(b.phase(), Bootstrap::Phase::running);
    using State = toolkit::Lifecycle::State;
    struct Case {
        State state;
        bool foreground;
    };
    const Case cases[] = {
        {State::hidden, false},   {State::resumed, true}, {State::paused, false},
        {State::inactive, false}, {State::resumed, true}, {State::inactive, true},
    };
    for (const auto& c : cases) {
        rig.lifecycle.setState(c.state);
        EXPECT_EQ(b.inForeground(), c.foreground) << static_cast<int>(c.state);
        EXPECT_EQ(b.preview()->allowed(), c.foreground) << static_cast<int>(c.state);
    }
    // In a group no preview is allowed, in the foreground or not.
    runTask(b.session()->createRoom());
    EXPECT_FALSE(b.preview()->allowed());
    runTask(b.session()->leave());
    EXPECT_TRUE(b.preview()->allowed());

    // Detached shuts everything down by itself; the dispose and shutdown calls that follow must
    // not run the steps a second time.
    rig.lifecycle.setState(State::detached);
    ASSERT_TRUE(rig.stopped());
    EXPECT_FALSE(b.inForeground());
    b.dispose();
    runTask(b.shutdown());
    EXPECT_EQ(rig.teardown(), builtBefore(StartupStep::mounted)) << "the steps ran once";
}

// Each row uses a fresh rig, becomes master by creating a room when the row asks for it, fires one
// named interruption from the fake platform, and polls until the row's effect holds.
TEST(Bootstrap, InterruptionsReachTheControllers) {
    struct Case {
        const char* name;
        bool master;
        std::function<bool(Bootstrap&)> effect;
    };
    // The preview row expects an attenuation of 0.2. The two master rows expect the session to
    // stay master but require a new master selection, with a fixed notice text.
    const Case cases[] = {
        {"previewFocusDucked", false,
         [](Bootstrap& b) { return b.preview()->focusAttenuation() == 0.2; }},
        // A master stops the group and must choose again, and says why.
        {"suspending", true,
         [](Bootstrap& b) {
             return b.session()->isMaster() && b.session()->masterSelectionRequired() &&
                    b.session()->notice() ==
                        QString::fromUtf8(
                            "主控中断：系统即将休眠；全组已停止，请在设备页重新选择主控");
         }},
        {"outputChanged", true,
         [](Bootstrap& b) {
             return b.session()->isMaster() && b.session()->masterSelectionRequired() &&
                    b.session()->notice() ==
                        QString::fromUtf8(
                            "主控中断：音频输出设备已变化；全组已停止，请在设备页重新选择主控");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BootstrapRig rig;
        Bootstrap& b = rig.start();
        ASSERT_EQ(b.phase(), Bootstrap::Phase::running);
        if (c.master) {
            runTask(b.session()->createRoom());
            ASSERT_TRUE(b.session()->isMaster());
        }
        rig.platform.interrupt(c.name);
        EXPECT_TRUE(waitUntil([&] { return c.effect(b); }))
            << rig.joined().toStdString() << " notice "
            << b.session()->notice().value_or(QString()).toStdString();
    }
}

// Uses sox to make a four-second, 48 kHz, 16-bit stereo 440 Hz tone, imports it, and waits until
// the library marks it ready with a playable path.
TEST(Bootstrap, GroupPlayStartsWhenKeepAwakeFailsAndWaitsForThePreviewToStop) {
    if (!haveProgram("sox")) {
        GTEST_SKIP() << "sox is not installed";
    }
    BootstrapRig rig;
    Bootstrap& b = rig.start();
    ASSERT_EQ(b.phase(), Bootstrap::Phase::running);
    const std::string tone = rig.dir.file("tone.flac");
    ASSERT_EQ(runCommand({"sox", "-n", "-r", "48000", "-b", "16", "-c", "2", tone, "synth", "4",
                          "sine", "440", "vol", "0.2"})
                  .exitCode,
              0);
    data::LibraryController& library = *b.library();
    runTask(library.importFiles({{"tone.flac", tone}}));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto items = library.items();
            return items.size() == 1 && items[0].status == data::LibraryStatus::ready;
        },
        milliseconds(30000)));
    const data::LibraryItem item = library.items()[0];
    ASSERT_TRUE(item.playablePath);

    // A preview plays when the group starts; keep-awake is told only once it has stopped.
    runTask(b.preview()->play(item));
    ASSERT_TRUE(b.preview()->key().has_value());
    std::optional<bool> previewLoadedAtKeepAwake;
    // Records, at the first setPlaybackActive true call, whether the preview still held a key. It
    // must not, which proves the preview had stopped before keep-awake was asked for.
    rig.platform.onCall = [&](const std::string& method) {
        if (method == "setPlaybackActive true" && !previewLoadedAtKeepAwake) {
            previewLoadedAtKeepAwake = b.preview()->key().has_value();
        }
    };
    const PlayableTrack track(QString::fromStdString(item.id), QString::fromStdString(item.title),
                              QString::fromStdString(*item.playablePath), 4000, true);
    runTask(b.session()->play(track));
    EXPECT_TRUE(waitUntil([&] { return b.session()->phase() == SessionPhase::playing; },
                          milliseconds(30000)))
        << "phase " << sessionPhaseName(b.session()->phase()) << " error "
        << b.session()->error().value_or(QString()).toStdString() << "\n"
        << rig.joined().toStdString();
    ASSERT_TRUE(previewLoadedAtKeepAwake.has_value());
    EXPECT_FALSE(*previewLoadedAtKeepAwake);
    EXPECT_GE(rig.platform.count("acquireAudioFocus"), 1);
    // Keep-awake fails here, yet group play still reaches playing and no session error is set; the
    // failure only shows up in the log.
    EXPECT_TRUE(rig.joined().contains(QLatin1String("the keep-awake request (active true) failed")))
        << rig.joined().toStdString();
    EXPECT_FALSE(b.session()->error());

    // While the group plays, the audio focus interruptions set the attenuation, and a stop
    // request on the master ends group play.
    const std::pair<const char*, double> focus[] = {
        {"audioFocusDucked", 0.2}, {"audioFocusLost", 0.0}, {"audioFocusGained", 1.0}};
    // Each event maps to an attenuation (ducked 0.2, lost 0.0, gained 1.0), and the loop waits for
    // each one before sending the next.
    for (const auto& [name, attenuation] : focus) {
        rig.platform.interrupt(name);
        EXPECT_TRUE(waitUntil([&] { return b.session()->focusAttenuation() == attenuation; }))
            << name;
    }
    // The stop request ends group play, but the device stays master and goes back to standby with
    // a notice.
    rig.platform.interrupt("stopRequested");
    EXPECT_TRUE(waitUntil([&] { return b.session()->phase() == SessionPhase::standby; }));
    EXPECT_TRUE(b.session()->isMaster());
    EXPECT_EQ(b.session()->notice().value_or(QString()),
              QString::fromUtf8("播放已结束，允许新设备加入"));
}

} // namespace
