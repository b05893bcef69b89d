#include "data/modified_time.h"

#include <sys/stat.h>

namespace quorel::data {

int64_t modifiedMs(const struct timespec& time) {
    // tv_nsec is always in 0..999,999,999, so truncating it floors also for times before 1970.
    return static_cast<int64_t>(time.tv_sec) * 1000 + static_cast<int64_t>(time.tv_nsec) / 1000000;
}

int64_t modifiedMs(const struct stat& status) {
    return modifiedMs(status.st_mtim);
}

} // namespace quorel::data
