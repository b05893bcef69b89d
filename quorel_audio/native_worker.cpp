#include "quorel_audio/native_worker.h"

namespace quorel::audio {

QThreadPool& nativeWorkers() {
    static QThreadPool* pool = [] {
        auto* workers = new QThreadPool;
        // Each engine, job and player has at most one blocking call at a time; leave room for
        // all of them and for concurrent probes.
        workers->setMaxThreadCount(64);
        workers->setExpiryTimeout(2000);
        return workers;
    }();
    return *pool;
}

} // namespace quorel::audio
