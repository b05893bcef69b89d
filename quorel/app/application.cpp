/*
 * Builds the application around a Bootstrap: the theme follows the system colour scheme, the
 * start-up view shows the bootstrap's phases, and the shell's inputs are built once the bootstrap
 * reports running. The host's shutdown handler disposes the bootstrap, awaits its shutdown and
 * then reports done. The destructor detaches everything it installed on the host and engine before
 * the bootstrap is destroyed, and a global pointer gives access to the live instance.
 */
#include "application.h"

#include "app/components/shared_ui.h"
#include "app/first_frame_report.h"
#include "app/shell_inputs.h"
#include "app/theme/preferences.h"
#include "data/library_controller.h"
#include "features/library/picker_folder.h"
#include "features/library/scan_page_source.h"
#include "main/bootstrap.h"
#include "main/startup_view.h"
#include "media_scan_channel.h"
#include "preview/preview_controller.h"
#include "session/session_controller.h"

#include "quorel_toolkit/engine.h"
#include "quorel_toolkit_host/app_host.h"
#include "quorel_toolkit_host/host_view.h"
#include "quorel_toolkit_host/system_color_scheme.h"

#include <QDir>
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
    // The last instance constructed wins; the destructor clears the pointer only if it still
    // points here.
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
    // Before the start-up view: the shell and its pages read their inputs when they are built,
    // which happens as soon as the view reports "running".
    connect(bootstrap_.get(), &main::Bootstrap::changed, this, &Application::showPhase);
    main::StartupView::of(host_.qmlEngine()).attach(bootstrap_.get());
    // Called once directly, so the start-up theme, or the shell if the bootstrap already runs, is
    // in place before any change signal.
    showPhase();
    FirstFrameReport::installIfAsked(host_.view(), *bootstrap_, this);

    // The runner awaits the bootstrap's one shutdown before it removes the root view.
    main::Bootstrap* bootstrap = bootstrap_.get();
    // The handler captures the raw bootstrap, not this; the destructor clears the handler before
    // resetting the bootstrap, so it can't run on a destroyed one.
    host_.setShutdownHandler([bootstrap](toolkit::AppHost::ShutdownDone done) {
        bootstrap->dispose();
        QCoro::Task<> waiting = awaitShutdown(bootstrap, std::move(done));
    });
}

Application::~Application() {
    // Each thing detached here refers to the bootstrap or to objects it hands out, so all are
    // cleared before the bootstrap is reset.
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
    // The shell is built at most once; later phase changes return here.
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
    // Set before anything is built, so a change signal raised during construction can't build the
    // shell a second time.
    shellShown_ = true;
    scanChannel_ = std::make_unique<MediaScanChannel>(host_.engine().appMessenger());
    // The factories hold the raw channel. It lives in scanChannel_, and the destructor empties the
    // inputs holder before that member is destroyed.
    MediaScanChannel* channel = scanChannel_.get();
    ShellInputs inputs;
    inputs.session = bootstrap_->session();
    inputs.library = bootstrap_->library();
    inputs.preferences = bootstrap_->preferences();
    inputs.repository = bootstrap_->repository();
    inputs.preview = bootstrap_->preview();
    inputs.makeScanSource = [channel]() -> std::shared_ptr<features::library::ScanPageSource> {
        return std::make_shared<features::library::SystemScanPageSource>(*channel);
    };
    inputs.makeScanActions = [channel]() -> std::unique_ptr<features::library::ScanSourceActions> {
        return std::make_unique<features::library::SystemScanSourceActions>(*channel);
    };
    inputs.lifecycle = &host_.engine().lifecycle();
    // A thrown error or an empty answer both leave folders empty, and the start folder is then
    // chosen from that empty list and the home path.
    inputs.pickerFolder = [channel]() -> QCoro::Task<QString> {
        std::vector<std::string> folders;
        try {
            auto asking = channel->defaultFolders();
            folders = (co_await std::move(asking)).value_or(std::vector<std::string>{});
        } catch (const std::exception& e) {
            qCWarning(applicationLog) << "No default media folders for the pickers:" << e.what();
        } catch (...) {
            qCWarning(applicationLog) << "No default media folders for the pickers";
        }
        co_return features::library::pickerStartFolder(folders, QDir::homePath());
    };
    ShellInputsHolder::of(host_.qmlEngine()).set(std::move(inputs));
}

} // namespace quorel::app
