/*
 * Forwards loopback TCP and UDP traffic to a target port, holding each datagram and each stream
 * chunk until its arrival time plus a drawn delay. start binds a TCP listener and a UDP socket to
 * one port number and launches three threads: a UDP receiver, a UDP sender and a TCP acceptor. The
 * UDP receiver and sender share a priority queue ordered by release time. For each accepted TCP
 * connection, the acceptor opens an upstream connection and runs a reader and a writer thread per
 * direction, sharing that direction's deque under its mutex. stopping_ is the flag every loop
 * checks; stop sets it, wakes sleepers, joins every thread and closes every socket.
 */
#include "delay_relay.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace quorel::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Steady-clock microseconds. atMicros turns them back into a time point on the same clock, so
// wait_until deadlines match the release times.
int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

Clock::time_point atMicros(int64_t micros) {
    return Clock::time_point(std::chrono::microseconds(micros));
}

sockaddr_in loopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Loops over partial sends and retries EINTR. MSG_NOSIGNAL turns a closed peer into an error
// return instead of SIGPIPE. Any error or zero-byte send gives false.
bool sendAll(int fd, const unsigned char* data, size_t n) {
    while (n > 0) {
        const ssize_t sent = send(fd, data, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        data += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

// Resetting to -1 makes repeated calls harmless, which stop and the retry loop in start rely on.
void closeFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

} // namespace

// One direction of a relayed TCP connection: chunks read from `from`, waiting for their release.
struct DelayRelay::Direction {
    int from = -1;
    int to = -1;
    std::mutex mutex;
    std::condition_variable wake;
    // Pairs of release time and bytes, in arrival order. Release times never fall from front to
    // back.
    std::deque<std::pair<int64_t, std::vector<unsigned char>>> chunks;
    // Release time of the newest chunk, kept so that a later chunk never gets an earlier release.
    int64_t lastRelease = 0;
    // Set when the reader ends or stop runs. The writer leaves once this is set and the deque is
    // empty.
    bool ended = false;
    std::thread reader;
    std::thread writer;
};

// One accepted client and its upstream connection. Both descriptors stay open until stop closes
// them after joining the four threads.
struct DelayRelay::Connection {
    int client = -1;
    int upstream = -1;
    Direction toTarget;
    Direction toClient;
};

DelayRelay::DelayRelay(RelayConfig config) : config_(config) {}

// Stopping here ensures no relay thread outlives the object it uses.
DelayRelay::~DelayRelay() {
    stop();
}

// A uniform draw in [delay − jitter, delay + jitter], clamped at 0. The defaults give 1000 to 3000
// us. A 500 us delay with 1000 us jitter turns every negative draw into 0.
int64_t DelayRelay::drawDelay(std::mt19937& random) const {
    if (config_.jitterMicros <= 0) {
        return std::max<int64_t>(config_.delayMicros, 0);
    }
    std::uniform_int_distribution<int64_t> jitter(-config_.jitterMicros, config_.jitterMicros);
    return std::max<int64_t>(config_.delayMicros + jitter(random), 0);
}

bool DelayRelay::start() {
    // Up to 20 attempts. TCP is bound to port 0 first, and the number the system picked is then
    // bound for UDP too.
    for (int attempt = 0; attempt < 20 && !started_; ++attempt) {
        tcpListener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        udpSocket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopbackAddress(0);
        socklen_t length = sizeof address;
        if (tcpListener_ >= 0 && udpSocket_ >= 0 &&
            bind(tcpListener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(tcpListener_, 16) == 0 &&
            getsockname(tcpListener_, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            bind(udpSocket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            port_ = ntohs(address.sin_port);
            started_ = true;
            break;
        }
        // The UDP side of that number was taken: try another number.
        closeFd(tcpListener_);
        closeFd(udpSocket_);
    }
    if (!started_) {
        return false;
    }
    // Threads start only after both sockets are bound, so they never see -1 descriptors.
    udpReceiver_ = std::thread([this] { udpReceiveLoop(); });
    udpSender_ = std::thread([this] { udpSendLoop(); });
    acceptor_ = std::thread([this] { acceptLoop(); });
    return true;
}

// Returns at once unless start succeeded, so the destructor after a failed start or a second stop
// does nothing.
void DelayRelay::stop() {
    if (!started_) {
        return;
    }
    started_ = false;
    stopping_.store(true);
    udpWake_.notify_all();
    // Shutting the listener down ends the acceptor's wait early. The acceptor is joined before the
    // connection list is walked, so the list no longer grows.
    shutdown(tcpListener_, SHUT_RDWR);
    acceptor_.join();
    udpReceiver_.join();
    udpSender_.join();
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    for (auto& connection : connections_) {
        // Shutdown wakes readers and makes pending writes fail. Setting ended and notifying wakes
        // writers that are sleeping on the condition variable.
        shutdown(connection->client, SHUT_RDWR);
        shutdown(connection->upstream, SHUT_RDWR);
        for (Direction* direction : {&connection->toTarget, &connection->toClient}) {
            {
                std::lock_guard<std::mutex> directionLock(direction->mutex);
                direction->ended = true;
            }
            direction->wake.notify_all();
        }
    }
    for (auto& connection : connections_) {
        for (Direction* direction : {&connection->toTarget, &connection->toClient}) {
            direction->reader.join();
            direction->writer.join();
        }
        closeFd(connection->client);
        closeFd(connection->upstream);
    }
    connections_.clear();
    // Upstream UDP sockets are closed only after the receiver thread, their only user, has been
    // joined.
    for (auto& [key, upstream] : upstreams_) {
        closeFd(upstream.first);
    }
    upstreams_.clear();
    closeFd(tcpListener_);
    closeFd(udpSocket_);
}

void DelayRelay::udpReceiveLoop() {
    // The generator is seeded from the config, so a given seed repeats the same sequence of
    // delays.
    std::mt19937 random(config_.seed);
    std::vector<unsigned char> buffer(65536);
    const sockaddr_in target = loopbackAddress(config_.targetPort);
    while (!stopping_.load()) {
        // The poll set is rebuilt each pass. Entry 0 is the listening socket, and every other
        // entry is an upstream socket whose client address sits at the same index in `clients`.
        std::vector<pollfd> fds{{udpSocket_, POLLIN, 0}};
        std::vector<sockaddr_in> clients{sockaddr_in{}};
        for (const auto& [key, upstream] : upstreams_) {
            fds.push_back({upstream.first, POLLIN, 0});
            clients.push_back(upstream.second);
        }
        // The 50 ms timeout bounds how long stop waits for this thread.
        if (poll(fds.data(), fds.size(), 50) <= 0) {
            continue;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLERR))) {
                continue;
            }
            sockaddr_in from{};
            socklen_t length = sizeof from;
            // A POLLERR entry may have no data. MSG_DONTWAIT makes that read fail at once, and the
            // entry is skipped.
            const ssize_t received = recvfrom(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                              reinterpret_cast<sockaddr*>(&from), &length);
            const int64_t arrived = nowMicros();
            if (received < 0) {
                continue;
            }
            // Release is arrival plus one drawn delay, independent of other datagrams.
            Datagram datagram{arrived + drawDelay(random), 0, -1, false, {}, {}};
            datagram.bytes.assign(buffer.begin(), buffer.begin() + received);
            if (i == 0) {
                // A new client address and port, combined into one key, gets its own upstream
                // socket connected to the target. The target's replies come back on that socket
                // and are matched to this client.
                const uint64_t key = (uint64_t{from.sin_addr.s_addr} << 16) | from.sin_port;
                auto found = upstreams_.find(key);
                if (found == upstreams_.end()) {
                    const int upstream = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                    if (upstream < 0 ||
                        connect(upstream, reinterpret_cast<const sockaddr*>(&target),
                                sizeof target) != 0) {
                        if (upstream >= 0) {
                            close(upstream);
                        }
                        // Without an upstream socket the datagram is dropped, and the next
                        // datagram from this client tries again.
                        continue;
                    }
                    found = upstreams_.emplace(key, std::make_pair(upstream, from)).first;
                }
                datagram.fd = found->second.first;
            } else {
                // Replies leave from the listening socket, so the client sees them come from the
                // relay's port.
                datagram.fd = udpSocket_;
                datagram.toClient = true;
                datagram.client = clients[i];
            }
            {
                std::lock_guard<std::mutex> lock(udpMutex_);
                // The sequence breaks ties in release time, so equal releases go out in arrival
                // order.
                datagram.sequence = udpSequence_++;
                udpQueue_.push(std::move(datagram));
            }
            udpWake_.notify_all();
        }
    }
}

// Holds udpMutex_ except while sending. std::greater makes top() the earliest release.
void DelayRelay::udpSendLoop() {
    std::unique_lock<std::mutex> lock(udpMutex_);
    while (!stopping_.load()) {
        if (udpQueue_.empty()) {
            udpWake_.wait(lock, [&] { return stopping_.load() || !udpQueue_.empty(); });
            continue;
        }
        const int64_t release = udpQueue_.top().releaseMicros;
        if (nowMicros() < release) {
            // Sleeps until the top's release. A newly queued datagram also wakes it, and the loop
            // re-reads the top, which may now be earlier.
            udpWake_.wait_until(lock, atMicros(release));
            continue;
        }
        Datagram datagram = udpQueue_.top();
        udpQueue_.pop();
        // Unlocked during the send so the receiver can keep queueing. A failed send simply loses
        // that datagram.
        lock.unlock();
        if (datagram.toClient) {
            sendto(datagram.fd, datagram.bytes.data(), datagram.bytes.size(), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&datagram.client), sizeof datagram.client);
        } else {
            send(datagram.fd, datagram.bytes.data(), datagram.bytes.size(), MSG_NOSIGNAL);
        }
        lock.lock();
    }
}

void DelayRelay::acceptLoop() {
    // Counts connections so that each connection gets its own seeds.
    uint32_t index = 0;
    while (!stopping_.load()) {
        pollfd entry{tcpListener_, POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0 || stopping_.load()) {
            continue;
        }
        const int client = accept4(tcpListener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in target = loopbackAddress(config_.targetPort);
        // The upstream connect is done before any client data is read.
        if (upstream < 0 ||
            connect(upstream, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
            // Nobody behind the relay: refuse the client the same way.
            close(client);
            if (upstream >= 0) {
                close(upstream);
            }
            continue;
        }
        const int one = 1;
        // TCP_NODELAY keeps Nagle's algorithm from holding small chunks on either leg, which would
        // add delay beyond the drawn one.
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto connection = std::make_unique<Connection>();
        connection->client = client;
        connection->upstream = upstream;
        connection->toTarget.from = client;
        connection->toTarget.to = upstream;
        connection->toClient.from = upstream;
        connection->toClient.to = client;
        Connection& relayed = *connection;
        std::lock_guard<std::mutex> lock(connectionsMutex_);
        // Under the lock, a stop that has already begun gets no new connection without threads;
        // the sockets are closed and the loop ends.
        if (stopping_.load()) {
            close(client);
            close(upstream);
            return;
        }
        for (Direction* direction : {&relayed.toTarget, &relayed.toClient}) {
            // Each direction of each connection gets its own seed. With seed 1, connection 0 uses
            // 7919 and 7920, and connection 1 uses 7921 and 7922.
            std::mt19937 random(config_.seed * 7919u + 2 * index +
                                (direction == &relayed.toClient ? 1 : 0));
            direction->reader =
                std::thread([this, direction, random] { pumpRead(*direction, random); });
            direction->writer = std::thread([this, direction] { pumpWrite(*direction); });
        }
        ++index;
        connections_.push_back(std::move(connection));
    }
}

void DelayRelay::pumpRead(Direction& direction, std::mt19937 random) {
    std::vector<unsigned char> buffer(65536);
    for (;;) {
        pollfd entry{direction.from, POLLIN, 0};
        // The 100 ms timeout lets the reader notice stopping_ even on an idle connection.
        const int ready = poll(&entry, 1, 100);
        if (stopping_.load()) {
            break;
        }
        if (ready <= 0) {
            continue;
        }
        const ssize_t received = recv(direction.from, buffer.data(), buffer.size(), 0);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the peer closed; an error also ends this direction.
        if (received <= 0) {
            break;
        }
        const int64_t arrived = nowMicros();
        {
            std::lock_guard<std::mutex> lock(direction.mutex);
            // A stream keeps its order: no chunk leaves before the one ahead of it.
            direction.lastRelease = std::max(direction.lastRelease, arrived + drawDelay(random));
            direction.chunks.emplace_back(
                direction.lastRelease,
                std::vector<unsigned char>(buffer.begin(), buffer.begin() + received));
        }
        direction.wake.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(direction.mutex);
        direction.ended = true;
    }
    direction.wake.notify_all();
}

void DelayRelay::pumpWrite(Direction& direction) {
    std::unique_lock<std::mutex> lock(direction.mutex);
    for (;;) {
        direction.wake.wait(lock, [&] { return direction.ended || !direction.chunks.empty(); });
        // Leaves once the deque is drained after the end, or at once on stop, dropping chunks
        // still held.
        if (direction.chunks.empty() || stopping_.load()) {
            break;
        }
        const int64_t release = direction.chunks.front().first;
        if (nowMicros() < release) {
            // A new chunk's notify can wake this early; the loop then re-checks the front's
            // release.
            direction.wake.wait_until(lock, atMicros(release));
            continue;
        }
        std::vector<unsigned char> chunk = std::move(direction.chunks.front().second);
        direction.chunks.pop_front();
        // Unlocked during the send so the reader can keep appending while this blocks.
        lock.unlock();
        const bool sent = sendAll(direction.to, chunk.data(), chunk.size());
        lock.lock();
        if (!sent) {
            break;
        }
    }
    // Pass the end of the stream on, so that the far side sees the close.
    shutdown(direction.to, SHUT_WR);
}

} // namespace quorel::bench
