#pragma once

// One accepted member connection on the master. The engine's peer list and the thread serving the
// connection share it; it lives until both have let go.

#include <atomic>
#include <thread>

namespace quorel::engine {

struct Peer {
    int socket = -1;
    std::thread thread;
    // The serving thread has ended; the accept loop may join it and close the socket.
    std::atomic<bool> finished{false};
};

} // namespace quorel::engine
