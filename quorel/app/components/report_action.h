#pragma once

#include "app/app_export.h"

#include <functional>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

namespace quorel::app {

class TransientMessages;

// Runs a user action and waits for it. A failure becomes one transient message on `messages`
// (its text form without a leading "Exception:", "StateError:" or "Bad state:") while `origin`,
// the object that started the action, still exists; after it is gone the failure is dropped.
// Never fails itself. Start it without awaiting from a QML-called method.
QUOREL_APP_EXPORT QCoro::Task<void> reportAction(QPointer<QObject> origin,
                                                 QPointer<TransientMessages> messages,
                                                 std::function<QCoro::Task<void>()> action);

// Work started without waiting for it: awaits `task` and logs its failure under `what`,
// so that no exception leaves a coroutine nobody awaits.
QUOREL_APP_EXPORT void runDetached(QCoro::Task<void> task, const char* what);

} // namespace quorel::app
