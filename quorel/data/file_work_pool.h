#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace quorel::data {

// The library's own small pool for copying, hashing and stat-ing, so the event loop never waits
// on a disk and the application's global pool stays free.
QThreadPool& fileWorkPool();

// Runs `work` on the file pool and resumes on the caller's event loop with its result; a failure
// of `work` is raised there. `work` must own everything it touches (values, shared flags).
template <typename F>
auto onFilePool(F work) -> QCoro::Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;
    struct Outcome {
        std::optional<Stored> value;
        std::exception_ptr error;
    };
    QFuture<Outcome> future =
        QtConcurrent::run(&fileWorkPool(), [work = std::move(work)]() mutable -> Outcome {
            Outcome outcome;
            try {
                if constexpr (std::is_void_v<R>) {
                    work();
                    outcome.value = true;
                } else {
                    outcome.value.emplace(work());
                }
            } catch (...) {
                outcome.error = std::current_exception();
            }
            return outcome;
        });
    Outcome outcome = co_await future;
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    if constexpr (!std::is_void_v<R>) {
        co_return std::move(*outcome.value);
    }
}

} // namespace quorel::data
