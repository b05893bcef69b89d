/*
 * A bounded queue between a walker thread and an event-loop receiver, with all state under mutex_.
 * The walker blocks on space_ while capacity_ batches wait. When the queue is empty, the receiver
 * parks on a fresh QPromise in wake_, which push, finish or the destructor fulfil. leave sets
 * left_, so a blocked or later push answers false.
 */
#include "data/media_scan_hand_over.h"

#include <QCoro/QCoroFuture>
#include <QFuture>

namespace quorel::data {

// A capacity of 0 would block every push forever, so it is raised to 1.
MediaScanHandOver::MediaScanHandOver(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

MediaScanHandOver::~MediaScanHandOver() {
    leave();
    std::lock_guard lock(mutex_);
    wakeReceiver();
}

void MediaScanHandOver::wakeReceiver() {
    // Called with the mutex held.
    if (wake_) {
        wake_->finish();
        wake_.reset();
    }
}

bool MediaScanHandOver::push(MediaScanBatch batch) {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return left_ || batches_.size() < capacity_; });
    if (left_) {
        return false;
    }
    batches_.push_back(std::move(batch));
    wakeReceiver();
    return true;
}

void MediaScanHandOver::finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    wakeReceiver();
}

void MediaScanHandOver::leave() {
    {
        std::lock_guard lock(mutex_);
        left_ = true;
    }
    space_.notify_all();
}

QCoro::Task<std::optional<MediaScanBatch>> MediaScanHandOver::next() {
    for (;;) {
        QFuture<void> woken;
        {
            std::unique_lock lock(mutex_);
            if (!batches_.empty()) {
                MediaScanBatch batch = std::move(batches_.front());
                batches_.pop_front();
                // The lock is released before notifying, so the woken walker does not block on it
                // at once.
                lock.unlock();
                space_.notify_all();
                co_return batch;
            }
            if (finished_ || left_) {
                co_return std::nullopt;
            }
            wake_ = std::make_shared<QPromise<void>>();
            wake_->start();
            woken = wake_->future();
        }
        co_await woken;
    }
}

} // namespace quorel::data
