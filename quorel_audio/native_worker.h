#pragma once

// Blocking engine calls run in short-lived background workers; the awaiting coroutine resumes on
// its own thread. A worker is handed copies only (handle addresses, numbers, texts), and whatever
// it throws is carried back and rethrown to the awaiting caller.

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrent>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace quorel::audio {

// Workers of their own, so that calls blocked in the engine never starve the global pool.
QThreadPool& nativeWorkers();

namespace detail {
template <typename R>
struct WorkerResult {
    std::optional<R> value;
    std::exception_ptr error;
};
template <>
struct WorkerResult<void> {
    std::exception_ptr error;
};
} // namespace detail

template <typename F>
auto inWorker(F work) -> QCoro::Task<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    QFuture<detail::WorkerResult<R>> future =
        QtConcurrent::run(&nativeWorkers(), [work = std::move(work)]() mutable {
            detail::WorkerResult<R> result;
            try {
                if constexpr (std::is_void_v<R>) {
                    work();
                } else {
                    result.value.emplace(work());
                }
            } catch (...) {
                result.error = std::current_exception();
            }
            return result;
        });
    detail::WorkerResult<R> result = co_await future;
    if (result.error) {
        std::rethrow_exception(result.error);
    }
    if constexpr (!std::is_void_v<R>) {
        co_return std::move(*result.value);
    }
}

} // namespace quorel::audio
