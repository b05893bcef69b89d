/*
 * Carries the playback copy over TCP from master to members as 16-bit stereo PCM chunks that the
 * member asks for one at a time. Both ends open with a hello holding the session and task hashes,
 * so a connection meant for another session is dropped. On the master, openTransportPorts starts
 * audioAcceptLoop, which starts one servePeer thread per connection and keeps them in engine.peers
 * under peerLock. On the member, connectToMaster does the hello and receiveLoop pulls chunks into
 * the ring until totalFrames have arrived. Teardown shuts sockets down first so blocked threads
 * return, joins peers, and only then closes descriptors.
 */
#include "audio_transport.h"

#include "audio_decoder.h"
#include "byte_order.h"
#include "clock_sync.h"
#include "engine.h"
#include "monotonic_clock.h"
#include "peer.h"
#include "socket_util.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

namespace quorel::engine {

namespace {

// The same four bytes open the UDP clock requests, so both protocols share one magic.
constexpr unsigned char kMagic[4] = {'Q', 'R', 'P', '1'};
constexpr size_t kChunkBytes = size_t{kChunkFrames} * kBytesPerFrame;

// PCM travels little-endian; only a big-endian host has anything to do.
void pcmToWireOrder(unsigned char* samples, size_t frames) {
    // Swaps the two bytes of each of the frames * 2 samples; since a swap undoes itself, the same
    // call converts both to and from wire order.
    if constexpr (std::endian::native == std::endian::big) {
        for (size_t i = 0; i < frames * 2; ++i) {
            std::swap(samples[2 * i], samples[2 * i + 1]);
        }
    } else {
        (void)samples;
        (void)frames;
    }
}

// Moves only from 1 preparing to 2 ready; a stopped, failed, scheduled or playing engine is left
// alone, and repeated calls are harmless.
bool tryPromoteToReady(Engine& engine) {
    int32_t preparing = 1;
    return engine.state.compare_exchange_strong(preparing, 2);
}

// The socket is only shut down here; the descriptor is closed by whoever joins the thread.
// finished is set last, so a reaper that sees it has nothing left to wait for but the thread's
// exit.
void releasePeer(Engine& engine, Peer& peer, bool served) {
    shutdownSocket(peer.socket);
    if (served) {
        engine.servingPeers.fetch_sub(1);
    }
    peer.finished.store(true);
}

// Reaps finished entries in place, keeping the order of the rest. Caller holds peerLock.
void reapFinishedPeers(std::vector<std::shared_ptr<Peer>>& peers) {
    // Joining here is short: a finished peer has already run releasePeer, its last step.
    std::vector<std::shared_ptr<Peer>> kept;
    kept.reserve(peers.size());
    for (auto& peer : peers) {
        if (peer->finished.load()) {
            if (peer->thread.joinable()) {
                peer->thread.join();
            }
            closeSocket(peer->socket);
        } else {
            kept.push_back(std::move(peer));
        }
    }
    peers = std::move(kept);
}

} // namespace

// Layout: magic at 0, version 1 at 4, session hash at 8, task hash at 16, filling kHelloBytes
// (24).
void encodeHello(unsigned char* out, uint64_t sessionHash, uint64_t taskHash) {
    std::memcpy(out, kMagic, 4);
    putU32(out + 4, 1);
    putU64(out + 8, sessionHash);
    putU64(out + 16, taskHash);
}

bool isHelloFor(const unsigned char* hello, uint64_t sessionHash, uint64_t taskHash) {
    return std::memcmp(hello, kMagic, 4) == 0 && getU32(hello + 4) == 1 &&
           getU64(hello + 8) == sessionHash && getU64(hello + 16) == taskHash;
}

// Layout: track length in frames at 0, rate 48000 at 8, channel count 2 at 12, filling
// kHelloReplyBytes (16).
void encodeHelloReply(unsigned char* out, uint64_t totalFrames) {
    putU64(out, totalFrames);
    putU32(out + 8, 48000);
    putU32(out + 12, 2);
}

uint64_t readHelloReply(const unsigned char* reply) {
    const uint64_t totalFrames = getU64(reply);
    if (getU32(reply + 8) != 48000 || getU32(reply + 12) != 2 || totalFrames < 1 ||
        totalFrames > kMaxTrackFrames) {
        return 0;
    }
    return totalFrames;
}

// Layout: first frame at 0, frame count at 8; the master's chunk header reuses this 12-byte form.
void encodePull(unsigned char* out, uint64_t startFrame, uint32_t frameCount) {
    putU64(out, startFrame);
    putU32(out + 8, frameCount);
}

bool openTransportPorts(Engine& engine, int32_t port) {
    engine.listenSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    engine.clockSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (engine.listenSocket < 0 || engine.clockSocket < 0) {
        setError(engine, kErrorCreatePorts);
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // A number outside 0..65535 would wrap to some other port: refuse it as unbindable.
    if (port < 0 || port > 65535) {
        setError(engine, kErrorAudioPortTaken);
        return false;
    }
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(engine.listenSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(engine.listenSocket, kListenBacklog) != 0) {
        setError(engine, kErrorAudioPortTaken);
        return false;
    }
    // When port is 0 the system picks a number; reading it back lets the UDP clock socket bind
    // that same number and audioPort report it.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (getsockname(engine.listenSocket, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        setError(engine, kErrorAudioPortTaken);
        return false;
    }
    engine.audioPort.store(ntohs(bound.sin_port));
    address.sin_port = bound.sin_port;
    if (bind(engine.clockSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        setError(engine, kErrorClockPortTaken);
        return false;
    }
    // Bounds each blocking receive of clockServerLoop to 300 ms, so it gets back to its stop
    // check.
    setSocketTimeouts(engine.clockSocket, 300);
    try {
        engine.acceptThread = std::thread(audioAcceptLoop, std::ref(engine));
        engine.clockThread = std::thread(clockServerLoop, std::ref(engine));
    } catch (const std::system_error&) {
        setError(engine, kErrorCreatePorts);
        return false;
    }
    return true;
}

// The 200 ms wait keeps the stop flag in view; stop is checked again after the wait and after
// accept, so no peer thread starts once stop is requested. Retry covers passing accept errors,
// while Failed ends the loop.
void audioAcceptLoop(Engine& engine) {
    while (!engine.stopRequested.load()) {
        if (waitReadable(engine.listenSocket, 200) != WaitResult::Ready) {
            continue;
        }
        if (engine.stopRequested.load()) {
            return;
        }
        int accepted = -1;
        const AcceptResult result = acceptConnection(engine.listenSocket, accepted);
        if (result == AcceptResult::Retry) {
            continue;
        }
        if (result == AcceptResult::Failed) {
            return;
        }
        if (engine.stopRequested.load()) {
            closeSocket(accepted);
            return;
        }
        {
            // Finished peers are reaped before counting so they free their slots. kMaxPeerEntries
            // (10) caps connections held, including those still in their hello, while
            // kMaxServedPeers (5) caps those actually streaming.
            std::lock_guard<std::mutex> lock(engine.peerLock);
            reapFinishedPeers(engine.peers);
            if (engine.peers.size() < kMaxPeerEntries) {
                auto peer = std::make_shared<Peer>();
                peer->socket = accepted;
                try {
                    // std::thread keeps its own copy of the shared_ptr, so the Peer outlives its
                    // removal from the vector while servePeer still runs.
                    peer->thread = std::thread(servePeer, std::ref(engine), peer);
                    engine.peers.push_back(std::move(peer));
                } catch (const std::system_error&) {
                    closeSocket(peer->socket);
                }
            } else {
                closeSocket(accepted);
            }
        }
    }
}

// Each step returns from the lambda on failure, so decoder.close and releasePeer run once on every
// exit path.
void servePeer(Engine& engine, const std::shared_ptr<Peer>& peerHandle) {
    Peer& peer = *peerHandle;
    bool served = false;
    AudioDecoder decoder;
    std::vector<unsigned char> response;
    [&] {
        if (!setNoDelay(peer.socket)) {
            return;
        }
        setSocketTimeouts(peer.socket, kPeerTimeoutMs);
        unsigned char hello[kHelloBytes];
        if (!receiveExactly(peer.socket, hello, sizeof hello, engine.stopRequested,
                            kPeerTimeoutMs) ||
            !isHelloFor(hello, engine.sessionHash, engine.taskHash)) {
            return;
        }
        // Incrementing first and undoing when over the limit keeps two simultaneous peers from
        // both slipping in. Example: with 5 serving, a sixth sees 5 >= 5 and leaves; served stays
        // false, so releasePeer does not decrement for it.
        if (engine.servingPeers.fetch_add(1) >= kMaxServedPeers) {
            engine.servingPeers.fetch_sub(1);
            return;
        }
        served = true;
        // Each peer opens its own decoder in PCM mode on the playback copy, so members read
        // independently.
        if (!openDecoder(decoder, engine.playbackCopyPath.c_str(), true)) {
            return;
        }
        const uint64_t totalFrames = engine.totalFrames.load();
        unsigned char reply[kHelloReplyBytes];
        encodeHelloReply(reply, totalFrames);
        if (!sendAll(peer.socket, reply, sizeof reply) || engine.stopRequested.load()) {
            return;
        }
        response.resize(kPullHeaderBytes + kChunkBytes);
        // next is the only frame the member may ask for: the decoder reads forward only, so an
        // out-of-order, empty, oversized or past-the-end request closes the connection. startFrame
        // equal to totalFrames is accepted and reads nothing.
        uint64_t next = 0;
        for (;;) {
            unsigned char request[kPullRequestBytes];
            // The 45 s idle limit lets a member with a full ring wait a long time before its next
            // pull.
            if (!receiveExactly(peer.socket, request, sizeof request, engine.stopRequested,
                                kPeerIdleLimitMs)) {
                return;
            }
            const uint64_t startFrame = getU64(request);
            const uint32_t frameCount = getU32(request + 8);
            if (startFrame != next || frameCount < 1 || frameCount > kChunkFrames ||
                startFrame > totalFrames) {
                return;
            }
            const int64_t read = decoder.read(response.data() + kPullHeaderBytes, frameCount);
            if (read < 0 || read > static_cast<int64_t>(frameCount)) {
                return;
            }
            const auto frames = static_cast<uint32_t>(read);
            putU64(response.data(), next);
            putU32(response.data() + 8, frames);
            pcmToWireOrder(response.data() + kPullHeaderBytes, frames);
            if (!sendAll(peer.socket, response.data(),
                         kPullHeaderBytes + size_t{frames} * kBytesPerFrame)) {
                return;
            }
            // An empty chunk marks the end of decoded data; it is sent, then the connection ends.
            if (frames == 0) {
                return;
            }
            next += frames;
            if (engine.stopRequested.load()) {
                return;
            }
        }
    }();
    decoder.close();
    releasePeer(engine, peer, served);
}

// The connect is non-blocking and polled in 100 ms steps, so both the stop flag and the 3 s limit
// apply; the socket goes back to blocking for the hello.
bool connectToMaster(Engine& engine, const sockaddr_in& master) {
    engine.memberSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (engine.memberSocket < 0 || !setNoDelay(engine.memberSocket)) {
        setError(engine, kErrorSocketSetup);
        return false;
    }
    const int fd = engine.memberSocket;
    setSocketTimeouts(fd, kMemberTimeoutMs);
    setNonBlocking(fd, true);
    const int64_t connectStart = nowMicros();
    bool connected = false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&master), sizeof master) == 0) {
        connected = true;
    } else if (errno == EINPROGRESS || errno == EINTR) {
        while (!engine.stopRequested.load() && nowMicros() - connectStart < kConnectLimitMicros) {
            const WaitResult wait = waitWritable(fd, 100);
            if (wait == WaitResult::Timeout) {
                continue;
            }
            int error = 0;
            socklen_t length = sizeof error;
            // SO_ERROR holds the outcome of the pending connect; a failed wait or any error ends
            // the attempt.
            connected = wait == WaitResult::Ready &&
                        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            break;
        }
    }
    setNonBlocking(fd, false);
    if (!connected || engine.stopRequested.load()) {
        setError(engine, kErrorConnect);
        return false;
    }
    unsigned char hello[kHelloBytes];
    encodeHello(hello, engine.sessionHash, engine.taskHash);
    unsigned char reply[kHelloReplyBytes];
    uint64_t totalFrames = 0;
    // A failed send, failed receive or rejected reply all leave totalFrames at 0 and end as the
    // one hello error.
    if (sendAll(fd, hello, sizeof hello) && receiveAll(fd, reply, sizeof reply)) {
        totalFrames = readHelloReply(reply);
    }
    if (totalFrames == 0) {
        setError(engine, kErrorHello);
        return false;
    }
    engine.totalFrames.store(totalFrames);
    return true;
}

// State 6 is failed: a failure set elsewhere stops the pull too.
void receiveLoop(Engine& engine) {
    const int fd = engine.memberSocket;
    const uint64_t totalFrames = engine.totalFrames.load();
    std::vector<unsigned char> payload(kChunkBytes);
    uint64_t next = 0;
    for (;;) {
        if (engine.stopRequested.load() || engine.state.load() == 6) {
            return;
        }
        // A track shorter than the ring never fills it, so reaching the end also promotes to
        // ready.
        if (next >= totalFrames) {
            engine.inputComplete.store(true);
            tryPromoteToReady(engine);
            return;
        }
        // decodedFrames minus playedFrames is the ring's unplayed fill; this waits until a whole
        // chunk fits again.
        while (!engine.stopRequested.load() && engine.state.load() != 6 &&
               engine.decodedFrames.load() - engine.playedFrames.load() >= kRingNoRoomFrames) {
            // A ring without room for another whole chunk is as full as it gets: after a short
            // chunk it may never reach 240000 frames, and waiting for that would never end.
            tryPromoteToReady(engine);
            sleepMillis(3);
        }
        if (engine.stopRequested.load() || engine.state.load() == 6) {
            return;
        }
        // The last pull asks only for what remains, e.g. 1000 frames left with a larger chunk size
        // asks for 1000.
        const auto wanted =
            static_cast<uint32_t>(std::min<uint64_t>(kChunkFrames, totalFrames - next));
        unsigned char request[kPullRequestBytes];
        encodePull(request, next, wanted);
        if (!sendAll(fd, request, sizeof request)) {
            setError(engine, kErrorConnectionLost);
            return;
        }
        unsigned char header[kPullHeaderBytes];
        if (!receiveAll(fd, header, sizeof header)) {
            setError(engine, kErrorConnectionLost);
            return;
        }
        const uint64_t startFrame = getU64(header);
        const uint32_t frames = getU32(header + 8);
        // The master must echo the requested start; a count may be shorter than asked but never
        // zero or past the track's end.
        if (startFrame != next || frames < 1 || frames > kChunkFrames ||
            frames > totalFrames - next) {
            setError(engine, kErrorDataInvalid);
            return;
        }
        next += frames;
        if (!receiveAll(fd, payload.data(), size_t{frames} * kBytesPerFrame)) {
            setError(engine, kErrorDataInvalid);
            return;
        }
        // Back to host order before the samples reach the ring.
        pcmToWireOrder(payload.data(), frames);
        // A false return from pushToRing ends the loop without setting an error here.
        if (!pushToRing(engine, reinterpret_cast<const int16_t*>(payload.data()), frames)) {
            return;
        }
    }
}

// Shutdown wakes calls blocked in accept, receive or send on other threads while the descriptors
// stay allocated, so their numbers cannot be reused under those threads.
void shutdownSessionSockets(Engine& engine) {
    shutdownSocket(engine.listenSocket);
    shutdownSocket(engine.clockSocket);
    shutdownSocket(engine.memberSocket);
}

// Sockets are shut while holding peerLock, then the list is moved out so the joins run without
// blocking the accept loop on the lock.
void releasePeers(Engine& engine) {
    std::vector<std::shared_ptr<Peer>> peers;
    {
        std::lock_guard<std::mutex> lock(engine.peerLock);
        for (const auto& peer : engine.peers) {
            shutdownSocket(peer->socket);
        }
        peers.swap(engine.peers);
    }
    for (const auto& peer : peers) {
        if (peer->thread.joinable()) {
            peer->thread.join();
        }
        closeSocket(peer->socket);
    }
}

void closeSessionSockets(Engine& engine) {
    closeSocket(engine.listenSocket);
    closeSocket(engine.clockSocket);
    closeSocket(engine.memberSocket);
}

} // namespace quorel::engine
