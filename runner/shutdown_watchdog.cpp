/*
 * Runs a one-shot timer thread that waits on a condition variable for the limit and exits the
 * process unless disarm sets disarmed_ first.
 */
#include "shutdown_watchdog.h"

#include <cstdio>
#include <unistd.h>

namespace quorel::runner {

ShutdownWatchdog::~ShutdownWatchdog() {
    disarm();
}

void ShutdownWatchdog::arm(std::chrono::milliseconds limit) {
    // A second arm is ignored, so the first limit stands.
    if (thread_.joinable()) {
        return;
    }
    thread_ = std::thread([this, limit]() {
        std::unique_lock lock(mutex_);
        // The predicate is checked before waiting, so a disarm that lands before the thread starts
        // waiting still counts.
        if (wake_.wait_for(lock, limit, [this]() { return disarmed_; })) {
            return;
        }
        std::fprintf(stderr, "quorel: the shutdown did not finish within %lld ms; exiting\n",
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        _exit(1);
    });
}

void ShutdownWatchdog::disarm() {
    {
        std::lock_guard lock(mutex_);
        disarmed_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

} // namespace quorel::runner
