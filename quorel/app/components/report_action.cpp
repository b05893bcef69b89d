/*
 * Runs user actions and background tasks so that their failures end up in a message or a log and
 * never escape. reportAction turns a failure into a stripped message on the message host.
 * awaitLogged and runDetached log failures under the "quorel.actions" category instead.
 */
#include "app/components/report_action.h"

#include <QLoggingCategory>

#include "app/components/failure_text.h"
#include "app/components/transient_messages.h"

namespace quorel::app {

namespace {

Q_LOGGING_CATEGORY(lcActions, "quorel.actions")

QCoro::Task<void> awaitLogged(QCoro::Task<void> task, const char* what) {
    try {
        // Catching every failure here is what lets the unawaited task in runDetached end without
        // an uncaught exception.
        co_await std::move(task);
    } catch (...) {
        qCWarning(lcActions).noquote()
            << what << "failed:" << failureText(std::current_exception());
    }
}

} // namespace

QCoro::Task<void> reportAction(QPointer<QObject> origin, QPointer<TransientMessages> messages,
                               std::function<QCoro::Task<void>()> action) {
    std::exception_ptr failure;
    try {
        // Calling action() inside the try also catches a failure thrown before the task is
        // returned.
        QCoro::Task<void> running = action();
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    try {
        const QString text = stripFailurePrefix(failureText(failure));
        // The QPointers become null once their objects are destroyed during the await, so the text
        // is only logged.
        if (!origin || !messages) {
            qCInfo(lcActions).noquote() << "Dropped the failure of a finished view:" << text;
            co_return;
        }
        // The message is queued behind any message already shown.
        messages->show(text);
    } catch (...) {
        // Showing the message is the last step; nothing may leave reportAction.
    }
}

void runDetached(QCoro::Task<void> task, const char* what) {
    // The wrapper is never awaited; awaitLogged handles every failure of `task`.
    QCoro::Task<void> detached = awaitLogged(std::move(task), what);
}

} // namespace quorel::app
