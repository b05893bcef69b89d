#pragma once

// A one-time result that any number of coroutines can await. Completing it twice keeps the
// first value. Copies share one state, so a waiter is unaffected when the owner drops or
// replaces its copy.

#include <QObject>
#include <QTimer>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

namespace quorel::session {

class CompletionSignal : public QObject {
    Q_OBJECT
signals:
    void fired();
};

struct Done {
    bool operator==(const Done&) const = default;
};

// How a shared run ended, for those who awaited it from the side.
struct Outcome {
    std::exception_ptr failure;
};

template <typename T = Done>
class Completion {
public:
    Completion() : state_(std::make_shared<State>()) {}

    bool isCompleted() const { return state_->value.has_value(); }
    // The first value wins; later ones are dropped.
    void complete(T value = T{}) {
        const std::shared_ptr<State> state = state_;
        if (state->value) {
            return;
        }
        state->value = std::move(value);
        emit state->signal.fired();
    }
    bool sameAs(const Completion& other) const { return state_ == other.state_; }

    QCoro::Task<T> wait() const {
        const std::shared_ptr<State> state = state_;
        if (!state->value) {
            co_await qCoro(&state->signal, &CompletionSignal::fired);
        }
        co_return *state->value;
    }
    // Nothing when the limit passed first.
    QCoro::Task<std::optional<T>> waitFor(std::chrono::milliseconds limit) const {
        const std::shared_ptr<State> state = state_;
        if (!state->value) {
            CompletionSignal either;
            QTimer timer;
            timer.setSingleShot(true);
            timer.setTimerType(Qt::PreciseTimer);
            QObject::connect(&timer, &QTimer::timeout, &either, &CompletionSignal::fired);
            QObject::connect(&state->signal, &CompletionSignal::fired, &either,
                             &CompletionSignal::fired);
            timer.start(limit);
            co_await qCoro(&either, &CompletionSignal::fired);
        }
        co_return state->value;
    }

private:
    struct State {
        std::optional<T> value;
        CompletionSignal signal;
    };
    std::shared_ptr<State> state_;
};

} // namespace quorel::session
