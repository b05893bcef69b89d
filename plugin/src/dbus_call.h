#pragma once

#include <QDBusPendingCall>
#include <QObject>

#include <functional>

namespace quorel_platform {

// Runs `done` on the event loop once the call has its answer, also when it had one already (a
// call on a connection that is not connected fails at once and never signals). Nothing runs once
// `context` is gone.
void whenAnswered(const QDBusPendingCall& call, QObject* context,
                  std::function<void(const QDBusPendingCall&)> done);

} // namespace quorel_platform
