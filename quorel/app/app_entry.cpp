// The module's two entry points, found by name by the runner.
#include "app_export.h"
#include "application.h"
#include "application_look.h"

#include "quorel_toolkit_host/app_host.h"
#include "quorel_toolkit_host/app_module.h"
#include "quorel_toolkit_host/host_view.h"

#include <QQmlEngine>
#include <QQmlError>
#include <QUrl>

#include <memory>

namespace {

// Owns the running application from a successful quorel_app_start until quorel_app_stop; it is
// reset after a failed start.
std::unique_ptr<quorel::app::Application> g_application;

const QUrl kRootUrl(QStringLiteral("qrc:/qt/qml/Quorel/App/Root.qml"));

// Joins the engine's errors one per line; a failed load that reported no errors still gets a
// message.
QString describe(const QList<QQmlError>& errors) {
    QStringList lines;
    for (const auto& error : errors) {
        lines << error.toString();
    }
    return lines.isEmpty() ? QStringLiteral("the root view did not load") : lines.join('\n');
}

} // namespace

// Returns 0 once the root view loaded and the application started, and 1 after a failed start
// recorded with setFailure. It returns 2 for a handle that yields no host, before anything is
// built.
extern "C" QUOREL_APP_EXPORT int quorel_app_start(QuorelAppHostRef handle) {
    auto* host = quorel::toolkit::appHostFromHandle(handle);
    if (host == nullptr) {
        return 2;
    }
    // Nothing may unwind into the runner.
    try {
        quorel::app::installApplicationLook();
        host->qmlEngine().addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Built before setSource, so what its constructor installs on the engine is in place when
        // Root.qml loads.
        g_application = std::make_unique<quorel::app::Application>(*host);
        auto& view = host->view();
        view.setSource(kRootUrl);
        // A view that reports Ready but has no root object also counts as a failure.
        if (view.status() != QQuickView::Ready || view.rootObject() == nullptr) {
            host->setFailure(describe(view.errors()));
        } else {
            g_application->start();
            return 0;
        }
    } catch (const std::exception& e) {
        host->setFailure(QString::fromUtf8(e.what()));
    } catch (...) {
        host->setFailure(QStringLiteral("the application module failed to start"));
    }
    // Nothing of a failed start may outlive the host it refers to.
    try {
        g_application.reset();
    } catch (...) {
    }
    return 1;
}

// The handle is unused. Stopping with nothing running does nothing, and errors from teardown are
// swallowed.
extern "C" QUOREL_APP_EXPORT void quorel_app_stop(QuorelAppHostRef) {
    try {
        g_application.reset();
    } catch (...) {
    }
}
