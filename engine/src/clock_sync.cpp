/*
 * Measures the member's clock against the master's with a four-stamp UDP exchange: the member
 * sends t1, clockServerLoop stamps receipt t2 and reply t3, and the member notes arrival t4.
 * calibrateClock runs kClockExchanges exchanges, keeps the one with the lowest round trip and
 * hands it to applyClockMeasurement. Initial mode sets the offset outright; Resync moves it by at
 * most kClockSlewMicros and fails on a jump beyond kClockMaxJumpMicros. clockWatchdogLoop
 * resynchronises about every 3 s and gives up after kClockResyncFailureLimit failures in a row.
 */
#include "clock_sync.h"

#include "byte_order.h"
#include "engine.h"
#include "monotonic_clock.h"
#include "socket_util.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace quorel::engine {

namespace {

constexpr unsigned char kMagic[4] = {'Q', 'R', 'P', '1'};
// Stamps are capped at 2^61-1 so the signed differences below cannot overflow; the master may hold
// a request at most 1 s between t2 and t3.
constexpr uint64_t kMaxStamp = (uint64_t{1} << 61) - 1;
constexpr uint64_t kMaxHoldMicros = 1000000;
// How often a wait for a reply looks at the stop flag.
constexpr int kStopCheckMs = 50;

// Waits for the reply of one exchange, looking at the stop flag in between.
WaitResult waitForReply(int fd, const std::atomic<bool>& stop) {
    const int64_t deadline = nowMicros() + int64_t{kClockExchangeTimeoutMs} * 1000;
    for (;;) {
        if (stop.load()) {
            return WaitResult::Failed;
        }
        const int64_t remaining = deadline - nowMicros();
        if (remaining <= 0) {
            return WaitResult::Timeout;
        }
        // Rounds up to whole milliseconds and caps at kStopCheckMs: 120 µs left waits 1 ms, 400 ms
        // left waits 50 ms.
        const int slice =
            static_cast<int>(std::min<int64_t>((remaining + 999) / 1000, kStopCheckMs));
        const WaitResult result = waitReadable(fd, slice);
        if (result != WaitResult::Timeout) {
            return result;
        }
    }
}

} // namespace

// Layout: the hello's first 24 bytes, then t1 at 24, filling 32 bytes; the reply adds t2 at 32 and
// t3 at 40.
void encodeClockRequest(unsigned char* out, uint64_t sessionHash, uint64_t taskHash, uint64_t t1) {
    std::memcpy(out, kMagic, 4);
    putU32(out + 4, 1);
    putU64(out + 8, sessionHash);
    putU64(out + 16, taskHash);
    putU64(out + 24, t1);
}

std::optional<ClockExchange> readClockReply(const unsigned char* reply, ssize_t length, uint64_t t1,
                                            int64_t t4) {
    // The echoed t1 must match, so a late reply to an earlier exchange is discarded.
    if (length != static_cast<ssize_t>(kClockReplyBytes) || getU64(reply + 24) != t1) {
        return std::nullopt;
    }
    const uint64_t t2 = getU64(reply + 32);
    const uint64_t t3 = getU64(reply + 40);
    if (t2 > kMaxStamp || t3 > kMaxStamp || t3 < t2 || t3 - t2 > kMaxHoldMicros) {
        return std::nullopt;
    }
    const auto s1 = static_cast<int64_t>(t1);
    const auto s2 = static_cast<int64_t>(t2);
    const auto s3 = static_cast<int64_t>(t3);
    ClockExchange exchange;
    // Example: t1 1000, t2 5100, t3 5120, t4 1240 give rtt 240 - 20 = 220 and offset (4100 + 3880)
    // / 2 = 3990.
    exchange.rttMicros = (t4 - s1) - (s3 - s2);
    exchange.offsetMicros = ((s2 - s1) + (s3 - t4)) / 2;
    return exchange;
}

void BestClockExchange::offer(const ClockExchange& exchange) {
    // A negative round trip comes from inconsistent stamps and is never kept.
    if (exchange.rttMicros < 0) {
        return;
    }
    if (!best_ || exchange.rttMicros < best_->rttMicros) {
        best_ = exchange;
    }
}

bool applyClockMeasurement(Engine& engine, const std::optional<ClockExchange>& best,
                           ClockSyncMode mode) {
    // No usable exchange or too slow a best one leaves the offset unchanged and counts as failure.
    if (!best || best->rttMicros > kClockMaxRttMicros) {
        return false;
    }
    engine.clockRttMicros.store(best->rttMicros);
    if (mode == ClockSyncMode::Initial) {
        engine.clockOffsetMicros.store(best->offsetMicros);
        return true;
    }
    const int64_t current = engine.clockOffsetMicros.load();
    const int64_t delta = best->offsetMicros - current;
    if (delta > kClockMaxJumpMicros || delta < -kClockMaxJumpMicros) {
        setError(engine, kErrorClockJump);
        return false;
    }
    // A correction larger than kClockSlewMicros is spread over several resyncs.
    engine.clockOffsetMicros.store(current +
                                   std::clamp(delta, -kClockSlewMicros, kClockSlewMicros));
    return true;
}

bool calibrateClock(Engine& engine, const sockaddr_in& master, ClockSyncMode mode) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // A connected UDP socket takes datagrams only from the master's address.
    setSocketTimeouts(fd, kClockExchangeTimeoutMs);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&master), sizeof master) != 0) {
        closeSocket(fd);
        return false;
    }
    BestClockExchange best;
    for (int exchange = 0; exchange < kClockExchanges && !engine.stopRequested.load(); ++exchange) {
        unsigned char request[kClockRequestBytes];
        const auto t1 = static_cast<uint64_t>(nowMicros());
        encodeClockRequest(request, engine.sessionHash, engine.taskHash, t1);
        if (sendDatagram(fd, request, sizeof request, nullptr) !=
            static_cast<ssize_t>(sizeof request)) {
            // A failed send or a missing reply skips just that exchange; the remaining ones can
            // still yield a best.
            continue;
        }
        if (waitForReply(fd, engine.stopRequested) != WaitResult::Ready) {
            continue;
        }
        unsigned char reply[kClockReplyBytes];
        // MSG_TRUNC returns the datagram's real length, so an oversized reply fails the length
        // check; the wait already found data, so nothing blocks.
        const ssize_t length = recv(fd, reply, sizeof reply, MSG_TRUNC | MSG_DONTWAIT);
        const int64_t t4 = nowMicros();
        if (const auto kept = readClockReply(reply, length, t1, t4)) {
            best.offer(*kept);
        }
    }
    closeSocket(fd);
    // A stop during the exchanges reports failure without touching the offset.
    if (engine.stopRequested.load()) {
        return false;
    }
    return applyClockMeasurement(engine, best.best(), mode);
}

void clockWatchdogLoop(Engine& engine, sockaddr_in master) {
    int failures = 0;
    for (;;) {
        if (engine.stopRequested.load() || engine.state.load() == 6) {
            return;
        }
        // Thirty 100 ms sleeps make about 3 s between resyncs while still noticing stop quickly.
        for (int i = 0; i < 30 && !engine.stopRequested.load(); ++i) {
            sleepMillis(100);
        }
        if (engine.stopRequested.load()) {
            return;
        }
        if (calibrateClock(engine, master, ClockSyncMode::Resync)) {
            failures = 0;
            continue;
        }
        // Example with a limit of 3: the first two consecutive failures are tolerated, the third
        // sets kErrorClockLost; a success resets the count.
        if (failures < kClockResyncFailureLimit - 1) {
            ++failures;
            continue;
        }
        setError(engine, kErrorClockLost);
        return;
    }
}

bool isClockRequestFor(const unsigned char* data, ssize_t length, uint64_t sessionHash,
                       uint64_t taskHash) {
    return length == static_cast<ssize_t>(kClockRequestBytes) &&
           std::memcmp(data, kMagic, 4) == 0 && getU64(data + 8) == sessionHash &&
           getU64(data + 16) == taskHash;
}

// Replies go to each request's sender; datagrams for another session, of the wrong size or from a
// timed-out receive are skipped.
void clockServerLoop(Engine& engine) {
    while (!engine.stopRequested.load()) {
        unsigned char datagram[kClockReplyBytes];
        sockaddr_in from{};
        // Only the first 32 bytes are copied; the real length tells an oversized datagram apart.
        const ssize_t length =
            receiveDatagram(engine.clockSocket, datagram, kClockRequestBytes, &from);
        const auto t2 = static_cast<uint64_t>(nowMicros());
        if (!isClockRequestFor(datagram, length, engine.sessionHash, engine.taskHash)) {
            continue;
        }
        // t2 is taken right after the receive and t3 just before the send, so only the master's
        // own handling falls between them.
        putU64(datagram + 32, t2);
        putU64(datagram + 40, static_cast<uint64_t>(nowMicros()));
        sendDatagram(engine.clockSocket, datagram, kClockReplyBytes, &from);
    }
}

} // namespace quorel::engine
