#include "application.h"

#include "quorel_toolkit_host/app_host.h"

namespace quorel::app {

namespace {
Application* g_current = nullptr;
}

Application::Application(toolkit::AppHost& host, QObject* parent) : QObject(parent), host_(host) {
    g_current = this;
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
