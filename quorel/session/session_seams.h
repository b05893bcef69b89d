#pragma once

// What the session controller is given besides its collaborators: its timings and the sources
// it reads the world through. Production uses the defaults; tests shrink the timers and feed
// their own clocks, interfaces and discovery. Nothing here comes from a file or the
// environment.

#include "networking/control_connection.h"
#include "networking/control_server.h"
#include "networking/mdns_discovery.h"
#include "session/local_addresses.h"
#include "shared/group_models.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace quorel::session {

struct SessionTimings {
    std::chrono::milliseconds heartbeatInterval{2000};
    std::chrono::microseconds silenceLimit{7'000'000};
    std::chrono::microseconds joinRequestLimit{60'000'000};
    std::chrono::milliseconds prepareLimit{25000};
    std::chrono::milliseconds scheduledCheck{1500};
    std::chrono::milliseconds handoverWindow{7000};
    std::chrono::milliseconds welcomeLimit{2000};
    std::chrono::milliseconds rejoinPause{200};
    std::chrono::microseconds rejoinLimit{7'000'000};
    // How long shutdown waits for its goodbye frames to leave.
    std::chrono::milliseconds goodbyeLimit{ControlConnection::closeLimit};
};

using DiscoveryFactory = std::function<std::unique_ptr<MdnsDiscovery>(
    QString deviceId, std::function<void()> onChanged)>;

struct SessionSeams {
    SessionTimings timings;
    // Microseconds of the engine clock the master fixes start times on; default qr_now_us.
    std::function<int64_t()> engineClock;
    // Default: the real discovery on the machine's interfaces.
    DiscoveryFactory discoveryFactory;
    // Default: the machine's interfaces.
    InterfaceLister interfaceLister;
    // Microseconds of a clock that never jumps; join requests expire on it.
    std::function<int64_t()> monotonicMicros;
    // The time shown with a join request.
    std::function<Timestamp()> wallClock;
    // Seed of the generator that draws the next entry in random mode; none: from the system.
    std::optional<uint32_t> randomSeed;
    quint16 preferredPort = ControlServer::defaultPort;
};

// Platform callbacks, in the constructor's order.
using AcquireFocus = std::function<QCoro::Task<std::optional<bool>>()>;
using ReleaseFocus = std::function<QCoro::Task<>()>;
using ResumeFocus = std::function<QCoro::Task<bool>()>;
using PlaybackActive = std::function<QCoro::Task<>(bool active)>;
using ValidateTrack = std::function<QCoro::Task<bool>(PlayableTrack track)>;

} // namespace quorel::session
