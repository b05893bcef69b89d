#pragma once

// Symbols of libquorel_toolkit_host.so that the runner and the application module use.
#define QUOREL_TOOLKIT_HOST_EXPORT __attribute__((visibility("default")))
