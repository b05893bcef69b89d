#pragma once

#include "quorel_toolkit_host/export.h"

#include <QString>
#include <QStringList>

#include <functional>

class QQmlEngine;

namespace quorel::toolkit {

class Engine;
class HostView;
class SystemColorScheme;

// What the runner hands to the application module: the toolkit engine (bus, lifecycle,
// registrars), the view and its QML engine, the system colour scheme, the program's arguments
// after its name, and the hook through which the runner awaits the application's shutdown.
class QUOREL_TOOLKIT_HOST_EXPORT AppHost {
public:
    using ShutdownDone = std::function<void()>;
    // Starts the application's shutdown and calls `done` once when it has finished, on the main
    // thread (at once or later). Must not throw.
    using ShutdownHandler = std::function<void(ShutdownDone done)>;

    AppHost(Engine& engine, HostView& view, SystemColorScheme& colorScheme, QStringList arguments);
    AppHost(const AppHost&) = delete;
    AppHost& operator=(const AppHost&) = delete;

    Engine& engine() { return engine_; }
    HostView& view() { return view_; }
    QQmlEngine& qmlEngine();
    SystemColorScheme& colorScheme() { return colorScheme_; }
    const QStringList& arguments() const { return arguments_; }

    // Replaces any earlier handler; an empty one means there is nothing to wait for.
    void setShutdownHandler(ShutdownHandler handler) { shutdownHandler_ = std::move(handler); }
    bool hasShutdownHandler() const { return static_cast<bool>(shutdownHandler_); }
    // Runs the handler once; `done` runs exactly once, also when there is no handler or it throws.
    void runShutdown(ShutdownDone done);

    // Why the module could not start, for the runner to print.
    void setFailure(QString reason) { failure_ = std::move(reason); }
    const QString& failure() const { return failure_; }

private:
    Engine& engine_;
    HostView& view_;
    SystemColorScheme& colorScheme_;
    QStringList arguments_;
    ShutdownHandler shutdownHandler_;
    bool shutdownStarted_ = false;
    QString failure_;
};

} // namespace quorel::toolkit
