/*
 * Wraps poll, send/recv, sendto/recvfrom, accept4, setsockopt and fcntl for POSIX sockets. Waits
 * run against an absolute deadline, so a signal does not lengthen them. Stream transfers loop
 * until the full byte count has moved. Datagram calls retry only on EINTR and return the raw
 * result. receiveExactly waits in 100 ms slices, so it checks the stop flag and its overall limit
 * between reads.
 */
#include "socket_util.h"

#include "monotonic_clock.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quorel::engine {

namespace {

// The deadline is fixed once, so each retry after EINTR polls only for the time that is left. That
// time is rounded up to whole milliseconds: 1500 µs left waits 2 ms, so poll never returns early
// with time still to go.
WaitResult waitFor(int fd, short events, int timeoutMs) {
    const int64_t deadline = nowMicros() + static_cast<int64_t>(timeoutMs) * 1000;
    for (;;) {
        pollfd entry{fd, events, 0};
        const int64_t remainingMicros = deadline - nowMicros();
        const int wait =
            remainingMicros <= 0 ? 0 : static_cast<int>((remainingMicros + 999) / 1000);
        const int ready = poll(&entry, 1, wait);
        if (ready > 0) {
            // POLLNVAL means `fd` is not an open descriptor. POLLHUP and POLLERR fall through as
            // Ready.
            if (entry.revents & POLLNVAL) {
                return WaitResult::Failed;
            }
            return WaitResult::Ready;
        }
        if (ready == 0) {
            return WaitResult::Timeout;
        }
        if (errno != EINTR) {
            return WaitResult::Failed;
        }
        // A signal that lands at or past the deadline reports Timeout instead of polling again
        // with zero.
        if (nowMicros() >= deadline) {
            return WaitResult::Timeout;
        }
    }
}

// Moves all n bytes through a blocking socket call (send or recv), retrying on EINTR; false on
// an error or a closed connection.
template <typename Byte, typename Transfer>
bool transferAll(Byte* bytes, size_t n, Transfer transfer) {
    // A result of 0 (the peer closed) fails, as does any error other than EINTR. With n of 0, the
    // result is true without a call.
    size_t done = 0;
    while (done < n) {
        const ssize_t result = transfer(bytes + done, n - done);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            return false;
        }
        done += static_cast<size_t>(result);
    }
    return true;
}

} // namespace

WaitResult waitReadable(int fd, int timeoutMs) {
    return waitFor(fd, POLLIN, timeoutMs);
}

WaitResult waitWritable(int fd, int timeoutMs) {
    return waitFor(fd, POLLOUT, timeoutMs);
}

bool setSocketTimeouts(int fd, int milliseconds) {
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    // For example, 2500 ms becomes 2 s and 500000 µs. Both options are always attempted.
    tv.tv_usec = (milliseconds % 1000) * 1000;
    const bool receive = setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
    const bool send = setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
    return receive && send;
}

bool setNoDelay(int fd) {
    const int one = 1;
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}

bool setNonBlocking(int fd, bool nonBlocking) {
    // The current flags are read first, so only O_NONBLOCK changes.
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) {
        return false;
    }
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, wanted) == 0;
}

bool sendAll(int fd, const void* data, size_t n) {
    return transferAll(
        static_cast<const unsigned char*>(data), n,
        [fd](const unsigned char* at, size_t left) { return send(fd, at, left, MSG_NOSIGNAL); });
}

bool receiveAll(int fd, void* data, size_t n) {
    return transferAll(static_cast<unsigned char*>(data), n,
                       [fd](unsigned char* at, size_t left) { return recv(fd, at, left, 0); });
}

bool receiveExactly(int fd, void* data, size_t n, const std::atomic<bool>& stop, int64_t limitMs) {
    auto* bytes = static_cast<unsigned char*>(data);
    const int64_t start = nowMicros();
    size_t received = 0;
    while (received < n) {
        if (stop.load()) {
            return false;
        }
        const WaitResult wait = waitReadable(fd, 100);
        // The limit is checked only after each wait, so the whole call can overrun limitMs by up
        // to one 100 ms wait plus a receive.
        if (wait == WaitResult::Failed || nowMicros() - start > limitMs * 1000) {
            return false;
        }
        if (wait == WaitResult::Timeout) {
            continue;
        }
        // Checked again once data is ready, so a stop raised during the wait is not followed by a
        // read.
        if (stop.load()) {
            return false;
        }
        const ssize_t result = recv(fd, bytes + received, n - received, 0);
        // A readiness report with nothing to read on a non-blocking socket goes back to waiting.
        if (result < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        // A result of 0 means the peer closed before all n bytes arrived.
        if (result < 1) {
            return false;
        }
        received += static_cast<size_t>(result);
    }
    // A stop raised after the last bytes arrived still counts as failure.
    return !stop.load();
}

ssize_t receiveDatagram(int fd, void* data, size_t capacity, sockaddr_in* from) {
    for (;;) {
        // Reset on every try, because recvfrom overwrites the length.
        socklen_t length = sizeof(sockaddr_in);
        // MSG_TRUNC makes Linux report the datagram's real length instead of the copied part.
        const ssize_t result =
            recvfrom(fd, data, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(from),
                     from ? &length : nullptr);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        return result;
    }
}

ssize_t sendDatagram(int fd, const void* data, size_t n, const sockaddr_in* to) {
    for (;;) {
        const ssize_t result =
            sendto(fd, data, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(to),
                   to ? sizeof(sockaddr_in) : 0);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        return result;
    }
}

AcceptResult acceptConnection(int listenFd, int& accepted) {
    accepted = -1;
    // SOCK_CLOEXEC keeps the accepted socket out of programs started by exec.
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        accepted = fd;
        return AcceptResult::Accepted;
    }
    switch (errno) {
    case EINTR:
    case ECONNABORTED:
    case EAGAIN:
#if EAGAIN != EWOULDBLOCK
    case EWOULDBLOCK:
#endif
    case EPROTO:
        return AcceptResult::Retry;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        // Out of descriptors or memory: the pending connection stays queued, so wait instead of
        // spinning.
        sleepMillis(200);
        return AcceptResult::Retry;
    // Other errors, such as an invalid listening descriptor, end accepting.
    default:
        return AcceptResult::Failed;
    }
}

void shutdownSocket(int fd) {
    if (fd >= 0) {
        shutdown(fd, SHUT_RDWR);
    }
}

void closeSocket(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

} // namespace quorel::engine
