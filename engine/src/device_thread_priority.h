#pragma once

// Scheduling of the audio device's thread: what audio servers' clients do so that a loaded
// machine does not leave the stream unfed.

#include <sys/types.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace quorel::engine {

enum class DeviceThreadPriority : int32_t {
    Normal = 0,   // nothing was allowed
    Raised = 1,   // a lower nice value for this thread
    Realtime = 2, // SCHED_FIFO
};

// Raises the calling thread's priority as far as the system allows it: SCHED_FIFO within
// RLIMIT_RTPRIO (or any with the capability), else a lower nice value, else nothing. Never fails.
DeviceThreadPriority raiseDeviceThreadPriority();

// The same for another thread of this process, named by its thread id.
DeviceThreadPriority raiseThreadPriority(pid_t tid);

// Ids of this process's threads that carry `name` (as the kernel keeps it, 15 bytes at most).
std::vector<pid_t> threadsNamed(std::string_view name);

} // namespace quorel::engine
