/*
 * Counts the tasks handed to spawn and keeps an idle completion that is finished whenever that
 * count is zero. spawn swaps in a fresh one on the first task, each watcher finishes it when the
 * last task ends, and drain waits on it with a time limit.
 */
#include "session/task_tracker.h"

#include "session/failure_text.h"
#include "session/session_log.h"

namespace quorel::session {

TaskTracker::TaskTracker() : state_(std::make_shared<State>()) {
    state_->idle.complete();
}

void TaskTracker::spawn(const char* what, QCoro::Task<> task) {
    // A new completion is made only when the count leaves zero, so nested spawns share one idle
    // signal.
    if (state_->running++ == 0) {
        state_->idle = Completion<>();
    }
    // The watcher keeps running after this handle goes; it holds the state itself.
    auto watcher = watch(state_, what, std::move(task));
    Q_UNUSED(watcher);
}

QCoro::Task<> TaskTracker::watch(std::shared_ptr<State> state, const char* what,
                                 QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        qCWarning(sessionLog).noquote()
            << what << "failed:" << failureText(std::current_exception());
    }
    // Runs after success and after a logged failure alike, so a throwing task still lowers the
    // count.
    if (--state->running == 0) {
        state->idle.complete();
    }
}

QCoro::Task<bool> TaskTracker::drain(std::chrono::milliseconds limit) {
    const Completion<> idle = state_->idle;
    auto waiting = idle.waitFor(limit);
    const std::optional<Done> done = co_await std::move(waiting);
    co_return done.has_value();
}

} // namespace quorel::session
