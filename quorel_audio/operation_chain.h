#pragma once

// One chain of operations per native handle: each step starts once the previous one has ended,
// whatever its outcome; the caller receives the step's own result, and a failed step never
// blocks the next.

#include <QFuture>
#include <QPromise>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <memory>
#include <utility>

namespace quorel::audio {

class OperationChain {
public:
    OperationChain() {
        QPromise<void> done;
        done.start();
        done.finish();
        tail_ = done.future();
    }

    // `step` is a callable returning QCoro::Task<T>; it is invoked when its turn comes.
    template <typename Step>
    auto enqueue(Step step) -> decltype(step()) {
        auto previous = tail_;
        auto link = std::make_shared<QPromise<void>>();
        link->start();
        tail_ = link->future();
        return run(std::move(previous), std::move(link), std::move(step));
    }

private:
    template <typename Step>
    static auto run(QFuture<void> previous, std::shared_ptr<QPromise<void>> link, Step step)
        -> decltype(step()) {
        struct Release {
            std::shared_ptr<QPromise<void>> link;
            ~Release() { link->finish(); }
        } release{std::move(link)};
        // The tail never carries a failure: links are only ever finished.
        co_await previous;
        co_return co_await step();
    }

    QFuture<void> tail_;
};

} // namespace quorel::audio
