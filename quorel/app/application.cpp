#include "application.h"

#include "app/components/shared_ui.h"

#include "quorel_toolkit_host/app_host.h"
#include "quorel_toolkit_host/system_color_scheme.h"

namespace quorel::app {

namespace {
Application* g_current = nullptr;
}

Application::Application(toolkit::AppHost& host, QObject* parent) : QObject(parent), host_(host) {
    g_current = this;
    // The theme follows the system's light or dark preference from the start on.
    ThemeController& theme = SharedUi::of(host_.qmlEngine()).theme();
    toolkit::SystemColorScheme& scheme = host_.colorScheme();
    theme.setSystemDark(scheme.dark());
    connect(&scheme, &toolkit::SystemColorScheme::darkChanged, &theme,
            &ThemeController::setSystemDark);
    // Nothing to wind down yet: the shutdown is done at once.
    host_.setShutdownHandler([](toolkit::AppHost::ShutdownDone done) { done(); });
}

Application::~Application() {
    host_.setShutdownHandler({});
    if (g_current == this) {
        g_current = nullptr;
    }
}

Application* Application::current() {
    return g_current;
}

} // namespace quorel::app
