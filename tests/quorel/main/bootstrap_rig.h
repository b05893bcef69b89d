/*
 * BootstrapRig builds a BootstrapEnvironment from its own members and records every log line the
 * bootstrap writes. start() builds and starts a Bootstrap, then waits up to 30 s for start-up to
 * end. The destructor disposes the bootstrap and waits for shutdown. PlatformStandIn answers the
 * app's platform calls and records each method name. storedSetting and sqlite reach the database
 * file through the sqlite3 command, outside the app's own connection.
 */
#pragma once
// A bootstrap over real components: a temporary data folder, the engine's test variant, an
// in-memory multicast segment for discovery, and a platform stand-in on the toolkit's bus that
// answers like a machine without a desktop portal and without logind: keep-awake fails.
#include "qt_test_support.h"
#include "session_test_support.h"
#include "test_support.h"

#include "data/library_controller.h"
#include "data/library_repository.h"
#include "main/bootstrap.h"
#include "preview/preview_controller.h"
#include "quorel_audio/engine_library.h"
#include "quorel_toolkit/binary_messenger.h"
#include "quorel_toolkit/lifecycle.h"
#include "quorel_toolkit/method_channel.h"
#include "session/session_controller.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorel::test {

// The function-local static loads the library named by QUOREL_AUDIO_TESTING_SO once per process
// and shares it across every rig.
inline audio::EngineLibrary& testingEngine() {
    static audio::EngineLibrary library(QUOREL_AUDIO_TESTING_SO);
    return library;
}

class PlatformStandIn {
public:
    // Every call is recorded first and passed to onCall if one is set. It is then answered: an
    // error for methods listed in failing, true for acquireAudioFocus, and an empty success for
    // anything else.
    explicit PlatformStandIn(toolkit::MessageBus& bus)
        : channel_(bus.platformMessenger(), "quorel_platform") {
        channel_.setMethodCallHandler(
            [this](const toolkit::MethodCall& call, std::unique_ptr<toolkit::MethodResult> result) {
                calls.push_back(call.method);
                if (onCall) {
                    std::string described = call.method;
                    // Only setPlaybackActive with a map holding active set to true gets the "
                    // true" suffix, so observers can tell switching on from switching off.
                    if (call.method == "setPlaybackActive" && call.arguments) {
                        if (const auto* map = call.arguments->getIf<toolkit::EncodableMap>()) {
                            for (const auto& [key, value] : *map) {
                                if (key == toolkit::EncodableValue(std::string("active")) &&
                                    value == toolkit::EncodableValue(true)) {
                                    described += " true";
                                }
                            }
                        }
                    }
                    onCall(described);
                }
                if (failing.count(call.method) != 0) {
                    result->error("unavailable", "no desktop portal and no logind");
                } else if (call.method == "acquireAudioFocus") {
                    result->success(toolkit::EncodableValue(true));
                } else {
                    result->success();
                }
            });
    }
    // Sends onInterruption from the platform side to the app, with the name as its only argument.
    void interrupt(const std::string& name) {
        channel_.invokeMethod("onInterruption", toolkit::EncodableValue(name));
    }
    int count(const std::string& method) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), method));
    }

    // Keep-awake ("setPlaybackActive") fails, as on a machine with neither service.
    std::set<std::string> failing{"setPlaybackActive"};
    std::vector<std::string> calls;
    std::function<void(const std::string&)> onCall;

private:
    toolkit::MethodChannel channel_;
};

struct LogLine {
    QtMsgType type;
    QString text;
};

struct BootstrapRig {
    TempDir dir;
    // A "data" subfolder of the temporary directory. The environment reads it through a lambda, so
    // a test may change it before make().
    QString dataFolder = QString::fromStdString(dir.file("data"));
    toolkit::MessageBus bus;
    toolkit::Lifecycle lifecycle;
    PlatformStandIn platform{bus};
    MulticastBus multicast;
    std::vector<LogLine> log;
    std::function<QCoro::Task<>(main::StartupStep)> beforeStep;
    std::unique_ptr<main::Bootstrap> bootstrap;

    BootstrapRig() { qtApp(); }

    main::BootstrapEnvironment environment() {
        main::BootstrapEnvironment e;
        e.messenger = &bus.appMessenger();
        e.lifecycle = &lifecycle;
        e.engineLibrary = &testingEngine();
        // These lambdas capture the rig and read dataFolder and hostName each time they are
        // called, so the rig must outlive the bootstrap, as its destructor ensures.
        e.dataFolder = [this] { return dataFolder; };
        e.hostName = [this] { return hostName; };
        // Port 0 leaves the choice of a free port to the system.
        e.sessionSeams.preferredPort = 0;
        e.sessionSeams.discoveryFactory = multicast.factory();
        e.sessionSeams.interfaceLister = [] {
            return std::vector<session::LocalInterface>{
                {QStringLiteral("lo"), {QHostAddress::LocalHost}, false}};
        };
        e.log = [this](QtMsgType type, const QString& text) { log.push_back({type, text}); };
        // When no hook is set, the coroutine finishes at once and the step proceeds. Otherwise the
        // step waits for the test's task to complete.
        e.beforeStep = [this](main::StartupStep step) -> QCoro::Task<> {
            if (beforeStep) {
                auto hook = beforeStep(step);
                co_await std::move(hook);
            }
        };
        return e;
    }

    QString hostName = QStringLiteral("studio-pc");

    // Replaces any earlier bootstrap with a new one built from a fresh environment.
    main::Bootstrap& make() {
        bootstrap = std::make_unique<main::Bootstrap>(environment());
        return *bootstrap;
    }
    // Started and waited for until the start-up ended (running or failed).
    main::Bootstrap& start() {
        make().start();
        // Returns after 30 s even if start-up is still running. The wait's result is ignored, so
        // callers check the state themselves.
        waitUntil([this] { return !bootstrap->startupRunning(); },
                  std::chrono::milliseconds(30000));
        return *bootstrap;
    }
    bool stopped() {
        // Returns true once shutDown reports so, and false if 30 s pass first.
        return waitUntil([this] { return bootstrap->shutDown(); }, std::chrono::milliseconds(30000));
    }

    // The teardown steps logged so far, in order.
    QStringList teardown() const {
        QStringList steps;
        for (const auto& line : log) {
            // For example, 'Quorel shutdown step "session" done' gives "session". Any line not
            // ending in "done" gets " failed" appended.
            if (line.text.startsWith(QLatin1String("Quorel shutdown step \""))) {
                steps << line.text.section('"', 1, 1) +
                             (line.text.endsWith(QLatin1String("done")) ? "" : " failed");
            }
        }
        return steps;
    }
    QStringList lines(QtMsgType type) const {
        QStringList out;
        for (const auto& line : log) {
            if (line.type == type) {
                out << line.text;
            }
        }
        return out;
    }
    QString joined() const {
        QStringList out;
        for (const auto& line : log) {
            out << line.text;
        }
        return out.join('\n');
    }

    // Disposes the bootstrap and waits for shutdown before destroying it. Deferred deletes are
    // then flushed, so objects queued for deletion during shutdown go before the bus, lifecycle
    // and temporary folder.
    ~BootstrapRig() {
        if (bootstrap) {
            bootstrap->dispose();
            stopped();
            bootstrap.reset();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// The settings table as another connection sees it.
inline std::optional<std::string> storedSetting(const QString& dataFolder, const std::string& key) {
    // Reads quorel.sqlite under database/ in the data folder. A failed command or empty output,
    // meaning no row, gives nullopt, and trailing line breaks are stripped.
    const auto result = runCommand({"sqlite3", dataFolder.toStdString() + "/database/quorel.sqlite",
                                    "SELECT value FROM settings WHERE key = '" + key + "';"});
    if (result.exitCode != 0 || result.output.empty()) {
        return std::nullopt;
    }
    std::string value = result.output;
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) {
        value.pop_back();
    }
    return value;
}

// True when sqlite3 exits with 0. The output is discarded.
inline bool sqlite(const QString& dataFolder, const std::string& sql) {
    return runCommand({"sqlite3", dataFolder.toStdString() + "/database/quorel.sqlite", sql})
               .exitCode == 0;
}

} // namespace quorel::test
