/*
 * Exports the C entry point that registers the platform plug-in, turning the runner's opaque
 * registrar handle into the toolkit's registrar.
 */
#include "quorel_platform_plugin_c_api.h"

#include "quorel_platform_plugin.h"

#include "quorel_toolkit/plugin_registrar.h"

extern "C" void QuorelPlatformPluginCApiRegisterWithRegistrar(QuorelPluginRegistrarRef registrar) {
    // Nothing may unwind into the runner.
    try {
        quorel_platform::QuorelPlatformPlugin::RegisterWithRegistrar(
            quorel::toolkit::PluginRegistrar::fromHandle(registrar));
    } catch (...) {
    }
}
