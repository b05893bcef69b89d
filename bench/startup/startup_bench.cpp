// quorel_bench_startup [--runs N]
// How soon a new window shows something: from spawning build/release/bin/quorel to the first
// frame of its start-up screen and of its shell, against a minimal Qt Quick window (one
// rectangle, quorel_bench_minimal_window) spawned the same way in the same run, N runs each (10),
// alternating. Both run under a private Xvfb (1920 x 1080), with a private PulseAudio null sink
// when pulseaudio is installed, a temporary HOME and no session bus; as root in a network
// namespace of their own (re-executing itself under `unshare --net`). The program's runs share
// one HOME: the first run is a first start, the others ordinary starts. Both report their first
// frames on standard output (QUOREL_REPORT_FIRST_FRAMES=1) with CLOCK_MONOTONIC, the clock the
// spawn time is taken on. Last line:
//   startup: shell_over_minimal=R
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

// Microseconds on CLOCK_MONOTONIC, computed the same way the spawned programs report their frames,
// so a report minus the spawn time is the delay: tv_sec 12 and tv_nsec 345,678,901 give
// 12,345,678.
long long monotonicMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The 1-, 5- and 15-minute load averages, the first three space-separated fields of /proc/loadavg,
// or "unknown" when the file cannot be read or has fewer fields.
std::string loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) {
        return "unknown";
    }
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() >= 3 ? (fields[0] + " " + fields[1] + " " + fields[2]).toStdString()
                              : "unknown";
}

// Asks the process to end, waits up to 10 s, then kills it and waits up to 3 s more; a process
// that is not running is left alone.
void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

class XServer {
public:
    // -displayfd 1 has Xvfb pick a free display and write its number to standard output, read here
    // as one line; display stays empty if Xvfb does not start within 5 s, writes nothing within 10
    // s or writes no number.
    XServer() {
        process_.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"),
                        QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"),
                        // Resets between programs now and then leave a connection unanswered.
                        QStringLiteral("-noreset")});
        if (process_.waitForStarted(5000) && process_.waitForReadyRead(10000)) {
            bool ok = false;
            const int number = process_.readLine().trimmed().toInt(&ok);
            if (ok) {
                display_ = QStringLiteral(":%1").arg(number);
            }
        }
    }
    // As a local of main it is destroyed after the PulseAudio server and before the temporary
    // folder.
    ~XServer() { stop(process_); }
    const QString& display() const { return display_; }

private:
    QProcess process_;
    QString display_;
};

class PulseServer {
public:
    PulseServer(const QProcessEnvironment& env, const QString& runtimeDir) {
        // Without either program no server is started and ok stays false; the runs go ahead with
        // no sound server.
        if (!quorel::test::haveProgram("pulseaudio") || !quorel::test::haveProgram("pactl")) {
            return;
        }
        // The socket goes under runtimeDir/pulse, the directory named by XDG_RUNTIME_DIR in env,
        // where pactl looks for it by default.
        QDir().mkpath(runtimeDir + QStringLiteral("/pulse"));
        process_.setProcessEnvironment(env);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setStandardErrorFile(QProcess::nullDevice());
        // -n skips the default configuration, so only the two loaded modules run: a null sink at
        // 48000 Hz and an anonymous socket; its output is discarded.
        process_.start(QStringLiteral("pulseaudio"),
                       {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                        QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                        QStringLiteral("--disable-shm=yes"), QStringLiteral("-L"),
                        QStringLiteral("module-null-sink sink_name=quorel_null rate=48000"),
                        QStringLiteral("-L"),
                        QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") +
                            runtimeDir + QStringLiteral("/pulse/native")});
        QElapsedTimer timer;
        timer.start();
        // Readiness is polled: pactl info runs every 100 ms until it succeeds, the daemon exits or
        // 15 s pass; only a successful pactl sets ok.
        while (process_.state() != QProcess::NotRunning && timer.elapsed() < 15000) {
            QProcess info;
            info.setProcessEnvironment(env);
            info.start(QStringLiteral("pactl"), {QStringLiteral("info")});
            if (info.waitForFinished(5000) && info.exitCode() == 0) {
                ok_ = true;
                return;
            }
            QThread::msleep(100);
        }
    }
    ~PulseServer() { stop(process_); }
    bool ok() const { return ok_; }

private:
    QProcess process_;
    bool ok_ = false;
};

// One spawn: the milliseconds from the spawn to each reported first frame, by screen.
struct Run {
    // Delay in ms from the spawn to each screen's first reported frame, keyed by screen name; a
    // screen reported twice keeps its first value, since emplace does not replace.
    std::map<std::string, double> firstFrameMs;
    // Empty when the run succeeded; otherwise the reason it counts as failed.
    std::string failure;
};

Run spawnOnce(const QString& program, const QProcessEnvironment& env, const QString& home,
              const char* lastScreen) {
    Run run;
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(home);
    // Standard error is discarded; only standard output carries the frame reports.
    process.setStandardErrorFile(QProcess::nullDevice());
    // Taken just before start, so process creation and loading count toward every delay.
    const long long spawnedAt = monotonicMicroseconds();
    process.start(program, {});
    if (!process.waitForStarted(5000)) {
        run.failure = "did not start";
        return run;
    }
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    // The trailing space makes the screen name match only as a whole word.
    const QByteArray wanted = QByteArray("first-frame ") + lastScreen + " ";
    // Output is gathered until the last screen's report or an error report arrives, the process
    // exits, or 30 s pass.
    while (!out.contains(wanted) && !out.contains("first-frame error ") &&
           process.state() == QProcess::Running && timer.elapsed() < 30000) {
        process.waitForReadyRead(100);
        out += process.readAllStandardOutput();
    }
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(' ');
        bool ok = false;
        // A report is exactly three fields: "first-frame", the screen and a microsecond time; a
        // time of 12,345,678 after a spawn at 12,000,000 gives 345.678 ms.
        const long long at = fields.size() == 3 ? fields[2].toLongLong(&ok) : 0;
        if (fields.size() == 3 && fields[0] == "first-frame" && ok) {
            run.firstFrameMs.emplace(fields[1].toStdString(),
                                     static_cast<double>(at - spawnedAt) / 1000.0);
        }
    }
    // The error screen takes precedence over a missing last screen when both apply.
    if (run.firstFrameMs.count("error") != 0) {
        run.failure = "showed the error screen";
    } else if (run.firstFrameMs.count(lastScreen) == 0) {
        run.failure = "no first frame of " + std::string(lastScreen) + " within 30 s";
    }
    // The process is stopped once its frames are in, so each run starts a new instance.
    stop(process);
    return run;
}

std::optional<double> median(std::vector<double> values) {
    if (values.empty()) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // Odd counts take the middle value, even counts the mean of the two middle ones: {3, 1, 4, 2}
    // sorts to {1, 2, 3, 4} and gives 2.5; an empty list has no median.
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One decimal with its unit, e.g. "345.7 ms"; a missing value prints "-".
std::string ms(std::optional<double> value) {
    char text[32];
    if (!value) {
        return "-";
    }
    std::snprintf(text, sizeof text, "%.1f ms", *value);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 10;
    bool inNamespace = false;
    for (int i = 1; i < argc; ++i) {
        // --runs with no following value is ignored; a value below 1 or not a number counts as one
        // run.
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--in-namespace") == 0) {
            // Marks the copy started under unshare so that it does not re-execute again.
            inNamespace = true;
        }
    }
    // The program's control server takes port 19786: keep it off this machine's network.
    if (!inNamespace && geteuid() == 0 && quorel::test::haveProgram("unshare")) {
        // The new command line is unshare --net -- followed by this program's own argv and
        // --in-namespace.
        std::vector<char*> args = {const_cast<char*>("unshare"), const_cast<char*>("--net"),
                                   const_cast<char*>("--")};
        for (int i = 0; i < argc; ++i) {
            args.push_back(argv[i]);
        }
        args.push_back(const_cast<char*>("--in-namespace"));
        args.push_back(nullptr);
        // execvp returns only on failure; the bench then goes on in the host network and says so
        // in its report.
        execvp("unshare", args.data());
        std::perror("quorel_bench_startup: unshare");
    }
    // Qt starts only after any re-execution, so the replaced process held no Qt state.
    QCoreApplication application(argc, argv);
    if (!quorel::test::haveProgram("Xvfb")) {
        std::fprintf(stderr, "quorel_bench_startup: Xvfb is not installed\n");
        return 1;
    }

    quorel::test::TempDir dir;
    const QString home = QString::fromStdString(dir.file("home"));
    const QString runtimeDir = QString::fromStdString(dir.file("run"));
    QDir().mkpath(home);
    QDir().mkpath(runtimeDir);
    // Owner-only access, as the XDG runtime directory convention requires.
    QFile::setPermissions(runtimeDir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    XServer x;
    if (x.display().isEmpty()) {
        std::fprintf(stderr, "quorel_bench_startup: Xvfb did not start\n");
        return 1;
    }
    // Built empty, so the children see only the variables set here and nothing from the caller's
    // environment.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("DISPLAY"), x.display());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    // The bus socket path lies in the temporary folder and nothing here creates it, so children
    // find no session bus.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + QString::fromStdString(dir.file("no-bus")));
    env.insert(QStringLiteral("QUOREL_REPORT_FIRST_FRAMES"), QStringLiteral("1"));
    // Started after env is complete, so the server and its clients use the same runtime directory.
    PulseServer pulse(env, runtimeDir);

    const std::string loadBefore = loadAverage();
    std::vector<Run> minimal;
    std::vector<Run> program;
    // Minimal and program spawns alternate within each iteration, so a change in machine load over
    // the session falls on both alike; the shared home makes the first program run a first start.
    for (int i = 0; i < runs; ++i) {
        minimal.push_back(spawnOnce(QStringLiteral(QUOREL_MINIMAL_WINDOW), env, home, "minimal"));
        program.push_back(spawnOnce(QStringLiteral(QUOREL_PROGRAM), env, home, "shell"));
    }
    const std::string loadAfter = loadAverage();

    std::printf("quorel_bench_startup: %d runs each, alternating, Xvfb 1920x1080, %s, %s\n", runs,
                pulse.ok() ? "PulseAudio null sink" : "no PulseAudio server",
                inNamespace ? "own network namespace" : "host network");
    std::printf("load average (1/5/15 min): %s before, %s after\n", loadBefore.c_str(),
                loadAfter.c_str());
    int failures = 0;
    // Prints the median over every run that drew the screen, the first run's own time and the
    // median of runs 2 onward, and returns the overall median for the ratio.
    auto report = [&](const char* label, const std::vector<Run>& all, const std::string& screen) {
        std::vector<double> values;
        std::vector<double> later;
        int missing = 0;
        for (size_t i = 0; i < all.size(); ++i) {
            const auto found = all[i].firstFrameMs.find(screen);
            if (found == all[i].firstFrameMs.end()) {
                ++missing;
                continue;
            }
            values.push_back(found->second);
            if (i > 0) {
                later.push_back(found->second);
            }
        }
        // runs is at least 1, so front always exists.
        const auto first = all.front().firstFrameMs.find(screen);
        std::printf("%-34s median %-10s (first run %s, runs 2-%zu median %s)", label,
                    ms(median(values)).c_str(),
                    first == all.front().firstFrameMs.end() ? "-" : ms(first->second).c_str(),
                    all.size(), ms(median(later)).c_str());
        if (missing > 0) {
            std::printf(", not drawn in %d of %zu runs", missing, all.size());
        }
        std::printf("\n");
        return median(values);
    };
    const auto minimalMs = report("minimal window, first frame:", minimal, "minimal");
    // The start-up screen is only reported; its median is not used in the ratio.
    report("quorel start-up screen, 1st frame:", program, "startup");
    const auto shellMs = report("quorel shell, first frame:", program, "shell");
    // Every run that failed in either list is printed and counted.
    for (const auto* all : {&minimal, &program}) {
        for (size_t i = 0; i < all->size(); ++i) {
            if (!(*all)[i].failure.empty()) {
                ++failures;
                std::printf("run %zu of %s: %s\n", i + 1, all == &minimal ? "minimal" : "quorel",
                            (*all)[i].failure.c_str());
            }
        }
    }
    // With no median for either, or a non-positive minimal time, no ratio can be formed: the last
    // line says unknown and the exit is 1.
    if (!minimalMs || !shellMs || *minimalMs <= 0) {
        std::printf("startup: shell_over_minimal=unknown\n");
        return 1;
    }
    // A shell at 450 ms over a minimal window at 150 ms gives 3.00, still within the 3x goal.
    const double ratio = *shellMs / *minimalMs;
    std::printf("goal: shell within 1000 ms: %s (%.1f ms); at most 3x the minimal window: %s\n",
                *shellMs <= 1000 ? "met" : "missed", *shellMs, ratio <= 3 ? "met" : "missed");
    std::printf("startup: shell_over_minimal=%.2f\n", ratio);
    // Exit 1 if any run failed, even when both goals are met.
    return failures == 0 ? 0 : 1;
}
