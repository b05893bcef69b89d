// The program as a new user runs it, for the runner suite's cases: a temporary HOME, a network
// namespace of its own, a real X server (Xvfb, 1920 x 1080), no session bus unless a case gives
// one, and real input through XTest. Needs root for the namespace.
#pragma once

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
#include <functional>
#include <optional>
#include <unistd.h>

namespace quorel::test::program {

namespace fs = std::filesystem;
using quorel::test::haveProgram;
using quorel::test::TempDir;

inline const QString kBinDir = QStringLiteral(QUOREL_TEST_BIN_DIR);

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
                      QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                      // A display that resets whenever its last client leaves now and then
                      // leaves the next client's connection unanswered; a user's never resets
                      // while their session runs.
                      QStringLiteral("-noreset")}));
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
inline std::optional<QByteArray>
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

inline std::string readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// The share of `rect`'s pixels within 6 per channel of `colour`.
inline double shareOfColour(const QImage& image, const QRect& rect, QColor colour) {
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

struct WindowInfo {
    QString id;
    int x = -1, y = -1, width = -1, height = -1;
};

class ProgramFixture : public testing::Test {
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

    // Real input through XTest, as a user's mouse and keyboard give it: xdotool on this X server.
    // Points are in the window's own coordinates; keys and text go where a user's would, to the
    // window under the pointer (Xvfb runs without a window manager).
    bool xdotool(const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(userEnvironment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("nsenter"), ns_->enter(QStringLiteral("xdotool"), arguments));
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
    bool click(const WindowInfo& window, QPoint at) {
        return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window.id,
                        QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                        QStringLiteral("1")});
    }
    // Key names as xdotool spells them ("ctrl+l", "End", "Return"), pressed in order.
    bool pressKeys(const QStringList& keys) {
        return xdotool(
            QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40")} +
            keys);
    }
    bool typeText(const QString& text) {
        return xdotool(
            {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
    }

    // Asks `done` again every 100 ms until it holds or `timeoutMs` passed; its last answer.
    static bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            if (done()) {
                return true;
            }
            if (timer.elapsed() >= timeoutMs) {
                return false;
            }
            QThread::msleep(100);
        }
    }
    // The window's pixel at `at` is within 6 per channel of `colour`.
    bool pixelIs(const WindowInfo& window, QPoint at, QColor colour) {
        const QColor seen(pixel(window.id, at.x(), at.y()));
        return seen.isValid() && std::abs(seen.red() - colour.red()) <= 6 &&
               std::abs(seen.green() - colour.green()) <= 6 &&
               std::abs(seen.blue() - colour.blue()) <= 6;
    }
    // Keeps `image` as build/<preset>/ui-screenshots/<name>.png for a person to look at.
    static QString keepScreenshot(const QImage& image, const QString& name) {
        const QString folder = kBinDir + QStringLiteral("/../ui-screenshots");
        QDir().mkpath(folder);
        const QString path = QDir(folder).absoluteFilePath(name + QStringLiteral(".png"));
        image.save(path);
        return path;
    }
    // What the program wrote so far on both streams (merged channels), kept across reads.
    static QByteArray drain(QProcess& process, QByteArray& log) {
        // The pipe is read only inside a wait (this loop runs no event loop).
        while (process.state() == QProcess::Running && process.waitForReadyRead(0)) {
        }
        log += process.readAll();
        return log;
    }

    // The answer of one query on the program's database, as sqlite3 prints it.
    QString queryDatabase(const QString& sql) const {
        QProcess query;
        query.start(QStringLiteral("sqlite3"),
                    {home() + QStringLiteral("/.local/share/quorel/database/quorel.sqlite"), sql});
        if (!query.waitForFinished(10000)) {
            query.kill();
            query.waitForFinished(1000);
            return {};
        }
        return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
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

} // namespace quorel::test::program
