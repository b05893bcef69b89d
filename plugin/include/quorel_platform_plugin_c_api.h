#pragma once

#include "quorel_toolkit/plugin_registrar_handle.h"

#ifdef __cplusplus
extern "C" {
#endif

// Creates the platform plug-in and hands it to the registrar of the plug-in name
// "QuorelPlatformPluginCApi". Called once by the runner on the main thread.
__attribute__((visibility("default"))) void
QuorelPlatformPluginCApiRegisterWithRegistrar(QuorelPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif
