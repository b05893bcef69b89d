#include "application.h"

#include "app/components/shared_ui.h"
#include "app/first_frame_report.h"
#include "app/shell_inputs.h"
#include "app/theme/preferences.h"
#include "data/library_controller.h"
#include "preview/preview_controller.h"
#include "session/session_controller.h"
#include "main/bootstrap.h"
#include "main/startup_view.h"

#include "quorel_toolkit/engine.h"
#include "quorel_toolkit_host/app_host.h"
#include "quorel_toolkit_host/host_view.h"
#include "quorel_toolkit_host/system_color_scheme.h"

#include <QLoggingCategory>
#include <QQmlEngine>

namespace quorel::app {

namespace {
Application* g_current = nullptr;

Q_LOGGING_CATEGORY(applicationLog, "quorel.app")

QCoro::Task<> awaitShutdown(main::Bootstrap* bootstrap, toolkit::AppHost::ShutdownDone done) {
    try {
        auto stopping = bootstrap->shutdown();
        co_await std::move(stopping);
    } catch (const std::exception& e) {
        // Each failed step was logged where it failed; the close goes on.
        qCInfo(applicationLog).noquote() << "the shutdown ended with a failed step:" << e.what();
    } catch (...) {
        qCInfo(applicationLog) << "the shutdown ended with a failed step";
    }
    done();
}

} // namespace

Application::Application(toolkit::AppHost& host, QObject* parent) : QObject(parent), host_(host) {
    g_current = this;
    // The theme follows the system's light or dark preference from the start on.
    ThemeController& theme = SharedUi::of(host_.qmlEngine()).theme();
    toolkit::SystemColorScheme& scheme = host_.colorScheme();
    theme.setSystemDark(scheme.dark());
    connect(&scheme, &toolkit::SystemColorScheme::darkChanged, &theme,
            &ThemeController::setSystemDark);

    main::BootstrapEnvironment environment;
    environment.messenger = &host_.engine().appMessenger();
    environment.lifecycle = &host_.engine().lifecycle();
    bootstrap_ = std::make_unique<main::Bootstrap>(std::move(environment));
    main::StartupView::of(host_.qmlEngine()).attach(bootstrap_.get());
    connect(bootstrap_.get(), &main::Bootstrap::changed, this, &Application::showPhase);
    showPhase();
    FirstFrameReport::installIfAsked(host_.view(), *bootstrap_, this);

    // The runner awaits the bootstrap's one shutdown before it removes the root view.
    main::Bootstrap* bootstrap = bootstrap_.get();
    host_.setShutdownHandler([bootstrap](toolkit::AppHost::ShutdownDone done) {
        bootstrap->dispose();
        QCoro::Task<> waiting = awaitShutdown(bootstrap, std::move(done));
    });
}

Application::~Application() {
    host_.setShutdownHandler({});
    main::StartupView::of(host_.qmlEngine()).attach(nullptr);
    ShellInputsHolder::of(host_.qmlEngine()).set({});
    bootstrap_.reset();
    if (g_current == this) {
        g_current = nullptr;
    }
}

Application* Application::current() {
    return g_current;
}

void Application::start() {
    bootstrap_->start();
}

void Application::showPhase() {
    if (shellShown_) {
        return;
    }
    ThemeController& theme = SharedUi::of(host_.qmlEngine()).theme();
    if (bootstrap_->phase() != main::Bootstrap::Phase::running) {
        // The start-up screen: the light theme with its defaults.
        theme.setThemeMode(ThemeMode::light);
        theme.setAccent(ThemeAccent::forest);
        theme.setMobile(false);
        return;
    }
    shellShown_ = true;
    ShellInputsHolder::of(host_.qmlEngine())
        .attach(*bootstrap_->session(), *bootstrap_->library(), *bootstrap_->preferences(),
                *bootstrap_->repository(), bootstrap_->preview());
}

} // namespace quorel::app
