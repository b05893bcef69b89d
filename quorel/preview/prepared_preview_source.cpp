/*
 * Implements the once-only release of a prepared source. The first release() call takes the action
 * out of the shared state and runs it on a detached coroutine. It stores a future that later
 * calls, and calls on copies, return.
 */
#include "preview/prepared_preview_source.h"

#include <QPromise>

#include <utility>

namespace quorel::preview {

namespace {

QCoro::Task<void> runRelease(PreparedPreviewSource::Release action,
                             std::shared_ptr<QPromise<void>> promise) {
    try {
        QCoro::Task<void> releasing = action();
        co_await releasing;
    } catch (...) {
        promise->setException(std::current_exception());
    }
    promise->finish();
}

} // namespace

PreparedPreviewSource::PreparedPreviewSource(std::string path,
                                             std::optional<std::string> fallbackPath,
                                             Release release)
    : state_(std::make_shared<State>(
          State{std::move(path), std::move(fallbackPath), std::move(release), std::nullopt})) {}

QFuture<void> PreparedPreviewSource::release() const {
    if (state_->released) {
        return *state_->released;
    }
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    state_->released = promise->future();
    // Exchanging leaves an empty action in the shared state, so the action can't run a second time
    // even if the stored future were cleared.
    Release action = std::exchange(state_->release, {});
    if (action) {
        // Nothing escapes this detached task: its failure goes into the promise.
        QCoro::Task<void> detached = runRelease(std::move(action), promise);
    } else {
        // With no action, the future is finished at once and reports success.
        promise->finish();
    }
    return *state_->released;
}

} // namespace quorel::preview
