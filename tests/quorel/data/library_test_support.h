/*
 * Lets synchronous test code call coroutine APIs: awaitTask drives a QCoro task to completion,
 * then returns its value or rethrows what it threw.
 */
#pragma once

#include <exception>
#include <optional>
#include <type_traits>

#include <QCoro/QCoroTask>

namespace quorel::test {

// Runs a task to its end on a nested event loop and hands back its result or its failure.
template <typename T>
T awaitTask(QCoro::Task<T> task) {
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        // The coroutine catches everything and stores it, so the exception is rethrown in the
        // caller after the wait ends.
        auto wrapper = [&](QCoro::Task<T> inner) -> QCoro::Task<> {
            try {
                co_await std::move(inner);
            } catch (...) {
                failure = std::current_exception();
            }
        };
        QCoro::waitFor(wrapper(std::move(task)));
        if (failure) {
            std::rethrow_exception(failure);
        }
    } else {
        // An optional is used so T need not be default-constructible; it is filled only when the
        // task succeeds.
        std::optional<T> result;
        auto wrapper = [&](QCoro::Task<T> inner) -> QCoro::Task<> {
            try {
                result.emplace(co_await std::move(inner));
            } catch (...) {
                failure = std::current_exception();
            }
        };
        QCoro::waitFor(wrapper(std::move(task)));
        if (failure) {
            std::rethrow_exception(failure);
        }
        // Reached only when no failure was stored, so result is engaged here.
        return std::move(*result);
    }
}

} // namespace quorel::test
