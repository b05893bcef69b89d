#pragma once

#include <exception>
#include <utility>

#include "app/app_export.h"

namespace quorel::app {

// Logs the failure that a QML-callable method caught (category "quorel.qml").
QUOREL_APP_EXPORT void logQmlBoundaryFailure(const char* what,
                                             const std::exception_ptr& failure) noexcept;

// Runs the body of a QML-callable method: an exception thrown through a QML call ends the process,
// so any failure is logged under `what` and `fallback` is returned instead.
template <typename T, typename F>
T atQmlBoundary(const char* what, T fallback, F&& body) noexcept {
    try {
        return std::forward<F>(body)();
    } catch (...) {
        logQmlBoundaryFailure(what, std::current_exception());
    }
    return fallback;
}

template <typename F>
void atQmlBoundary(const char* what, F&& body) noexcept {
    try {
        std::forward<F>(body)();
    } catch (...) {
        logQmlBoundaryFailure(what, std::current_exception());
    }
}

} // namespace quorel::app
