#pragma once

// Driving coroutines and the event loop from a test, and naming failures for tables of cases.

#include "quorel_audio/audio_exception.h"
#include "quorel_audio/preview_audio_exception.h"
#include "shared/failure.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace quorel::audio::test {

// Runs the event loop until `awaitable` has completed and gives its result or rethrows its
// failure (QCoro's own waitFor never returns when the awaited task fails).
template <typename T>
struct IsFuture : std::false_type {};
template <typename T>
struct IsFuture<QFuture<T>> : std::true_type {};

template <typename Awaitable>
requires(!IsFuture<std::remove_cvref_t<Awaitable>>::value) auto settle(Awaitable&& awaitable) {
    using Result = decltype(QCoro::waitFor(std::forward<Awaitable>(awaitable)));
    QEventLoop loop;
    bool done = false;
    std::exception_ptr failure;
    if constexpr (std::is_void_v<Result>) {
        auto runner = [&]() -> QCoro::Task<void> {
            try {
                co_await awaitable;
            } catch (...) {
                failure = std::current_exception();
            }
            done = true;
            loop.quit();
        };
        QCoro::Task<void> running = runner();
        if (!done) {
            loop.exec();
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    } else {
        std::optional<Result> result;
        auto runner = [&]() -> QCoro::Task<void> {
            try {
                result.emplace(co_await awaitable);
            } catch (...) {
                failure = std::current_exception();
            }
            done = true;
            loop.quit();
        };
        QCoro::Task<void> running = runner();
        if (!done) {
            loop.exec();
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        return std::move(*result);
    }
}

inline void settle(QFuture<void> future) {
    auto await = [](QFuture<void> pending) -> QCoro::Task<void> { co_await pending; };
    QCoro::Task<void> awaiting = await(std::move(future));
    settle(awaiting);
}

// Runs the event loop for about `ms` milliseconds.
inline void spin(int ms) {
    QCoro::Task<void> sleeping = QCoro::sleepFor(std::chrono::milliseconds(ms));
    settle(sleeping);
}

// Runs the event loop until `done` holds or `ms` milliseconds have passed.
inline bool spinUntil(const std::function<bool()>& done, int ms = 3000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// "none" for success; otherwise the kind of failure and its text.
template <typename Awaitable>
std::string outcomeOf(Awaitable&& awaitable) {
    try {
        settle(std::forward<Awaitable>(awaitable));
        return "none";
    } catch (const AudioException& failure) {
        return "AudioException: " + failure.error();
    } catch (const PreviewAudioException& failure) {
        return "PreviewAudioException: " + failure.message();
    } catch (const Failure& failure) {
        return failure.what();
    } catch (const std::exception& failure) {
        return std::string("exception: ") + failure.what();
    }
}

template <typename Call>
std::string outcomeOfCall(Call call) {
    try {
        call();
        return "none";
    } catch (const AudioException& failure) {
        return "AudioException: " + failure.error();
    } catch (const PreviewAudioException& failure) {
        return "PreviewAudioException: " + failure.message();
    } catch (const Failure& failure) {
        return failure.what();
    } catch (const std::exception& failure) {
        return std::string("exception: ") + failure.what();
    }
}

} // namespace quorel::audio::test
