#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <QCoro/QCoroTask>
#include <QPromise>

#include "data/media_scan_batch.h"

namespace quorel::data {

// Batches from a walker thread to a receiver on the event loop. At most `capacity` batches wait
// at a time: a receiver that does not take them holds the walker, not memory.
class MediaScanHandOver {
public:
    explicit MediaScanHandOver(size_t capacity);
    ~MediaScanHandOver();
    MediaScanHandOver(const MediaScanHandOver&) = delete;
    MediaScanHandOver& operator=(const MediaScanHandOver&) = delete;

    // Walker: waits while the hand-over is full; answers false once the receiver has left.
    bool push(MediaScanBatch batch);
    // Walker: nothing follows.
    void finish();

    // Receiver: the next batch, or absent once the walker finished and everything was taken.
    QCoro::Task<std::optional<MediaScanBatch>> next();
    // Receiver: takes nothing more; a waiting walker is released.
    void leave();

private:
    void wakeReceiver();

    const size_t capacity_;
    std::mutex mutex_;
    std::condition_variable space_;
    std::deque<MediaScanBatch> batches_;
    bool finished_ = false;
    bool left_ = false;
    // Fulfilled by the walker when the waiting receiver may look again.
    std::shared_ptr<QPromise<void>> wake_;
};

} // namespace quorel::data
