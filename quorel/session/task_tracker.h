#pragma once

// Work that runs "without waiting": each spawned task is watched to its end, a failure is
// caught and logged rather than lost or thrown into the event loop, and an owner that shuts
// down can await whatever is still running.

#include "session/completion.h"

#include <QString>
#include <chrono>
#include <memory>
#include <qcoro/qcorotask.h>

namespace quorel::session {

class TaskTracker {
public:
    TaskTracker();

    // `task` has already started (tasks run eagerly); `what` names it in the log.
    void spawn(const char* what, QCoro::Task<> task);
    size_t running() const { return state_->running; }
    // True when nothing tracked runs any more; false when `limit` passed first.
    QCoro::Task<bool> drain(std::chrono::milliseconds limit);

private:
    struct State {
        size_t running = 0;
        Completion<> idle;
    };
    static QCoro::Task<> watch(std::shared_ptr<State> state, const char* what, QCoro::Task<> task);

    std::shared_ptr<State> state_;
};

} // namespace quorel::session
