#pragma once

// Audio transport over TCP: the master serves the playback copy to each member with a pull
// protocol; the member pulls it chunk by chunk into its ring.

#include "engine.h"

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quorel::engine {

inline constexpr size_t kHelloBytes = 24;
inline constexpr size_t kHelloReplyBytes = 16;
inline constexpr size_t kPullRequestBytes = 12;
inline constexpr size_t kPullHeaderBytes = 12;
inline constexpr size_t kBytesPerFrame = 4;
inline constexpr uint64_t kMaxTrackFrames = (uint64_t{1} << 36) - 1;
inline constexpr int kListenBacklog = 5;
inline constexpr size_t kMaxPeerEntries = 10;
inline constexpr int32_t kMaxServedPeers = 5;
inline constexpr int kPeerTimeoutMs = 3000;
inline constexpr int64_t kPeerIdleLimitMs = 45000;
inline constexpr int kMemberTimeoutMs = 3000;
inline constexpr int64_t kConnectLimitMicros = 3000000;
// A ring holding this many unplayed frames has no room for another whole chunk.
inline constexpr uint64_t kRingNoRoomFrames = kRingFrames - kChunkFrames + 1;

// Wire forms (big-endian headers).
void encodeHello(unsigned char* out, uint64_t sessionHash, uint64_t taskHash);
bool isHelloFor(const unsigned char* hello, uint64_t sessionHash, uint64_t taskHash);
void encodeHelloReply(unsigned char* out, uint64_t totalFrames);
// The reply's track length when it states 48000 Hz, 2 channels and 1..2^36-1 frames; else 0.
uint64_t readHelloReply(const unsigned char* reply);
void encodePull(unsigned char* out, uint64_t startFrame, uint32_t frameCount);

// Master: TCP listener and UDP clock socket on one port number (0: the system picks), then the
// accept and clock threads. Stores the failure text and returns false on failure.
bool openTransportPorts(Engine& engine, int32_t port);
// The master's acceptThread.
void audioAcceptLoop(Engine& engine);
// One member connection: hello check, then chunks until the track ends or the member goes.
void servePeer(Engine& engine, const std::shared_ptr<Peer>& peer);

// Member: connects memberSocket to the master and exchanges the hello; on success totalFrames
// holds the reply's length. Stores the failure text and returns false on failure.
bool connectToMaster(Engine& engine, const sockaddr_in& master);
// The member's producerThread: pulls the track into the ring.
void receiveLoop(Engine& engine);

// Teardown steps that touch the transport: shut every session socket down so blocked calls
// return; shut down, join and close every peer; close the session sockets.
void shutdownSessionSockets(Engine& engine);
void releasePeers(Engine& engine);
void closeSessionSockets(Engine& engine);

} // namespace quorel::engine
