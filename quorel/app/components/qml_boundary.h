#pragma once

#include <exception>
#include <utility>

#include <QLoggingCategory>

namespace quorel::app {

Q_DECLARE_LOGGING_CATEGORY(lcQmlBoundary)

// Runs the body of a QML-callable method: an exception thrown through a QML call ends the process,
// so any failure is logged under `what` and `fallback` is returned instead.
template <typename T, typename F>
T atQmlBoundary(const char* what, T fallback, F&& body) noexcept {
    try {
        return std::forward<F>(body)();
    } catch (const std::exception& e) {
        qCWarning(lcQmlBoundary) << what << "failed:" << e.what();
    } catch (...) {
        qCWarning(lcQmlBoundary) << what << "failed";
    }
    return fallback;
}

template <typename F>
void atQmlBoundary(const char* what, F&& body) noexcept {
    try {
        std::forward<F>(body)();
    } catch (const std::exception& e) {
        qCWarning(lcQmlBoundary) << what << "failed:" << e.what();
    } catch (...) {
        qCWarning(lcQmlBoundary) << what << "failed";
    }
}

} // namespace quorel::app
