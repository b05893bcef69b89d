// The program as a new user runs it: a temporary HOME, a network namespace of its own, a real
// X server (Xvfb, 1920 x 1080), its own PulseAudio server and no session bus. Needs root for the
// namespace.
#include "portal_bus.h"
#include "program_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace {

using namespace quorel::test::program;
using quorel::test::haveProgram;
using quorel::test::TempDir;

// Empty when a 1280 x 720 screenshot shows the shell in the light theme; otherwise what it shows.
// The shell has its 208 wide side bar in the lowest surface-container colour (white in the light
// theme) from top to bottom, and its header and page area on the surface colour; the start-up
// screen and its error form are the bare surface with a column at the centre.
std::string shellProbe(const QImage& image) {
    if (image.isNull() || image.size() != QSize(1280, 720)) {
        return "no 1280 x 720 screenshot";
    }
    const QColor surface(0xf2, 0xf3, 0xf5);
    const QColor sideBar(0xff, 0xff, 0xff);
    // The side bar's free space between the first three entries and the settings entry.
    const double bar = shareOfColour(image, QRect(8, 300, 190, 120), sideBar);
    if (bar < 0.99) {
        return "no side bar (" + std::to_string(static_cast<int>(bar * 1000)) +
               "/1000 of its colour)";
    }
    // This device's name drawn in the side bar's last row: the shell got the running session.
    const double name = shareOfColour(image, QRect(43, 670, 60, 14), sideBar);
    if (name > 0.95) {
        return "the side bar shows no device name (" +
               std::to_string(static_cast<int>(name * 1000)) + "/1000 blank)";
    }
    // The top of the header, right of the side bar.
    const double header = shareOfColour(image, QRect(230, 0, 1040, 8), surface);
    if (header < 0.99) {
        return "no header on the surface (" + std::to_string(static_cast<int>(header * 1000)) +
               "/1000)";
    }
    return {};
}

class ProgramTest : public ProgramFixture {};

TEST_F(ProgramTest, AsANewUserRunsItShowsTheShellAnswersTheLanAndClosesCleanly) {
    for (const char* tool : {"ip", "pulseaudio", "pactl", "sqlite3"}) {
        if (!haveProgram(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    const QString pulseLog = QString::fromStdString(dir_.file("pulse.log"));
    PulseServer pulse(*ns_, userEnvironment(), runtimeDir(), pulseLog);
    ASSERT_TRUE(pulse.ok()) << "pulseaudio did not start: " << readText(pulseLog);
    // Another computer on the LAN: a second namespace on a veth pair.
    NetworkNamespace lan;
    ASSERT_TRUE(lan.ok());
    NamespaceLink link(*ns_, lan);
    ASSERT_TRUE(link.ok()) << link.why().toStdString();
    SessionPeer peer(lan, QString::fromStdString(dir_.file("peer-home")));

    QProcess program;
    reportFirstFrames_ = true;
    // Qt's own options belong to the application: a window on this X server shows Qt took none.
    start(program, kBinDir + QStringLiteral("/quorel"),
          {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-reverse")});
    const auto window = waitForWindow();
    ASSERT_TRUE(window.has_value()) << program.readAllStandardError().toStdString();
    EXPECT_EQ(window->width, 1280);
    EXPECT_EQ(window->height, 720);
    EXPECT_EQ(window->x, (1920 - 1280) / 2);
    EXPECT_EQ(window->y, (1080 - 720) / 2);

    // The start-up succeeded: the shell's frame, never the error screen's.
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    while (!out.contains("first-frame shell ") && !out.contains("first-frame error ") &&
           program.state() == QProcess::Running && timer.elapsed() < 20000) {
        program.waitForReadyRead(200);
        out += program.readAllStandardOutput();
    }
    EXPECT_TRUE(out.contains("first-frame shell ")) << out.toStdString();
    ASSERT_FALSE(out.contains("first-frame error "))
        << out.toStdString() << program.readAllStandardError().toStdString();
    QImage shown;
    std::string seen;
    timer.restart();
    while (!(seen = shellProbe(shown = screenshot(window->id))).empty() &&
           timer.elapsed() < 10000) {
        QThread::msleep(100);
    }
    EXPECT_EQ(seen, "") << "the window does not show the shell";
    if (!seen.empty() && !shown.isNull()) {
        const QString folder = kBinDir + QStringLiteral("/../ui-screenshots");
        QDir().mkpath(folder);
        shown.save(folder + QStringLiteral("/ProgramTest-shell-at-failure.png"));
    }

    // The program's control server answers across the LAN, and refuses: it leads no group.
    const QJsonObject ready = peer.waitFor(
        [](const QJsonObject& s) { return s.value("phase").toString() == "disconnected"; }, 20000);
    ASSERT_EQ(ready.value("phase").toString().toStdString(), "disconnected")
        << peer.errors().toStdString();
    peer.send("join " + link.address(0).toUtf8() + " 19786");
    const QJsonObject refused = peer.waitFor(
        [](const QJsonObject& s) { return !s.value("error").toString().isEmpty(); }, 20000);
    EXPECT_TRUE(refused.value("error").toString().contains(QStringLiteral("此设备当前不是主控")))
        << QJsonDocument(refused).toJson().toStdString();
    EXPECT_EQ(refused.value("phase").toString().toStdString(), "disconnected");

    timer.restart();
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(waitForExit(program, 10000)) << "still running 10 s after SIGTERM";
    std::printf("quorel closed %lld ms after SIGTERM\n", static_cast<long long>(timer.elapsed()));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

    // The repository closed last: the log was folded into the database, which knows this device.
    const fs::path database =
        fs::path(home().toStdString()) / ".local/share/quorel/database/quorel.sqlite";
    ASSERT_TRUE(fs::exists(database));
    EXPECT_FALSE(fs::exists(database.string() + "-wal"));
    QProcess query;
    query.start(QStringLiteral("sqlite3"),
                {QString::fromStdString(database.string()),
                 QStringLiteral("SELECT value FROM settings WHERE key = 'deviceId'")});
    ASSERT_TRUE(query.waitForFinished(10000));
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    const QString deviceId = QString::fromUtf8(query.readAllStandardOutput()).trimmed();
    EXPECT_TRUE(uuid.match(deviceId).hasMatch()) << deviceId.toStdString();
}

TEST_F(ProgramTest, FollowsTheSystemColourScheme) {
    if (!haveProgram("dbus-daemon")) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    struct Case {
        const char* name;
        QStringList portal; // empty: no session bus at all
        const char* page;
    };
    const Case cases[] = {
        {"the desktop prefers dark", {QStringLiteral("--scheme"), QStringLiteral("1")}, "#111214"},
        {"the desktop prefers light", {QStringLiteral("--scheme"), QStringLiteral("2")}, "#f2f3f5"},
        {"no session bus", {}, "#f2f3f5"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<quorel::test::PortalBus> bus;
        sessionBus_.clear();
        if (!c.portal.isEmpty()) {
            bus = std::make_unique<quorel::test::PortalBus>(c.portal);
            ASSERT_TRUE(bus->ok()) << c.name;
            sessionBus_ = bus->address();
        }
        QProcess program;
        start(program, kBinDir + QStringLiteral("/quorel"), {});
        const auto window = waitForWindow();
        ASSERT_TRUE(window.has_value()) << c.name << program.readAllStandardError().toStdString();
        QString seen;
        QElapsedTimer timer;
        timer.start();
        // The scheme arrives after the first frame; the theme then moves to it over 200 ms.
        // The header's top right corner, on the surface colour (the side bar is at the left).
        while ((seen = pixel(window->id, 1270, 2)) != QLatin1String(c.page) &&
               timer.elapsed() < 10000) {
            QThread::msleep(100);
        }
        EXPECT_EQ(seen.toStdString(), c.page) << c.name;
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        ASSERT_TRUE(waitForExit(program, 10000)) << c.name;
        EXPECT_EQ(program.exitCode(), 0) << c.name;
        // The frame report is off unless asked for.
        EXPECT_FALSE(program.readAllStandardOutput().contains("first-frame")) << c.name;
    }
}

TEST_F(ProgramTest, WithoutAWorkingModuleItSaysWhyAndExitsWithOne) {
    struct Case {
        const char* name;
        std::string module; // empty: no data/ at all
        QStringList arguments;
        const char* reason;
    };
    TempDir scratch;
    const std::string garbage = scratch.file("garbage.so");
    quorel::test::writeBytes(garbage, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'E', 'L', 'F'});
    const Case cases[] = {
        {"no data folder", "", {}, "the application module is missing"},
        {"a module that is no library", garbage, {}, "cannot be loaded"},
        {"a library without the entry points",
         kBinDir.toStdString() + "/libquorel_toolkit.so",
         {},
         "has no entry points"},
        {"a root that does not load",
         QUOREL_TEST_APP_MODULE,
         {QStringLiteral("--bad-root")},
         "the test root did not load"},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir_.path() / "copy");
        const QString program = copyProgram();
        if (!c.module.empty()) {
            installModule(program, c.module);
        }
        QProcess process;
        start(process, program, c.arguments);
        ASSERT_TRUE(waitForExit(process, 20000)) << c.name;
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << c.name;
        EXPECT_EQ(process.exitCode(), 1) << c.name;
        const QString stderrText = QString::fromUtf8(process.readAllStandardError());
        EXPECT_TRUE(stderrText.contains(QStringLiteral("quorel: "))) << c.name;
        EXPECT_TRUE(stderrText.contains(QLatin1String(c.reason)))
            << c.name << ": " << stderrText.toStdString();
    }
}

TEST_F(ProgramTest, TheModuleGetsTheArgumentsUnchangedAndEveryCloseRunsInOrder) {
    const QString program = copyProgram();
    installModule(program, QUOREL_TEST_APP_MODULE);
    const QStringList arguments = {QStringLiteral("-platform"), QStringLiteral("xcb"),
                                   QStringLiteral("--style=Fusion"), QStringLiteral("奎若"),
                                   QString()};
    QByteArray expected;
    for (const QString& argument : arguments) {
        expected += "arg:" + argument.toUtf8().toHex() + "\n";
    }
    expected += "arg:\n"; // the invalid UTF-8 argument arrives empty
    // No organisation name: the data folder is ~/.local/share/quorel.
    expected += "data:" + home().toUtf8() + "/.local/share/quorel\n";
    expected += "version:1.6.1+15 organisation: desktop:quorel\n";
    expected += "started\n";
    // 0 stands for the window manager's close.
    for (const int closeBy : {SIGTERM, SIGINT, SIGHUP, 0}) {
        QProcess process;
        start(process, program, arguments, QStringLiteral("a\\377b"));
        QByteArray out;
        ASSERT_TRUE(waitForLine(process, "started", out))
            << out.toStdString() << process.readAllStandardError().toStdString();
        EXPECT_EQ(out.toStdString(), expected.toStdString());
        const auto window = waitForWindow();
        ASSERT_TRUE(window.has_value());

        if (closeBy == 0) {
            ASSERT_TRUE(closeWindow(window->id));
        } else {
            ::kill(static_cast<pid_t>(process.processId()), closeBy);
        }
        ASSERT_TRUE(waitForExit(process, 10000)) << "closed by " << closeBy;
        out += process.readAllStandardOutput();
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        // Detached and hidden before the module's shutdown; the root gone before the module stops.
        EXPECT_TRUE(out.endsWith("started\ndetached\nshutdown visible=0\nstop root=0\n"))
            << "closed by " << closeBy << ": " << out.toStdString();
    }
}

TEST_F(ProgramTest, AHungShutdownEndsWithStatusOneAndASignalDuringACloseEndsItAtOnce) {
    const QString program = copyProgram();
    installModule(program, QUOREL_TEST_APP_MODULE);
    enum class Then { wait, secondSignal, signalAfterWindowClose };
    for (const Then then : {Then::wait, Then::secondSignal, Then::signalAfterWindowClose}) {
        QProcess process;
        start(process, program, {QStringLiteral("--hang-shutdown")});
        QByteArray out;
        ASSERT_TRUE(waitForLine(process, "started", out)) << out.toStdString();
        if (then == Then::signalAfterWindowClose) {
            const auto window = waitForWindow();
            ASSERT_TRUE(window.has_value());
            ASSERT_TRUE(closeWindow(window->id));
        } else {
            ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        }
        ASSERT_TRUE(waitForLine(process, "shutdown visible=0", out)) << out.toStdString();
        if (then == Then::wait) {
            EXPECT_FALSE(process.waitForFinished(3000)) << "it waits for the shutdown a while";
            ASSERT_TRUE(waitForExit(process, 15000)) << "a hung shutdown must not keep it running";
            EXPECT_EQ(process.exitCode(), 1);
            EXPECT_TRUE(process.readAllStandardError().contains("did not finish"));
        } else {
            ::kill(static_cast<pid_t>(process.processId()), SIGINT);
            ASSERT_TRUE(waitForExit(process, 5000))
                << "a signal during the close must end it at once";
            EXPECT_EQ(process.exitCode(), 1);
            EXPECT_FALSE(process.readAllStandardError().contains("did not finish"));
        }
        EXPECT_FALSE(process.readAllStandardOutput().contains("stop root"));
    }
}

} // namespace
