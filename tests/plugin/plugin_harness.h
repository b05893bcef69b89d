#pragma once

#include "event_loop.h"
#include "test_support.h"

#include "launcher.h"
#include "quorel_platform_plugin.h"

#include "quorel_toolkit/engine.h"
#include "quorel_toolkit/method_channel.h"

#include <QDBusConnection>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <string>
#include <vector>

namespace quorel::test {

// A dbus-daemon of the test's own, with the fake desktop services (portal, logind, file manager)
// on it. Options go to the fake: --no-portal, --no-file-manager, --logind-fails,
// --portal-delay-ms N.
class PrivateDesktopBus {
public:
    explicit PrivateDesktopBus(const QStringList& fakeOptions = {});
    ~PrivateDesktopBus();

    bool ok() const { return ok_; }
    const QString& address() const { return address_; }
    // What the fake services hold and saw (a blocking call to another process).
    QVariantMap state();
    void emitPrepareForSleep(bool start);
    QDBusConnection connection();

private:
    TempDir dir_;
    QProcess daemon_;
    QProcess fake_;
    QString address_;
    QString connectionName_;
    bool ok_ = false;
};

// A PulseAudio server with the null sinks quorel_a and quorel_b, on a socket of its own.
class PulseServer {
public:
    PulseServer();
    ~PulseServer();
    bool ok() const { return ok_; }
    std::string server() const { return "unix:" + dir_.file("native"); }
    bool pactl(const std::vector<std::string>& args);

private:
    TempDir dir_;
    QProcess process_;
    bool ok_ = false;
};

// Records what would be started and answers as told, later, on the event loop.
class RecordingLauncher : public quorel_platform::Launcher {
public:
    struct Run {
        QString program;
        QStringList arguments;
    };
    std::vector<Run> runs;
    // By default every program starts and exits with 0, and xdg-mime knows a player.
    std::function<quorel_platform::LaunchResult(const Run&)> answer;

    void run(const QString& program, const QStringList& arguments, QObject* context,
             int answerAfterMs, std::function<void(quorel_platform::LaunchResult)> done) override;
};

// Buses and a sound server that do not exist, for tests that need none of them.
quorel_platform::PluginServices isolatedServices();

// The toolkit engine with the plug-in registered and the application's ends of both channels.
class PluginHarness {
public:
    explicit PluginHarness(quorel_platform::PluginServices services = isolatedServices());
    ~PluginHarness();

    quorel::toolkit::MethodResponse
    call(const std::string& method,
         std::optional<quorel::toolkit::EncodableValue> args = std::nullopt, int timeoutMs = 15000);
    quorel::toolkit::MethodResponse
    scan(const std::string& method,
         std::optional<quorel::toolkit::EncodableValue> args = std::nullopt, int timeoutMs = 15000);
    // Completes with the response; runs the event loop meanwhile.
    static quorel::toolkit::MethodResponse
    await(const quorel::toolkit::MethodChannel& channel, const std::string& method,
          std::optional<quorel::toolkit::EncodableValue> args, int timeoutMs);

    quorel::toolkit::Engine engine;
    quorel_platform::QuorelPlatformPlugin* plugin = nullptr;
    quorel::toolkit::MethodChannel platform{engine.appMessenger(), "quorel_platform"};
    quorel::toolkit::MethodChannel mediaScan{engine.appMessenger(), "quorel_media_scan"};
    std::vector<std::string> interruptions;
};

quorel::toolkit::EncodableValue
args(std::initializer_list<std::pair<const char*, quorel::toolkit::EncodableValue>> entries);

} // namespace quorel::test
