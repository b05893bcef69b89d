#pragma once

// A delay-and-jitter relay on loopback for the sync benchmark: it listens on one port number for
// both TCP and UDP and forwards everything to the same number of a target, holding each datagram
// and each chunk of a TCP stream for delay ± jitter (uniform). A TCP chunk never overtakes the one
// before it, so the streams stay intact.

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <random>
#include <thread>
#include <vector>

namespace quorel::bench {

struct RelayConfig {
    uint16_t targetPort = 0; // on 127.0.0.1, TCP and UDP
    int64_t delayMicros = 2000;
    int64_t jitterMicros = 1000;
    uint32_t seed = 1;
};

class DelayRelay {
public:
    explicit DelayRelay(RelayConfig config);
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    // Binds TCP and UDP on 127.0.0.1 with one system-picked number and starts forwarding.
    bool start();
    // The number to use in place of the target's port.
    uint16_t port() const { return port_; }
    void stop();

private:
    struct Datagram {
        int64_t releaseMicros;
        uint64_t sequence;
        int fd;
        bool toClient;
        sockaddr_in client;
        std::vector<unsigned char> bytes;
        bool operator>(const Datagram& other) const {
            return releaseMicros != other.releaseMicros ? releaseMicros > other.releaseMicros
                                                        : sequence > other.sequence;
        }
    };
    struct Direction;
    struct Connection;

    int64_t drawDelay(std::mt19937& random) const;
    void udpReceiveLoop();
    void udpSendLoop();
    void acceptLoop();
    void pumpRead(Direction& direction, std::mt19937 random);
    void pumpWrite(Direction& direction);

    RelayConfig config_;
    uint16_t port_ = 0;
    int tcpListener_ = -1;
    int udpSocket_ = -1;
    std::atomic<bool> stopping_{false};
    bool started_ = false;

    // UDP: one upstream socket per client address, owned by the receive thread until stop.
    std::map<uint64_t, std::pair<int, sockaddr_in>> upstreams_;
    std::mutex udpMutex_;
    std::condition_variable udpWake_;
    std::priority_queue<Datagram, std::vector<Datagram>, std::greater<>> udpQueue_;
    uint64_t udpSequence_ = 0;
    std::thread udpReceiver_;
    std::thread udpSender_;

    std::mutex connectionsMutex_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::thread acceptor_;
};

} // namespace quorel::bench
