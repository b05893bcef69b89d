#pragma once

// Small loopback fixtures shared by the clock sync and audio transport tests.

#include "engine.h"
#include "monotonic_clock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace quorel::engine::testing {

struct EngineDeleter {
    void operator()(Engine* engine) const {
        teardownSession(*engine);
        delete engine;
    }
};
using EnginePtr = std::unique_ptr<Engine, EngineDeleter>;

// An engine in the middle of a session: hashes set, stop flag clear, the given state.
inline EnginePtr sessionEngine(const char* sessionId = "session", const char* taskId = "task",
                               int32_t state = kStatePreparing) {
    EnginePtr engine(createEngine());
    engine->sessionHash = fnv1a64(sessionId);
    engine->taskHash = fnv1a64(taskId);
    engine->stopRequested.store(false);
    engine->state.store(state);
    return engine;
}

inline sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

inline uint16_t boundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A socket bound to 127.0.0.1 on a port the system picks; closed with the object.
class BoundSocket {
public:
    explicit BoundSocket(int type, uint16_t port = 0)
        : fd_(socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
        const sockaddr_in address = loopback(port);
        bound_ = bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~BoundSocket() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;
    int fd() const { return fd_; }
    bool bound() const { return bound_; }
    uint16_t port() const { return boundPort(fd_); }

private:
    int fd_;
    bool bound_ = false;
};

inline std::string errorTextOf(Engine& engine) {
    std::lock_guard<std::mutex> lock(engine.stateLock);
    return engine.errorText;
}

// Polls `condition` every 5 ms until it holds or `limitMs` passed.
template <typename Condition>
bool waitUntil(Condition condition, int64_t limitMs) {
    const int64_t deadline = nowMicros() + limitMs * 1000;
    while (!condition()) {
        if (nowMicros() > deadline) {
            return false;
        }
        sleepMillis(5);
    }
    return true;
}

} // namespace quorel::engine::testing
