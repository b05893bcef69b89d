// An application module for the program's tests, steered by the arguments the program hands it:
// it prints them (hex, one line each), and
//   --hang-shutdown   never finishes its shutdown
//   --bad-root        sets a root that does not load
// Every line goes to standard output at once, so the test sees the order of the steps.
#include "quorel_toolkit/engine.h"
#include "quorel_toolkit_host/app_host.h"
#include "quorel_toolkit_host/app_module.h"
#include "quorel_toolkit_host/host_view.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QStandardPaths>

#include <cstdio>

namespace {

void say(const QByteArray& line) {
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int quorel_app_start(QuorelAppHostRef handle) {
    auto* host = quorel::toolkit::appHostFromHandle(handle);
    for (const QString& argument : host->arguments()) {
        say("arg:" + argument.toUtf8().toHex());
    }
    say("data:" + QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toUtf8());
    say("version:" + QCoreApplication::applicationVersion().toUtf8() +
        " organisation:" + QCoreApplication::organizationName().toUtf8() +
        " desktop:" + QGuiApplication::desktopFileName().toUtf8());
    const bool hang = host->arguments().contains(QStringLiteral("--hang-shutdown"));
    const bool badRoot = host->arguments().contains(QStringLiteral("--bad-root"));
    QObject::connect(&host->engine().lifecycle(), &quorel::toolkit::Lifecycle::stateChanged,
                     [](quorel::toolkit::Lifecycle::State state) {
                         if (state == quorel::toolkit::Lifecycle::State::detached) {
                             say("detached");
                         }
                     });
    host->setShutdownHandler([host, hang](quorel::toolkit::AppHost::ShutdownDone done) {
        say(QByteArray("shutdown visible=") + (host->view().isVisible() ? "1" : "0"));
        if (!hang) {
            done();
        }
    });
    auto& view = host->view();
    if (badRoot) {
        view.setSource(QUrl::fromLocalFile(QStringLiteral("/nonexistent/quorel/Root.qml")));
    } else {
        QQmlComponent component(view.engine());
        component.setData("import QtQuick\nRectangle { color: \"#25664c\" }", QUrl());
        auto* item = qobject_cast<QQuickItem*>(component.create());
        if (item != nullptr) {
            view.setContent(QUrl(), nullptr, item);
        }
    }
    if (view.rootObject() == nullptr) {
        host->setFailure(QStringLiteral("the test root did not load"));
        return 1;
    }
    say("started");
    return 0;
}

extern "C" __attribute__((visibility("default"))) void quorel_app_stop(QuorelAppHostRef handle) {
    auto* host = quorel::toolkit::appHostFromHandle(handle);
    say(QByteArray("stop root=") + (host->view().rootObject() != nullptr ? "1" : "0"));
}
