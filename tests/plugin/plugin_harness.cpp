/*
 * Builds the isolated surroundings that plug-in tests run in: a private dbus-daemon with the fake
 * desktop process on it, a PulseAudio server on a socket of its own, a launcher that records
 * programs instead of starting them, and an engine with the plug-in registered. PrivateDesktopBus
 * and PulseServer leave ok() false when any start-up step fails, so tests check it before use.
 * PluginHarness sends each call over its platform or mediaScan channel and spins the event loop
 * until the answer arrives or the time runs out. args() builds the map argument those calls take.
 */
#include "plugin_harness.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QTimer>

#include <atomic>

namespace quorel::test {

using quorel::toolkit::EncodableMap;
using quorel::toolkit::EncodableValue;
using quorel::toolkit::MethodResponse;

// Writes a bus config that listens on a socket inside the temp dir, then starts the daemon and
// reads the address it prints. Next it starts the fake desktop on that address and waits for its
// ready line. Every early return leaves ok_ false and connectionName_ empty.
PrivateDesktopBus::PrivateDesktopBus(const QStringList& fakeOptions) {
    const QString dir = QString::fromStdString(dir_.path().string());
    QFile config(dir + "/bus.conf");
    if (!config.open(QIODevice::WriteOnly)) {
        return;
    }
    // No service directories: nothing on this bus is ever activated behind the test's back.
    config.write(
        QString(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
            .arg(dir)
            .toUtf8());
    config.close();
    // --print-address=1 makes the daemon write its address to stdout, where it is read below.
    // --nofork keeps the daemon as this QProcess's own child, so the destructor can stop it.
    daemon_.start("dbus-daemon",
                  {"--config-file=" + dir + "/bus.conf", "--nofork", "--print-address=1"});
    // Both waits are needed: waitForStarted only means the process exists, and the address line
    // can come later.
    if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000)) {
        return;
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    QStringList options = {"--address", address_};
    options += fakeOptions;
    fake_.start(QUOREL_FAKE_DESKTOP, options);
    if (!fake_.waitForStarted(5000) || !fake_.waitForReadyRead(5000)) {
        return;
    }
    // The fake must print exactly "ready" as its first line. Any other line, or no line within 5
    // s, leaves ok_ false.
    ok_ = fake_.readLine().trimmed() == "ready";
    // A process-wide counter gives each instance its own connection name, so a later bus never
    // gets Qt's cached connection to an earlier one. For example, the first bus is test-control-1
    // and the second is test-control-2.
    static std::atomic<int> counter{0};
    connectionName_ = QString("test-control-%1").arg(++counter);
}

// Drops the named connection first, then stops the fake before the daemon. For each process it
// sends terminate, waits up to 3 s, then kills and waits up to 3 s more.
PrivateDesktopBus::~PrivateDesktopBus() {
    if (!connectionName_.isEmpty()) {
        QDBusConnection::disconnectFromBus(connectionName_);
    }
    for (QProcess* p : {&fake_, &daemon_}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(3000)) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
    }
}

QDBusConnection PrivateDesktopBus::connection() {
    // Qt returns the connection already open under this name, so repeated calls share one socket.
    return QDBusConnection::connectToBus(address_, connectionName_);
}

QVariantMap PrivateDesktopBus::state() {
    auto message = QDBusMessage::createMethodCall("org.quorel.FakeDesktop", "/control",
                                                  "org.quorel.FakeDesktop", "State");
    QDBusReply<QVariantMap> reply = connection().call(message);
    // An invalid reply, for example when the fake has exited, yields an empty map rather than an
    // error.
    return reply.isValid() ? reply.value() : QVariantMap{};
}

void PrivateDesktopBus::emitPrepareForSleep(bool start) {
    auto message = QDBusMessage::createMethodCall("org.quorel.FakeDesktop", "/control",
                                                  "org.quorel.FakeDesktop", "EmitPrepareForSleep");
    message << start;
    // Blocks until the fake answers; the reply is ignored.
    connection().call(message);
}

PulseServer::PulseServer() {
    // With either program missing, ok_ stays false so the test can skip.
    if (!haveProgram("pulseaudio") || !haveProgram("pactl")) {
        return;
    }
    const QString dir = QString::fromStdString(dir_.path().string());
    // Starts from an empty environment with only PATH kept. HOME and both runtime paths point at
    // the temp dir, so the server reads no user config and puts its runtime files only there.
    QProcessEnvironment env;
    env.insert("PATH", qEnvironmentVariable("PATH"));
    env.insert("HOME", dir);
    env.insert("XDG_RUNTIME_DIR", dir);
    env.insert("PULSE_RUNTIME_PATH", dir);
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // -n and -F /dev/null skip the default start-up script. The -L modules load the two null sinks
    // and a native protocol socket with anonymous auth at the path that server() names.
    process_.start("pulseaudio",
                   {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                    "--disable-shm=yes", "-F", "/dev/null", "-L",
                    "module-null-sink sink_name=quorel_a", "-L",
                    "module-null-sink sink_name=quorel_b", "-L",
                    "module-native-protocol-unix socket=" + dir + "/native auth-anonymous=1"});
    if (!process_.waitForStarted(5000)) {
        return;
    }
    // Polls "pactl info" for up to 10 s until it succeeds or the server exits. The final state
    // check means a server that exited during the wait counts as not ok.
    ok_ = spinUntil([&] { return pactl({"info"}) || process_.state() == QProcess::NotRunning; },
                    10000) &&
          process_.state() == QProcess::Running;
}

PulseServer::~PulseServer() {
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
}

bool PulseServer::pactl(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"pactl", "--server=" + server()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // true only when pactl, pointed at this server alone, exits with code 0.
    return runCommand(argv).exitCode == 0;
}

// answerAfterMs is not used. The result always reaches done through a zero-delay timer on context,
// so done runs on a later event-loop turn and never inside run().
void RecordingLauncher::run(const QString& program, const QStringList& arguments, QObject* context,
                            int, std::function<void(quorel_platform::LaunchResult)> done) {
    // Recorded before answer is consulted, so answer gets a reference to this very entry.
    runs.push_back({program, arguments});
    quorel_platform::LaunchResult result;
    if (answer) {
        result = answer(runs.back());
    } else {
        result.started = true;
        result.exitCode = 0;
        // Default answer: started with exit code 0. Any program whose name ends in xdg-mime also
        // gets one desktop-entry line as output.
        if (program.endsWith("xdg-mime")) {
            result.output = "org.example.Player.desktop\n";
        }
    }
    // done and result are captured by value so they outlive this call. If context is destroyed
    // first, Qt drops the timer and done never runs.
    QTimer::singleShot(0, context, [done, result]() { done(result); });
}

// Every address points into a directory that does not exist, so any attempt to reach a bus or the
// sound server fails instead of reaching the machine's own.
quorel_platform::PluginServices isolatedServices() {
    quorel_platform::PluginServices services;
    services.sessionBusAddress = "unix:path=/nonexistent/quorel-session";
    services.systemBusAddress = "unix:path=/nonexistent/quorel-system";
    services.pulseServer = "unix:/nonexistent/quorel-pulse";
    services.launcher = std::make_shared<RecordingLauncher>();
    return services;
}

// Registers the plug-in with the given services. It then answers every call the plug-in makes on
// the platform channel with success, and records the string argument of each onInterruption.
PluginHarness::PluginHarness(quorel_platform::PluginServices services) {
    plugin = quorel_platform::QuorelPlatformPlugin::RegisterWithRegistrar(
        engine.registrarForPlugin("QuorelPlatformPluginCApi"), std::move(services));
    platform.setMethodCallHandler([this](const quorel::toolkit::MethodCall& call,
                                         std::unique_ptr<quorel::toolkit::MethodResult> result) {
        // A missing or non-string argument is still acknowledged but not recorded.
        if (call.method == "onInterruption" && call.arguments) {
            if (const auto* name = call.arguments->getIf<std::string>()) {
                interruptions.push_back(*name);
            }
        }
        result->success();
    });
}

PluginHarness::~PluginHarness() {
    // Runs while the channels and members are still alive, before any member destructor.
    engine.shutdown();
}

MethodResponse PluginHarness::await(const quorel::toolkit::MethodChannel& channel,
                                    const std::string& method,
                                    std::optional<EncodableValue> arguments, int timeoutMs) {
    // The slot is shared with the callback, so a reply that arrives after a timeout writes into
    // memory that still exists rather than into a finished frame.
    auto response = std::make_shared<std::optional<MethodResponse>>();
    channel.invokeMethod(method, std::move(arguments),
                         [response](MethodResponse r) { *response = std::move(r); });
    // On timeout, a test_timeout error response stands in for the answer.
    if (!spinUntil([&] { return response->has_value(); }, timeoutMs)) {
        return MethodResponse::error("test_timeout", "no answer within the time");
    }
    return **response;
}

MethodResponse PluginHarness::call(const std::string& method, std::optional<EncodableValue> a,
                                   int timeoutMs) {
    return await(platform, method, std::move(a), timeoutMs);
}

MethodResponse PluginHarness::scan(const std::string& method, std::optional<EncodableValue> a,
                                   int timeoutMs) {
    return await(mediaScan, method, std::move(a), timeoutMs);
}

EncodableValue args(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
    EncodableMap map;
    // Keeps the given order and any duplicates, because emplace_back appends without checking
    // keys: args({{"a",1},{"a",2}}) gives two entries.
    for (const auto& [key, value] : entries) {
        map.emplace_back(EncodableValue(key), value);
    }
    return EncodableValue(std::move(map));
}

} // namespace quorel::test
