/*
 * Runs a preview source's prepare action at most once and hands its outcome to every caller
 * through one promise. The promise is settled by whichever comes first: the action, or a
 * cancellation. run releases a source that arrives after settlement instead of handing it out.
 * cancel runs the cancel action only once a start has happened. Clean-up failures are logged and
 * never rethrown.
 */
#include "preview/preview_preparation.h"

#include "preview/preview_log.h"

#include <qcoro/qcorofuture.h>

#include <utility>

namespace quorel::preview {

namespace {

// Takes the source by value so it lives until its release finishes; a failing release is only
// logged, so run's caller sees no failure from it.
QCoro::Task<void> releaseCancelledSource(PreparedPreviewSource source) {
    try {
        QFuture<void> releasing = source.release();
        co_await releasing;
    } catch (...) {
        logPreviewFailure("Unable to release cancelled preview source: ", std::current_exception());
    }
}

// The promise finishes after the action whatever the action's outcome, so the future that cancel
// hands out never fails.
QCoro::Task<void> runCancel(PreviewPreparation::Cancel action,
                            std::shared_ptr<QPromise<void>> promise) {
    try {
        QCoro::Task<void> cancelling = action();
        co_await cancelling;
    } catch (...) {
        logPreviewFailure("Unable to cancel preview preparation: ", std::current_exception());
    }
    promise->finish();
}

} // namespace

// The constructor is private, so every object has a shared owner and shared_from_this in start and
// run always succeeds.
std::shared_ptr<PreviewPreparation> PreviewPreparation::create(Prepare prepare, Cancel cancel) {
    return std::shared_ptr<PreviewPreparation>(
        new PreviewPreparation(std::move(prepare), std::move(cancel)));
}

PreviewPreparation::PreviewPreparation(Prepare prepare, Cancel cancel)
    : prepare_(std::move(prepare)), cancel_(std::move(cancel)) {
    // Started here so the future exists and can be awaited before any start or cancel.
    result_.start();
    resultFuture_ = result_.future();
}

QCoro::Task<std::optional<PreparedPreviewSource>> PreviewPreparation::start() {
    // Held until the answer is in, whatever happens to the caller's reference.
    std::shared_ptr<PreviewPreparation> self = shared_from_this();
    // A second start, or one after a cancellation, does not run prepare again; it only awaits the
    // pending or settled result.
    if (!settled_ && !started_) {
        started_ = true;
        QCoro::Task<void> running = run();
    }
    QFuture<std::optional<PreparedPreviewSource>> result = resultFuture_;
    co_return co_await result;
}

QCoro::Task<void> PreviewPreparation::run() {
    std::shared_ptr<PreviewPreparation> self = shared_from_this();
    std::optional<PreparedPreviewSource> source;
    std::exception_ptr failure;
    try {
        QCoro::Task<PreparedPreviewSource> preparing = prepare_();
        source.emplace(co_await preparing);
    } catch (...) {
        failure = std::current_exception();
    }
    // Prepared after a cancellation settled the result, so the source is released instead of
    // handed out.
    if (source && settled_) {
        QCoro::Task<void> releasing = releaseCancelledSource(std::move(*source));
        co_await releasing;
        co_return;
    }
    // After a cancellation, a failure of the action is dropped here.
    if (!settled_) {
        settle(std::move(source), failure);
    }
}

void PreviewPreparation::settle(std::optional<PreparedPreviewSource> source,
                                std::exception_ptr failure) {
    settled_ = true;
    // A failure becomes the future's exception, so awaiting start rethrows it; otherwise the
    // source, or none, is the single result.
    if (failure) {
        result_.setException(failure);
    } else {
        result_.addResult(std::move(source));
    }
    result_.finish();
}

QFuture<void> PreviewPreparation::cancel() {
    // Repeated calls return the first future and never run the cancel action again.
    if (cancelled_) {
        return *cancelled_;
    }
    if (!settled_) {
        // Settling with none first makes a pending start answer none at once, and a later start
        // never runs prepare.
        settle(std::nullopt, nullptr);
    }
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    cancelled_ = promise->future();
    if (started_ && cancel_) {
        // Nothing escapes this detached task: runCancel logs the action's failure.
        QCoro::Task<void> detached = runCancel(cancel_, promise);
    } else {
        // Without a start, no action has begun, so there is nothing to cancel and the future
        // finishes at once.
        promise->finish();
    }
    return *cancelled_;
}

} // namespace quorel::preview
