// quorel_sync_relay --target-port N [--delay-us D] [--jitter-us J] [--seed S]
//   relays 127.0.0.1 TCP and UDP to port N, prints "port=P", runs until stdin closes or a signal.
// quorel_sync_relay --self-test [--delay-us D] [--jitter-us J]
//   relays to an echo server of its own and checks that bytes arrive intact, in order and delayed.
#include "delay_relay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using quorel::bench::DelayRelay;
using quorel::bench::RelayConfig;

// Steady-clock microseconds, the same clock the relay uses to time its releases.
int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Set by the SIGINT and SIGTERM handler; main's wait loop checks it every 200 ms.
std::atomic<bool> interrupted{false};
void onSignal(int) {
    interrupted.store(true);
}

// TCP and UDP echo on one port number, for the self-test.
struct EchoServer {
    // Both sockets are created on construction; start only binds and listens.
    int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;

    // Binds TCP to a free number and UDP to the same number. A taken UDP number fails the start
    // without a retry.
    bool start() {
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(tcp, 4) != 0 ||
            getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            return false;
        }
        port = ntohs(address.sin_port);
        thread = std::thread([this] { run(); });
        return true;
    }
    // Serves one TCP connection at a time and echoes UDP datagrams back to their sender, which is
    // the relay's upstream socket for that client.
    void run() {
        int connection = -1;
        std::vector<unsigned char> buffer(65536);
        while (!stop.load()) {
            pollfd fds[3] = {{tcp, POLLIN, 0}, {udp, POLLIN, 0}, {connection, POLLIN, 0}};
            // The connection entry is polled only while a connection is open.
            if (poll(fds, connection >= 0 ? 3 : 2, 50) <= 0) {
                continue;
            }
            if (fds[0].revents & POLLIN) {
                connection = accept(tcp, nullptr, nullptr);
            }
            if (fds[1].revents & POLLIN) {
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t n = recvfrom(udp, buffer.data(), buffer.size(), 0,
                                           reinterpret_cast<sockaddr*>(&from), &length);
                if (n > 0) {
                    sendto(udp, buffer.data(), static_cast<size_t>(n), MSG_NOSIGNAL,
                           reinterpret_cast<sockaddr*>(&from), length);
                }
            }
            // POLLHUP also leads to recv, which then returns 0 and closes the connection.
            if (connection >= 0 && (fds[2].revents & (POLLIN | POLLHUP))) {
                const ssize_t n = recv(connection, buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    close(connection);
                    connection = -1;
                } else {
                    send(connection, buffer.data(), static_cast<size_t>(n), MSG_NOSIGNAL);
                }
            }
        }
        if (connection >= 0) {
            close(connection);
        }
    }
    // The 50 ms poll lets run see the stop flag, so the join returns, and the sockets close after
    // it.
    ~EchoServer() {
        stop.store(true);
        if (thread.joinable()) {
            thread.join();
        }
        close(tcp);
        close(udp);
    }
};

// Starts the echo server, puts a relay in front of it and tests both protocols through the relay.
// Each failed check adds to `failures`, and the process exits 0 only when there are none.
int selfTest(RelayConfig config) {
    EchoServer echo;
    if (!echo.start()) {
        std::fprintf(stderr, "self-test: echo server failed\n");
        return 1;
    }
    config.targetPort = echo.port;
    DelayRelay relay(config);
    if (!relay.start()) {
        std::fprintf(stderr, "self-test: relay failed to start\n");
        return 1;
    }
    const sockaddr_in to = loopback(relay.port());
    int failures = 0;

    // UDP: each round trip passes the relay twice.
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::vector<int64_t> udpTrips;
    // Sends 50 datagrams, each filled with its own index. Each needs an identical 48-byte reply
    // within 1 s. A miss counts as one failure and records no round trip.
    for (int i = 0; i < 50; ++i) {
        unsigned char datagram[48];
        std::memset(datagram, i, sizeof datagram);
        const int64_t sent = nowMicros();
        sendto(udp, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
        pollfd entry{udp, POLLIN, 0};
        unsigned char reply[64];
        if (poll(&entry, 1, 1000) != 1 || recv(udp, reply, sizeof reply, 0) != 48 ||
            std::memcmp(reply, datagram, 48) != 0) {
            ++failures;
            continue;
        }
        udpTrips.push_back(nowMicros() - sent);
    }
    close(udp);

    // TCP: 1 MiB of numbered bytes in pieces of varying size must come back intact and in order.
    const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(tcp, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        std::fprintf(stderr, "self-test: TCP connect failed\n");
        return 1;
    }
    // The byte pattern depends on the index, so a dropped, repeated or reordered chunk shows up in
    // the comparison.
    std::vector<unsigned char> payload(1 << 20);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<unsigned char>((i * 131) ^ (i >> 9));
    }
    // Sends from a second thread while this one reads the echo. Piece sizes run 1, 4, 13, 40, 121
    // and so on, staying under 20012.
    std::thread writer([&] {
        size_t offset = 0;
        size_t piece = 1;
        while (offset < payload.size()) {
            const size_t n = std::min(piece, payload.size() - offset);
            if (send(tcp, payload.data() + offset, n, MSG_NOSIGNAL) <= 0) {
                return;
            }
            offset += n;
            piece = piece * 3 % 20011 + 1;
        }
    });
    std::vector<unsigned char> back;
    back.reserve(payload.size());
    std::vector<unsigned char> buffer(65536);
    while (back.size() < payload.size()) {
        pollfd entry{tcp, POLLIN, 0};
        // Five seconds without data ends the read, leaving the stream short.
        if (poll(&entry, 1, 5000) != 1) {
            break;
        }
        const ssize_t n = recv(tcp, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            break;
        }
        back.insert(back.end(), buffer.begin(), buffer.begin() + n);
    }
    writer.join();
    close(tcp);
    const bool streamIntact = back == payload;
    if (!streamIntact) {
        ++failures;
    }

    std::sort(udpTrips.begin(), udpTrips.end());
    // A round trip passes the relay twice, each pass at least delay − jitter. The defaults give 2
    // × 1000 = 2000 us.
    const int64_t low = 2 * std::max<int64_t>(config.delayMicros - config.jitterMicros, 0);
    // Only the fastest round trip is checked against the bound; an empty list fails.
    const bool delayed = !udpTrips.empty() && udpTrips.front() >= low;
    if (!delayed) {
        ++failures;
    }
    std::printf("relay self-test: udp_round_trips=%zu min_us=%lld median_us=%lld max_us=%lld "
                "(expected >= %lld) "
                "tcp_bytes=%zu intact=%s\n",
                udpTrips.size(), udpTrips.empty() ? 0LL : static_cast<long long>(udpTrips.front()),
                udpTrips.empty() ? 0LL : static_cast<long long>(udpTrips[udpTrips.size() / 2]),
                udpTrips.empty() ? 0LL : static_cast<long long>(udpTrips.back()),
                static_cast<long long>(low), back.size(), streamIntact ? "yes" : "no");
    std::printf("relay self-test: %s\n", failures == 0 ? "ok" : "FAILED");
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    RelayConfig config;
    bool test = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the next argument as a number, or exits with status 2 when none is left.
        auto value = [&](long long& out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                std::exit(2);
            }
            // strtoll without checks, so a non-numeric value becomes 0.
            out = std::strtoll(argv[++i], nullptr, 10);
        };
        long long number = 0;
        if (arg == "--self-test") {
            test = true;
        } else if (arg == "--target-port") {
            value(number);
            // Cast to 16 bits, so out-of-range numbers wrap.
            config.targetPort = static_cast<uint16_t>(number);
        } else if (arg == "--delay-us") {
            value(number);
            config.delayMicros = number;
        } else if (arg == "--jitter-us") {
            value(number);
            config.jitterMicros = number;
        } else if (arg == "--seed") {
            value(number);
            config.seed = static_cast<uint32_t>(number);
        } else {
            std::fprintf(stderr, "usage: quorel_sync_relay --target-port N [--delay-us D] "
                                 "[--jitter-us J] [--seed S] | --self-test\n");
            return 2;
        }
    }
    if (test) {
        // The self-test sets its own target port, so any --target-port is overridden.
        return selfTest(config);
    }
    if (config.targetPort == 0) {
        std::fprintf(stderr, "--target-port is required\n");
        return 2;
    }
    DelayRelay relay(config);
    if (!relay.start()) {
        std::fprintf(stderr, "relay: cannot listen\n");
        return 1;
    }
    // Handlers are installed after start. A signal during startup still ends the process the
    // default way.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // The caller reads this line to learn the relay's number.
    std::printf("port=%u\n", relay.port());
    std::fflush(stdout);
    while (!interrupted.load()) {
        pollfd entry{STDIN_FILENO, POLLIN, 0};
        // Reads and discards stdin one byte at a time. EOF or an error ends the relay, as does a
        // signal noticed within 200 ms.
        if (poll(&entry, 1, 200) == 1) {
            char byte;
            if (read(STDIN_FILENO, &byte, 1) <= 0) {
                break;
            }
        }
    }
    relay.stop();
    return 0;
}
