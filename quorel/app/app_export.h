#pragma once

// Symbols of the application module that the runner and the tests reach.
#define QUOREL_APP_EXPORT __attribute__((visibility("default")))
