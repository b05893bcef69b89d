/*
 * Attaches a one-shot completion callback to a pending D-Bus call, through a watcher parented to
 * `context`.
 */
#include "dbus_call.h"

#include <QDBusPendingCallWatcher>

#include <memory>

namespace quorel_platform {

void whenAnswered(const QDBusPendingCall& call, QObject* context,
                  std::function<void(const QDBusPendingCall&)> done) {
    auto* watcher = new QDBusPendingCallWatcher(call, context);
    // The shared flag makes `done` run once, even if both the finished signal and the queued
    // invocation fire.
    auto once = std::make_shared<bool>(false);
    auto finish = [watcher, once, done = std::move(done)]() {
        if (*once) {
            return;
        }
        *once = true;
        watcher->deleteLater();
        done(*watcher);
    };
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, finish);
    if (watcher->isFinished()) {
        // Queued on `context`, so `done` still runs from the event loop and never inside this
        // call.
        QMetaObject::invokeMethod(context, finish, Qt::QueuedConnection);
    }
}

} // namespace quorel_platform
