#pragma once

// Scheduling of the audio device's thread: what audio servers' clients do so that a loaded
// machine does not leave the stream unfed.

#include <cstdint>

namespace quorel::engine {

enum class DeviceThreadPriority : int32_t {
    Normal = 0,   // nothing was allowed
    Raised = 1,   // a lower nice value for this thread
    Realtime = 2, // SCHED_FIFO
};

// Raises the calling thread's priority as far as the system allows it: SCHED_FIFO within
// RLIMIT_RTPRIO (or any with the capability), else a lower nice value, else nothing. Never fails.
DeviceThreadPriority raiseDeviceThreadPriority();

} // namespace quorel::engine
