#include "app/components/qml_boundary.h"

#include <QLoggingCategory>

#include "app/components/failure_text.h"

namespace quorel::app {

namespace {
Q_LOGGING_CATEGORY(lcQmlBoundary, "quorel.qml")
}

void logQmlBoundaryFailure(const char* what, const std::exception_ptr& failure) noexcept {
    try {
        qCWarning(lcQmlBoundary).noquote() << what << "failed:" << failureText(failure);
    } catch (...) {
        // Logging is the last resort; nothing may leave it.
    }
}

} // namespace quorel::app
