/*
 * Holds the references the runner passes to the application module and runs the application's
 * shutdown hook at most once. It guards the runner's completion callback so it fires no more than
 * once, and it still fires when there is no handler or the handler throws.
 */
#include "quorel_toolkit_host/app_host.h"

#include "quorel_toolkit_host/host_view.h"

#include <QDebug>

#include <memory>

namespace quorel::toolkit {

AppHost::AppHost(Engine& engine, HostView& view, SystemColorScheme& colorScheme,
                 QStringList arguments)
    : engine_(engine), view_(view), colorScheme_(colorScheme), arguments_(std::move(arguments)) {}

QQmlEngine& AppHost::qmlEngine() {
    return *view_.engine();
}

void AppHost::runShutdown(ShutdownDone done) {
    // A handler may call back twice or throw after calling back; the runner hears once.
    auto once = std::make_shared<ShutdownDone>(std::move(done));
    // Every copy of finish shares one slot, and the callback is cleared before it runs, so a
    // repeated or re-entrant call does nothing.
    auto finish = [once]() {
        if (*once) {
            auto callback = std::move(*once);
            *once = nullptr;
            callback();
        }
    };
    // A second call, or a call with no handler, completes at once and does not run the handler.
    if (shutdownStarted_ || !shutdownHandler_) {
        shutdownStarted_ = true;
        finish();
        return;
    }
    shutdownStarted_ = true;
    // An exception still completes the shutdown; if the handler had already called back, finish
    // does nothing.
    try {
        shutdownHandler_(finish);
    } catch (const std::exception& e) {
        qWarning().noquote() << "Quorel shutdown failed:" << e.what();
        finish();
    } catch (...) {
        qWarning().noquote() << "Quorel shutdown failed";
        finish();
    }
}

} // namespace quorel::toolkit
