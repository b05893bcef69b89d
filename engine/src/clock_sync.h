#pragma once

// Clock synchronisation over UDP: the member measures the master's monotonic clock with
// four-timestamp exchanges, the master answers on its clock socket.

#include "engine.h"

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace quorel::engine {

inline constexpr size_t kClockRequestBytes = 32;
inline constexpr size_t kClockReplyBytes = 48;
inline constexpr int kClockExchanges = 8;
inline constexpr int kClockExchangeTimeoutMs = 250;
inline constexpr int64_t kClockMaxRttMicros = 100000;
inline constexpr int64_t kClockMaxJumpMicros = 50000;
inline constexpr int64_t kClockSlewMicros = 1000;
inline constexpr int kClockResyncFailureLimit = 3;

// One kept exchange: round-trip time without the master's hold time, and master minus member clock.
struct ClockExchange {
    int64_t rttMicros = 0;
    int64_t offsetMicros = 0;
};

// The 32-byte request: "QRP1", version 1, both hashes and t1, big-endian.
void encodeClockRequest(unsigned char* out, uint64_t sessionHash, uint64_t taskHash, uint64_t t1);

// Checks a reply of `length` real bytes against this exchange's t1 and computes its values;
// nothing when the reply is not kept.
std::optional<ClockExchange> readClockReply(const unsigned char* reply, ssize_t length, uint64_t t1,
                                            int64_t t4);

// Keeps the exchange with the smallest non-negative RTT; of equal RTTs the earlier one.
class BestClockExchange {
public:
    void offer(const ClockExchange& exchange);
    const std::optional<ClockExchange>& best() const { return best_; }

private:
    std::optional<ClockExchange> best_;
};

// Stores a finished measurement (steps after the exchanges): refuses an RTT above 100 ms or no
// exchange at all; initial mode sets the offset, re-sync slews it by at most 1 ms and fails the
// session on a jump above 50 ms.
bool applyClockMeasurement(Engine& engine, const std::optional<ClockExchange>& best,
                           ClockSyncMode mode);

// Up to eight exchanges against the master's clock port, then applyClockMeasurement.
bool calibrateClock(Engine& engine, const sockaddr_in& master, ClockSyncMode mode);

// The member's clockThread: re-sync every 3 s until the stop flag or state 6.
void clockWatchdogLoop(Engine& engine, sockaddr_in master);

// True when a datagram of `length` real bytes is a request of this session and task.
bool isClockRequestFor(const unsigned char* data, ssize_t length, uint64_t sessionHash,
                       uint64_t taskHash);

// The master's clockThread: answers requests on clockSocket until the stop flag.
void clockServerLoop(Engine& engine);

} // namespace quorel::engine
