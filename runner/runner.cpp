/*
 * Runs the program from start to exit. The Qt application is created under a DisplayGuard. Then
 * the plug-in is registered, and the application module is loaded from the data directory beside
 * the executable and started; a failure at any of these steps prints one line and returns 1. A
 * close from the window or a signal then starts an ordered shutdown under the watchdog, which ends
 * in finishClose and the loop's exit.
 */
#include "runner.h"

#include "display_guard.h"
#include "program_arguments.h"
#include "program_icon.h"
#include "shutdown_watchdog.h"
#include "signal_pipe.h"
#include "window_placement.h"

#include "quorel_platform_plugin_c_api.h"
#include "quorel_toolkit/engine.h"
#include "quorel_toolkit_host/app_host.h"
#include "quorel_toolkit_host/app_module.h"
#include "quorel_toolkit_host/host_view.h"
#include "quorel_toolkit_host/lifecycle_bridge.h"
#include "quorel_toolkit_host/system_color_scheme.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QScreen>

#include <cstdio>
#include <memory>

namespace quorel::runner {

namespace {

constexpr const char* kPluginName = "QuorelPlatformPluginCApi";
constexpr const char* kTitle = "奎若";

// Writes the reason in the local 8-bit encoding, with the same prefix as the other start-up
// failures.
void fail(const QString& reason) {
    std::fprintf(stderr, "quorel: %s\n", reason.toLocal8Bit().constData());
    std::fflush(stderr);
}

QScreen* screenForOrigin() {
    // The requested origin only picks the screen; the nearest is the primary when none holds it.
    if (QScreen* screen = QGuiApplication::screenAt(kRequestedOrigin)) {
        return screen;
    }
    return QGuiApplication::primaryScreen();
}

} // namespace

int runProgram(int argc, char** argv) {
    const QStringList arguments = programArguments(argc, argv);

    QCoreApplication::setApplicationName(QStringLiteral("quorel"));
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationVersion(QStringLiteral("1.6.1+15"));
    QGuiApplication::setDesktopFileName(QStringLiteral("quorel"));
    // Qt sees only the program name, so it acts on none of the user's arguments.
    int qtArgc = 1;
    // Qt requires argc and argv to stay valid while the application object lives, so qtArgc and
    // qtArgv stay in this frame until exec returns.
    char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("quorel"), nullptr};
    DisplayGuard displayGuard;
    QGuiApplication application(qtArgc, qtArgv);
    // Released right after construction, so only messages raised while the application object is
    // made are held back.
    displayGuard.release();
    QGuiApplication::setWindowIcon(programIcon());

    SignalPipe signalPipe;
    ShutdownWatchdog watchdog;
    toolkit::Engine engine;
    toolkit::SystemColorScheme colorScheme;
    toolkit::HostView view;
    view.setTitle(QString::fromUtf8(kTitle));
    toolkit::AppHost host(engine, view, colorScheme, arguments);

    toolkit::PluginRegistrar* registrar = engine.registrarForPlugin(kPluginName);
    if (registrar == nullptr) {
        fail(QStringLiteral("the plug-in registrar is missing"));
        return 1;
    }
    QuorelPlatformPluginCApiRegisterWithRegistrar(registrar->handle());

    QString error;
    const QString modulePath =
        QCoreApplication::applicationDirPath() + QStringLiteral("/data/libquorel_app.so");
    std::unique_ptr<toolkit::AppModule> module = toolkit::AppModule::open(modulePath, error);
    if (!module) {
        fail(error);
        return 1;
    }
    if (!module->start(host)) {
        fail(QStringLiteral("the application did not start: %1").arg(host.failure()));
        return 1;
    }

    QScreen* screen = screenForOrigin();
    const QRect workArea = screen != nullptr ? screen->availableGeometry() : QRect();
    if (screen != nullptr) {
        view.setScreen(screen);
    }
    // With scale 1 and a 1920x1040 work area at 0,0, the 1280x720 window lands at 320,160.
    view.setGeometry(centredWindowRect(kRequestedOrigin, kWindowSize, 1.0, workArea));
    view.show();
    toolkit::LifecycleBridge lifecycle(engine.lifecycle(), view);

    bool closing = false;
    auto finishClose = [&]() {
        // The QML root first, then what the application built, then the plug-in.
        view.setSource(QUrl());
        view.engine()->clearSingletons();
        view.engine()->clearComponentCache();
        module->stop(host);
        engine.shutdown();
        QCoreApplication::exit(0);
    };
    auto beginClose = [&]() {
        // closing turns a second request from the window or a signal into a no-op; a second signal
        // would not get this far anyway, because the handler exits once markClosing is set.
        if (closing) {
            return;
        }
        closing = true;
        SignalPipe::markClosing();
        // Armed before any teardown step, so the whole close, finishClose included, must end
        // within kShutdownLimit (10 seconds) or the process exits.
        watchdog.arm(kShutdownLimit);
        lifecycle.detach();
        view.hide();
        // The application winds down on the live loop; the rest follows when it says so.
        host.runShutdown(
            [&]() { QMetaObject::invokeMethod(&application, finishClose, Qt::QueuedConnection); });
    };
    QObject::connect(&view, &toolkit::HostView::closeRequested, &application, beginClose);
    QObject::connect(&signalPipe, &SignalPipe::received, &application, beginClose);

    // The watchdog outlives everything declared after it, so the teardown below stays guarded.
    return QGuiApplication::exec();
}

} // namespace quorel::runner
