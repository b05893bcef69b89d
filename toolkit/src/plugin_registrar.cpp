/*
 * Destroys a registrar's plug-ins last-added first, both on request and when the registrar itself
 * is destroyed.
 */
#include "quorel_toolkit/plugin_registrar.h"

namespace quorel::toolkit {

Plugin::~Plugin() = default;

PluginRegistrar::~PluginRegistrar() {
    destroyPlugins();
}

void PluginRegistrar::destroyPlugins() {
    while (!plugins_.empty()) {
        plugins_.pop_back();
    }
}

} // namespace quorel::toolkit
