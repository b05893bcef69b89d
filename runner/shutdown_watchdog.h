#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorel::runner {

// Once armed, ends the process with status 1 and a line on standard error unless disarmed in
// time. A thread of its own, so a step that hangs the event loop is caught too.
class ShutdownWatchdog {
public:
    ShutdownWatchdog() = default;
    ~ShutdownWatchdog();
    ShutdownWatchdog(const ShutdownWatchdog&) = delete;
    ShutdownWatchdog& operator=(const ShutdownWatchdog&) = delete;

    void arm(std::chrono::milliseconds limit);
    void disarm();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool disarmed_ = false;
    std::thread thread_;
};

inline constexpr std::chrono::seconds kShutdownLimit{10};

} // namespace quorel::runner
