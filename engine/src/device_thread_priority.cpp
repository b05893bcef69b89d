#include "device_thread_priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace quorel::engine {

namespace {

// Below the usual audio servers' own threads (PulseAudio's default is 5): the server must still
// get to mix what we give it. The callback is short and sleeps between periods.
constexpr int kRealtimePriority = 4;
// What PulseAudio asks for its threads where real-time scheduling is refused.
constexpr int kRaisedNice = -11;

bool setFifo(pid_t tid, int priority) {
    if (priority <= 0) {
        return false;
    }
    sched_param param{};
    param.sched_priority = priority;
    // A child forked from this thread starts at normal priority.
    return sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

} // namespace

DeviceThreadPriority raiseThreadPriority(pid_t tid) {
    if (setFifo(tid, kRealtimePriority)) {
        return DeviceThreadPriority::Realtime;
    }
    // Without the capability, RLIMIT_RTPRIO is the highest priority an unprivileged thread may set.
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        setFifo(tid, static_cast<int>(std::min<rlim_t>(limit.rlim_cur, kRealtimePriority)))) {
        return DeviceThreadPriority::Realtime;
    }
    // On Linux a nice value belongs to the thread named by its id.
    const auto id = static_cast<id_t>(tid);
    if (getpriority(PRIO_PROCESS, id) > kRaisedNice &&
        setpriority(PRIO_PROCESS, id, kRaisedNice) == 0) {
        return DeviceThreadPriority::Raised;
    }
    return DeviceThreadPriority::Normal;
}

DeviceThreadPriority raiseDeviceThreadPriority() {
    return raiseThreadPriority(static_cast<pid_t>(syscall(SYS_gettid)));
}

std::vector<pid_t> threadsNamed(std::string_view name) {
    std::vector<pid_t> ids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(entry.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) {
            ids.push_back(static_cast<pid_t>(std::atol(entry.path().filename().c_str())));
        }
    }
    return ids;
}

} // namespace quorel::engine
