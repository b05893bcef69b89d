// The program as a new user runs it: a temporary HOME, a network namespace of its own, a real
// X server (Xvfb, 1920 x 1080), its own PulseAudio server and no session bus. Needs root for the
// namespace.
#include "portal_bus.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using quorel::test::haveProgram;
using quorel::test::TempDir;

const QString kBinDir = QStringLiteral(QUOREL_TEST_BIN_DIR);

// A network namespace held open by a sleeping process, entered by every command of the test.
class NetworkNamespace {
public:
    NetworkNamespace() {
        holder_.start(QStringLiteral("unshare"),
                      {QStringLiteral("--net"), QStringLiteral("sleep"), QStringLiteral("600")});
        if (!holder_.waitForStarted(5000)) {
            return;
        }
        // unshare execs sleep once the namespace exists.
        const QString mine = QFile::symLinkTarget(QStringLiteral("/proc/self/ns/net"));
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 5000) {
            const QString theirs = QFile::symLinkTarget(path());
            if (!theirs.isEmpty() && theirs != mine && readComm() == "sleep") {
                ok_ = true;
                return;
            }
            QThread::msleep(20);
        }
    }
    ~NetworkNamespace() {
        holder_.kill();
        holder_.waitForFinished(3000);
    }
    bool ok() const { return ok_; }
    qint64 pid() const { return holder_.processId(); }
    QString path() const { return QStringLiteral("/proc/%1/ns/net").arg(holder_.processId()); }
    // The arguments that run `program` inside the namespace.
    QStringList enter(const QString& program, const QStringList& arguments) const {
        return QStringList{QStringLiteral("--net=") + path(), QStringLiteral("--"), program} +
               arguments;
    }

private:
    QByteArray readComm() const {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(holder_.processId()));
        return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
    }
    QProcess holder_;
    bool ok_ = false;
};

class XServer {
public:
    explicit XServer(const NetworkNamespace& ns) {
        process_.start(
            QStringLiteral("nsenter"),
            ns.enter(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("1920x1080x24"),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp")}));
        if (!process_.waitForStarted(5000) || !process_.waitForReadyRead(10000)) {
            return;
        }
        bool ok = false;
        const int number = process_.readLine().trimmed().toInt(&ok);
        if (ok) {
            display_ = QStringLiteral(":%1").arg(number);
        }
    }
    ~XServer() {
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    const QString& display() const { return display_; }

private:
    QProcess process_;
    QString display_;
};

// Runs `program` inside `ns` with `env` and waits for it; its output, or nothing on failure.
std::optional<QByteArray>
runIn(const NetworkNamespace& ns, const QString& program, const QStringList& arguments,
      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
      int timeoutMs = 10000) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("nsenter"), ns.enter(program, arguments));
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    return process.readAll();
}

// A veth pair between two namespaces: a LAN of two hosts.
class NamespaceLink {
public:
    NamespaceLink(const NetworkNamespace& first, const NetworkNamespace& second) {
        const QString tag = QString::number(getpid() % 100000);
        const QString net = QStringLiteral("10.217.%1.").arg(getpid() % 200 + 1);
        addresses_ = {net + QStringLiteral("1"), net + QStringLiteral("2")};
        const QStringList links = {QStringLiteral("qrpa") + tag, QStringLiteral("qrpb") + tag};
        QProcess add;
        add.start(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("add"), links[0],
                                         QStringLiteral("type"), QStringLiteral("veth"),
                                         QStringLiteral("peer"), QStringLiteral("name"), links[1]});
        if (!add.waitForFinished(5000) || add.exitCode() != 0) {
            why_ = QString::fromUtf8(add.readAllStandardError());
            return;
        }
        const NetworkNamespace* sides[] = {&first, &second};
        for (int i = 0; i < 2; ++i) {
            QProcess move;
            move.start(QStringLiteral("ip"),
                       {QStringLiteral("link"), QStringLiteral("set"), links[i],
                        QStringLiteral("netns"), QString::number(sides[i]->pid())});
            if (!move.waitForFinished(5000) || move.exitCode() != 0) {
                why_ = QString::fromUtf8(move.readAllStandardError());
                return;
            }
            const QList<QStringList> steps = {
                {QStringLiteral("addr"), QStringLiteral("add"),
                 addresses_[i] + QStringLiteral("/24"), QStringLiteral("dev"), links[i]},
                {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                 QStringLiteral("up")},
                {QStringLiteral("link"), QStringLiteral("set"), links[i], QStringLiteral("up")},
            };
            for (const QStringList& step : steps) {
                if (!runIn(*sides[i], QStringLiteral("ip"), step)) {
                    why_ = QStringLiteral("ip ") + step.join(' ') + QStringLiteral(" failed");
                    return;
                }
            }
        }
        ok_ = true; // the pair goes with the namespaces
    }
    bool ok() const { return ok_; }
    const QString& why() const { return why_; }
    const QString& address(int side) const { return addresses_[side]; }

private:
    bool ok_ = false;
    QString why_;
    QStringList addresses_;
};

// A user's PulseAudio server with one null sink, at the default place in the runtime folder.
class PulseServer {
public:
    PulseServer(const NetworkNamespace& ns, const QProcessEnvironment& env,
                const QString& runtimeDir, const QString& log) {
        QDir().mkpath(runtimeDir + QStringLiteral("/pulse"));
        process_.setProcessEnvironment(env);
        process_.setStandardOutputFile(log);
        process_.setStandardErrorFile(log, QIODevice::Append);
        process_.start(
            QStringLiteral("nsenter"),
            ns.enter(QStringLiteral("pulseaudio"),
                     {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                      QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                      QStringLiteral("--disable-shm=yes"), QStringLiteral("-L"),
                      QStringLiteral("module-null-sink sink_name=quorel_null rate=48000"),
                      QStringLiteral("-L"),
                      QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") +
                          runtimeDir + QStringLiteral("/pulse/native")}));
        if (!process_.waitForStarted(5000)) {
            return;
        }
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 15000 && process_.state() == QProcess::Running) {
            if (runIn(ns, QStringLiteral("pactl"), {QStringLiteral("info")}, env, 5000)) {
                ok_ = true;
                return;
            }
            QThread::msleep(100);
        }
    }
    ~PulseServer() {
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    bool ok() const { return ok_; }

private:
    QProcess process_;
    bool ok_ = false;
};

// A headless device in a namespace; its `state <json>` lines read as they come.
class SessionPeer {
public:
    SessionPeer(const NetworkNamespace& ns, const QString& home) {
        QDir().mkpath(home);
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        process_.setProcessEnvironment(env);
        process_.start(
            QStringLiteral("nsenter"),
            ns.enter(QStringLiteral(QUOREL_SESSION_PEER),
                     {QStringLiteral("--engine"), QStringLiteral(QUOREL_AUDIO_TESTING_SO),
                      QStringLiteral("--id"), QStringLiteral("program-test-peer"),
                      QStringLiteral("--name"), QStringLiteral("另一台设备")}));
        process_.waitForStarted(5000);
    }
    ~SessionPeer() {
        process_.closeWriteChannel(); // end of input quits
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    void send(const QByteArray& line) {
        process_.write(line + "\n");
        process_.waitForBytesWritten(1000);
    }
    // Reads state lines until `done(state)` holds; the last state either way.
    QJsonObject waitFor(const std::function<bool(const QJsonObject&)>& done, int timeoutMs) {
        QElapsedTimer timer;
        timer.start();
        while (!done(state_) && timer.elapsed() < timeoutMs &&
               process_.state() == QProcess::Running) {
            if (!process_.canReadLine()) {
                process_.waitForReadyRead(100);
                continue;
            }
            const QByteArray line = process_.readLine().trimmed();
            if (line.startsWith("state ")) {
                state_ = QJsonDocument::fromJson(line.mid(6)).object();
            }
        }
        return state_;
    }
    QByteArray errors() { return process_.readAllStandardError(); }

private:
    QProcess process_;
    QJsonObject state_;
};

std::string readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// The share of `rect`'s pixels within 6 per channel of `colour`.
double shareOfColour(const QImage& image, const QRect& rect, QColor colour) {
    int matching = 0;
    int all = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            ++all;
            if (std::abs(c.red() - colour.red()) <= 6 &&
                std::abs(c.green() - colour.green()) <= 6 &&
                std::abs(c.blue() - colour.blue()) <= 6) {
                ++matching;
            }
        }
    }
    return all == 0 ? 0.0 : static_cast<double>(matching) / all;
}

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

struct WindowInfo {
    QString id;
    int x = -1, y = -1, width = -1, height = -1;
};

class ProgramTest : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root for a network namespace";
        }
        for (const char* tool : {"Xvfb", "xwininfo", "unshare", "nsenter"}) {
            if (!haveProgram(tool)) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        ns_ = std::make_unique<NetworkNamespace>();
        ASSERT_TRUE(ns_->ok());
        x_ = std::make_unique<XServer>(*ns_);
        ASSERT_FALSE(x_->display().isEmpty()) << "Xvfb did not start";
        QDir().mkpath(home());
        QDir().mkpath(runtimeDir());
        QFile::setPermissions(runtimeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner);
    }

    QString home() const { return QString::fromStdString(dir_.file("home")); }
    QString runtimeDir() const { return QString::fromStdString(dir_.file("run")); }

    // What a new user's session gives a program, and nothing of this test's environment.
    QProcessEnvironment userEnvironment() const {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("DISPLAY"), x_->display());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   sessionBus_.isEmpty()
                       ? QStringLiteral("unix:path=") + QString::fromStdString(dir_.file("no-bus"))
                       : sessionBus_);
        if (reportFirstFrames_) {
            env.insert(QStringLiteral("QUOREL_REPORT_FIRST_FRAMES"), QStringLiteral("1"));
        }
        return env;
    }

    // Starts the program in the namespace; `arguments` may end with one invalid UTF-8 argument
    // (printf's octal escapes), which only a shell can pass.
    void start(QProcess& process, const QString& program, const QStringList& arguments,
               const QString& rawLastArgument = {}) {
        process.setProcessEnvironment(userEnvironment());
        process.setWorkingDirectory(home());
        if (rawLastArgument.isEmpty()) {
            process.start(QStringLiteral("nsenter"), ns_->enter(program, arguments));
        } else {
            const QString script =
                QStringLiteral("exec \"$@\" \"$(printf '%1')\"").arg(rawLastArgument);
            process.start(
                QStringLiteral("nsenter"),
                ns_->enter(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), script,
                                                                  QStringLiteral("sh"), program} +
                                                          arguments));
        }
        ASSERT_TRUE(process.waitForStarted(5000));
    }

    QString xwininfo(const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(userEnvironment());
        process.start(QStringLiteral("nsenter"), ns_->enter(QStringLiteral("xwininfo"), arguments));
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    // The program's window named "奎若", waiting for it to be mapped.
    std::optional<WindowInfo> waitForWindow(int timeoutMs = 20000) {
        static const QRegularExpression line(QStringLiteral(R"(^\s*(0x[0-9a-f]+) "奎若":)"),
                                             QRegularExpression::MultilineOption);
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            const auto match =
                line.match(xwininfo({QStringLiteral("-root"), QStringLiteral("-tree")}));
            if (match.hasMatch()) {
                const QString info = xwininfo({QStringLiteral("-id"), match.captured(1)});
                if (info.contains(QStringLiteral("IsViewable"))) {
                    auto field = [&](const char* name) {
                        const QRegularExpression re(QString::fromLatin1(name) +
                                                    QStringLiteral(R"(:\s*(-?\d+))"));
                        return re.match(info).captured(1).toInt();
                    };
                    return WindowInfo{match.captured(1), field("Absolute upper-left X"),
                                      field("Absolute upper-left Y"), field("Width"),
                                      field("Height")};
                }
            }
            QThread::msleep(100);
        }
        return std::nullopt;
    }

    QString windowTool(const QStringList& arguments, bool* ok = nullptr) {
        QProcess process;
        process.setProcessEnvironment(userEnvironment());
        process.start(QStringLiteral("nsenter"),
                      ns_->enter(QStringLiteral(QUOREL_X_WINDOW_TOOL), arguments));
        const bool done = process.waitForFinished(10000) && process.exitCode() == 0;
        if (ok != nullptr) {
            *ok = done;
        }
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    // The window manager's close request (WM_DELETE_WINDOW).
    bool closeWindow(const QString& id) {
        bool ok = false;
        windowTool({QStringLiteral("close"), id}, &ok);
        return ok;
    }
    // A pixel of the window as #rrggbb.
    QString pixel(const QString& id, int x, int y) {
        return windowTool({QStringLiteral("pixel"), id, QString::number(x), QString::number(y)});
    }

    // The window as it is on the X server now; a null image when it cannot be read.
    QImage screenshot(const QString& id) {
        const QString file = QString::fromStdString(dir_.file("window.ppm"));
        QFile::remove(file);
        bool ok = false;
        windowTool({QStringLiteral("screenshot"), id, file}, &ok);
        return ok ? QImage(file) : QImage();
    }

    // A copy of the program and its libraries in a folder of its own, without data/.
    QString copyProgram() {
        const fs::path folder = dir_.path() / "copy";
        fs::create_directories(folder);
        const fs::path bin = kBinDir.toStdString();
        for (const char* name : {"quorel", "libquorel_toolkit.so", "libquorel_toolkit_host.so",
                                 "libquorel_platform_plugin.so"}) {
            fs::copy_file(bin / name, folder / name, fs::copy_options::overwrite_existing);
        }
        return QString::fromStdString((folder / "quorel").string());
    }
    void installModule(const QString& program, const std::string& moduleFile) {
        const fs::path data = fs::path(program.toStdString()).parent_path() / "data";
        fs::create_directories(data);
        fs::copy_file(moduleFile, data / "libquorel_app.so", fs::copy_options::overwrite_existing);
    }

    static bool waitForExit(QProcess& process, int timeoutMs) {
        return process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
    }
    static bool waitForLine(QProcess& process, const QByteArray& line, QByteArray& seen,
                            int timeoutMs = 15000) {
        QElapsedTimer timer;
        timer.start();
        while (!seen.contains(line + "\n") && timer.elapsed() < timeoutMs) {
            if (!process.waitForReadyRead(200) && process.state() == QProcess::NotRunning) {
                break;
            }
            seen += process.readAllStandardOutput();
        }
        seen += process.readAllStandardOutput();
        return seen.contains(line + "\n");
    }

    TempDir dir_;
    bool reportFirstFrames_ = false;
    QString sessionBus_; // empty: a session bus address where nothing listens
    std::unique_ptr<NetworkNamespace> ns_;
    std::unique_ptr<XServer> x_;
};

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
