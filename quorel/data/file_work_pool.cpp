#include "data/file_work_pool.h"

namespace quorel::data {

QThreadPool& fileWorkPool() {
    // Two workers: one import streams while a duplicate search or a refresh stats beside it.
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(2);
        created->setExpiryTimeout(30000);
        return created;
    }();
    return *pool;
}

} // namespace quorel::data
