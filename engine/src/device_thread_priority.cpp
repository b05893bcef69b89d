#include "device_thread_priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace quorel::engine {

namespace {

// Below the usual audio servers' own threads (PulseAudio's default is 5): the server must still
// get to mix what we give it. The callback is short and sleeps between periods.
constexpr int kRealtimePriority = 4;
// What PulseAudio asks for its threads where real-time scheduling is refused.
constexpr int kRaisedNice = -11;

bool setFifo(int priority) {
    if (priority <= 0) {
        return false;
    }
    sched_param param{};
    param.sched_priority = priority;
    // A child forked from this thread starts at normal priority.
    return sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

} // namespace

DeviceThreadPriority raiseDeviceThreadPriority() {
    if (setFifo(kRealtimePriority)) {
        return DeviceThreadPriority::Realtime;
    }
    // Without the capability, RLIMIT_RTPRIO is the highest priority an unprivileged thread may set.
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        setFifo(static_cast<int>(std::min<rlim_t>(limit.rlim_cur, kRealtimePriority)))) {
        return DeviceThreadPriority::Realtime;
    }
    // On Linux a nice value belongs to the thread named by its id.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    if (getpriority(PRIO_PROCESS, tid) > kRaisedNice &&
        setpriority(PRIO_PROCESS, tid, kRaisedNice) == 0) {
        return DeviceThreadPriority::Raised;
    }
    return DeviceThreadPriority::Normal;
}

} // namespace quorel::engine
