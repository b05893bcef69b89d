#pragma once

// Symbols of libquorel_toolkit.so that the runner, the application and the plug-ins use.
#define QUOREL_TOOLKIT_EXPORT __attribute__((visibility("default")))
