/*
 * Builds the bus, the message hook and the lifecycle, gives each plug-in name a registrar wired to
 * the platform messenger and the hook, and tears the registrars down before reporting detached.
 */
#include "quorel_toolkit/engine.h"

namespace quorel::toolkit {

Engine::Engine(QObject* parent)
    : QObject(parent), bus_(std::make_unique<MessageBus>()), hook_(std::make_unique<MessageHook>()),
      lifecycle_(std::make_unique<Lifecycle>()) {}

Engine::~Engine() {
    shutdown();
}

PluginRegistrar* Engine::registrarForPlugin(const std::string& pluginName) {
    if (shutDown_) {
        return nullptr;
    }
    // Looks names up linearly; a name seen for the first time gets a registrar bound to the
    // platform side of the bus.
    for (const auto& registrar : registrars_) {
        if (registrar->pluginName() == pluginName) {
            return registrar.get();
        }
    }
    registrars_.push_back(
        std::make_unique<PluginRegistrar>(pluginName, bus_->platformMessenger(), *hook_));
    return registrars_.back().get();
}

void Engine::shutdown() {
    if (shutDown_) {
        return;
    }
    shutDown_ = true;
    // Popping from the back destroys the registrars, and with them their plug-ins, newest first.
    while (!registrars_.empty()) {
        registrars_.pop_back();
    }
    lifecycle_->setState(Lifecycle::State::detached);
}

} // namespace quorel::toolkit
