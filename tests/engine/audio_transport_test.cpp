// Audio transport over TCP on loopback: the master's ports, hello and pull checks and limits,
// the member's reply and response checks, and whole tracks pulled into the ring.
#include "audio_transport.h"
#include "byte_order.h"
#include "clock_sync.h"
#include "socket_util.h"
#include "test_support.h"
#include "transport_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace quorel::engine {
namespace {

using testing::BoundSocket;
using testing::EnginePtr;
using testing::errorTextOf;
using testing::loopback;
using testing::sessionEngine;
using testing::waitUntil;

constexpr uint64_t kTrackFrames = 10000;

// Opens a TCP connection to the loopback port and returns its descriptor, which the caller then
// owns and must close. When connect fails the socket is closed here and -1 is returned.
int connectTo(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The stop flag passed to receiveExactly is a local that nothing ever sets, so from the caller's
// side the wait is bounded only by limitMs. The result is true only when all n bytes arrived.
bool receiveWithin(int fd, void* data, size_t n, int64_t limitMs) {
    std::atomic<bool> never{false};
    return receiveExactly(fd, data, n, never, limitMs);
}

// True when the peer closes the connection without sending a byte.
bool closedWithoutReply(int fd, int64_t limitMs = 5000) {
    // Nothing readable within the limit counts as not closed. A peer that stays silent but keeps
    // the connection open therefore fails the check instead of passing it.
    if (waitReadable(fd, static_cast<int>(limitMs)) != WaitResult::Ready) {
        return false;
    }
    unsigned char byte = 0;
    // Reading one byte separates the cases. 0 is an orderly close and ECONNRESET is a reset;
    // either means the peer ended the connection without sending anything. If a byte actually
    // arrives, a reply was sent, so the result is false.
    const ssize_t result = recv(fd, &byte, 1, 0);
    return result == 0 || (result < 0 && errno == ECONNRESET);
}

// Builds the hello the member would send, then overwrites the 32-bit version at offset 4 so a test
// can offer a version other than 1. The rest of the layout matches what expectHello checks: magic
// in the first 4 bytes, session at 8, task at 16.
std::vector<unsigned char> hello(uint64_t session, uint64_t task, uint32_t version = 1) {
    std::vector<unsigned char> bytes(kHelloBytes);
    encodeHello(bytes.data(), session, task);
    putU32(bytes.data() + 4, version);
    return bytes;
}

// A master engine serving a 10000-frame WAV track on a port the system picks.
class ServingMaster {
public:
    // The engine starts in the ready state under session "room" and task "track". A 48000 Hz
    // stereo tone of kTrackFrames frames is written to the temp dir as 16-bit WAV and set as the
    // playback copy, with totalFrames to match. Both are in place before the ports open. Port 0
    // lets the system choose; ok records whether opening succeeded, and port is read back from
    // audioPort.
    ServingMaster() : engine(sessionEngine("room", "track", kStateReady)) {
        samples = quorel::test::sineTone(48000, 2, kTrackFrames, 997.0);
        const std::string path = dir.file("track.wav");
        quorel::test::writeWav16(path, 48000, 2, samples);
        engine->playbackCopyPath = path;
        engine->totalFrames.store(kTrackFrames);
        ok = openTransportPorts(*engine, 0);
        port = static_cast<uint16_t>(engine->audioPort.load());
    }

    // A connection that has sent a valid hello and read the reply.
    int servedConnection() {
        // Sends a hello with the fnv1a64 of the same session and task names the engine was built
        // with. The reply's contents are not checked here, only that kHelloReplyBytes arrive
        // within 3 s. Any failed step returns -1, closing fd if it had been opened.
        const int fd = connectTo(port);
        const auto bytes = hello(fnv1a64("room"), fnv1a64("track"));
        unsigned char reply[kHelloReplyBytes];
        if (fd < 0 || !sendAll(fd, bytes.data(), bytes.size()) ||
            !receiveWithin(fd, reply, sizeof reply, 3000)) {
            if (fd >= 0) {
                close(fd);
            }
            return -1;
        }
        return fd;
    }

    // Members are destroyed in reverse order of declaration, so dir, declared before engine,
    // outlives the engine that reads the track file inside it.
    quorel::test::TempDir dir;
    quorel::test::Samples samples;
    EnginePtr engine;
    bool ok = false;
    uint16_t port = 0;
};

// One pull response as this file reads it: the start frame and frame count from the header, then
// frameCount * 2 interleaved samples for the two channels.
struct Chunk {
    uint64_t startFrame = 0;
    uint32_t frameCount = 0;
    std::vector<int16_t> samples;
};

// Sends one pull request and reads its response. The header holds a u64 start at 0 and a u32 count
// at 8, followed by count * 2 int16 samples. For example, a count of 400 gives 800 samples, or
// 1600 bytes. A count above kChunkFrames is refused before the buffer is sized or any payload is
// read. A count of 0 is a complete response with no payload; it is how the end of the track comes
// back.
bool pull(int fd, uint64_t startFrame, uint32_t frames, Chunk& chunk) {
    unsigned char request[kPullRequestBytes];
    encodePull(request, startFrame, frames);
    unsigned char header[kPullHeaderBytes];
    if (!sendAll(fd, request, sizeof request) || !receiveWithin(fd, header, sizeof header, 3000)) {
        return false;
    }
    chunk.startFrame = getU64(header);
    chunk.frameCount = getU32(header + 8);
    if (chunk.frameCount > kChunkFrames) {
        return false;
    }
    chunk.samples.resize(size_t{chunk.frameCount} * 2);
    return chunk.frameCount == 0 ||
           receiveWithin(fd, chunk.samples.data(), chunk.samples.size() * 2, 3000);
}

// With port 0, the TCP listener and the UDP clock socket must both end up bound to the single
// number reported in audioPort. Each side is proven live on it: the TCP side by a served hello,
// the UDP side by an initial clock calibration from a member engine.
TEST(TransportPorts, PortZeroGivesOneSystemChosenNumberForTcpAndUdp) {
    ServingMaster master;
    ASSERT_TRUE(master.ok) << errorTextOf(*master.engine);
    EXPECT_GT(master.port, 0);
    EXPECT_EQ(testing::boundPort(master.engine->listenSocket), master.port);
    EXPECT_EQ(testing::boundPort(master.engine->clockSocket), master.port);
    EXPECT_EQ(master.engine->state.load(), kStateReady);

    const int fd = master.servedConnection();
    EXPECT_GE(fd, 0) << "TCP side answers on the reported port";
    close(fd);
    EnginePtr member = sessionEngine("room", "track");
    EXPECT_TRUE(calibrateClock(*member, loopback(master.port), ClockSyncMode::Initial))
        << "UDP clock side answers on the same number";
}

// For each side, a socket of that type first takes a port, and openTransportPorts is then asked
// for that exact number. It must return false, move the engine to the failed state and give the
// error text of the side that collided. The TCP blocker also listens, so the port is held by a
// real listener.
TEST(TransportPorts, AnOccupiedPortIsNamedBySide) {
    struct Case {
        const char* name;
        int takenType;
        const char* text;
    };
    for (const Case c : {Case{"UDP side taken", SOCK_DGRAM, "校时端口被占用"},
                         Case{"TCP side taken", SOCK_STREAM, "音频端口被占用"}}) {
        // Bind the wildcard address, as the engine does, so that the two really collide.
        const int taken = socket(AF_INET, c.takenType | SOCK_CLOEXEC, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        if (c.takenType == SOCK_STREAM) {
            ASSERT_EQ(listen(taken, 1), 0);
        }
        const uint16_t port = testing::boundPort(taken);
        EnginePtr engine = sessionEngine();
        EXPECT_FALSE(openTransportPorts(*engine, port)) << c.name;
        EXPECT_EQ(errorTextOf(*engine), c.text) << c.name;
        EXPECT_EQ(engine->state.load(), kStateFailed) << c.name;
        close(taken);
    }
}

// Each case uses its own connection. Only the hello with the right magic, version 1, and matching
// session and task hashes gets a reply. That reply must carry 10000 frames, 48000 Hz and 2
// channels at offsets 0, 8 and 12. Every other hello must see the connection closed with no byte
// sent.
TEST(ServePeer, OnlyAHelloOfThisSessionTaskAndVersionGetsAReply) {
    ServingMaster master;
    ASSERT_TRUE(master.ok);
    const uint64_t session = fnv1a64("room");
    const uint64_t task = fnv1a64("track");
    // Only the first magic byte changes; version, session and task stay valid, so the magic check
    // alone decides this case.
    auto badMagic = hello(session, task);
    badMagic[0] = 'X';
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        bool answered;
    };
    const std::vector<Case> cases = {
        {"right hello", hello(session, task), true},
        {"version 2", hello(session, task, 2), false},
        {"other task", hello(session, task + 1), false},
        {"other session", hello(session + 1, task), false},
        {"bad magic", badMagic, false},
    };
    for (const auto& c : cases) {
        const int fd = connectTo(master.port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, c.bytes.data(), c.bytes.size()));
        if (c.answered) {
            unsigned char reply[kHelloReplyBytes];
            ASSERT_TRUE(receiveWithin(fd, reply, sizeof reply, 3000)) << c.name;
            EXPECT_EQ(getU64(reply), kTrackFrames);
            EXPECT_EQ(getU32(reply + 8), 48000u);
            EXPECT_EQ(getU32(reply + 12), 2u);
        } else {
            EXPECT_TRUE(closedWithoutReply(fd)) << c.name;
        }
        close(fd);
    }
}

// A connection that never sends a hello must be closed by the master without a reply. The wait
// here is 6 s instead of the default 5 s, so the master's own idle limit has to fall within it.
TEST(ServePeer, AMemberThatSendsNothingIsDropped) {
    ServingMaster master;
    ASSERT_TRUE(master.ok);
    const int fd = connectTo(master.port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closedWithoutReply(fd, 6000));
    close(fd);
}

// On one connection, pulls must start at frame 0 and follow each other with no gap or overlap,
// each asking for 1 to kChunkFrames frames. Any other request closes the connection with no
// response. For example, after frames 0..99, a pull at 101 leaves a one-frame gap; after 0..4799,
// asking for 0 again seeks back.
TEST(ServePeer, PullsMustBeConsecutiveAndOneToOneChunk) {
    ServingMaster master;
    ASSERT_TRUE(master.ok);
    struct Request {
        uint64_t start;
        uint32_t frames;
    };
    struct Case {
        const char* name;
        std::vector<Request> answered;
        Request refused;
    };
    const std::vector<Case> cases = {
        {"no seeking back", {{0, 4800}}, {0, 4800}},
        {"no skipping ahead", {}, {4800, 100}},
        {"zero frames", {}, {0, 0}},
        {"more than a chunk", {}, {0, 4801}},
        {"gap after a chunk", {{0, 100}}, {101, 100}},
    };
    for (const auto& c : cases) {
        const int fd = master.servedConnection();
        ASSERT_GE(fd, 0) << c.name;
        for (const auto& r : c.answered) {
            Chunk chunk;
            ASSERT_TRUE(pull(fd, r.start, r.frames, chunk)) << c.name;
            EXPECT_EQ(chunk.frameCount, r.frames) << c.name;
        }
        unsigned char request[kPullRequestBytes];
        encodePull(request, c.refused.start, c.refused.frames);
        ASSERT_TRUE(sendAll(fd, request, sizeof request));
        EXPECT_TRUE(closedWithoutReply(fd)) << c.name;
        close(fd);
    }
}

// Three pulls of 4800 frames from the running position start at 0, 4800 and 9600. Only 400 frames
// remain at 9600, so the third response is short. Joined in order, the samples must equal the WAV
// that was written. A fourth pull at 10000 gets a header echoing 10000 with a count of 0.
TEST(ServePeer, ATrackOf10000FramesComesAs4800And4800And400ThenNothing) {
    ServingMaster master;
    ASSERT_TRUE(master.ok);
    const int fd = master.servedConnection();
    ASSERT_GE(fd, 0);
    std::vector<int16_t> received;
    uint64_t next = 0;
    std::vector<uint32_t> counts;
    for (int i = 0; i < 3; ++i) {
        Chunk chunk;
        ASSERT_TRUE(pull(fd, next, 4800, chunk));
        EXPECT_EQ(chunk.startFrame, next);
        counts.push_back(chunk.frameCount);
        received.insert(received.end(), chunk.samples.begin(), chunk.samples.end());
        // Advancing by the count received rather than the count asked keeps the next pull
        // consecutive after a short chunk: 9600 + 400 = 10000, not 14400.
        next += chunk.frameCount;
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{4800, 4800, 400}));
    EXPECT_EQ(received, master.samples);
    Chunk past;
    ASSERT_TRUE(pull(fd, next, 4800, past));
    EXPECT_EQ(past.startFrame, kTrackFrames);
    EXPECT_EQ(past.frameCount, 0u);
    EXPECT_TRUE(closedWithoutReply(fd)); // the connection ends after the empty response
    close(fd);
}

// At most five members are served at once: with five served, a sixth valid hello is closed
// unanswered. When one connection closes, the test waits for servingPeers to reach 4 before
// connecting again. The late member is then served, and its first pull returns a full 4800-frame
// chunk.
TEST(ServePeer, TheSixthMemberServedAtOnceIsRefusedUntilOneOfFiveEnds) {
    ServingMaster master;
    ASSERT_TRUE(master.ok);
    std::vector<int> served;
    for (int i = 0; i < 5; ++i) {
        const int fd = master.servedConnection();
        ASSERT_GE(fd, 0) << "member " << i + 1;
        served.push_back(fd);
    }
    EXPECT_EQ(master.engine->servingPeers.load(), 5);
    const int sixth = connectTo(master.port);
    const auto bytes = hello(fnv1a64("room"), fnv1a64("track"));
    ASSERT_TRUE(sendAll(sixth, bytes.data(), bytes.size()));
    EXPECT_TRUE(closedWithoutReply(sixth));
    close(sixth);

    close(served.back());
    served.pop_back();
    ASSERT_TRUE(waitUntil([&] { return master.engine->servingPeers.load() == 4; }, 3000));
    const int late = master.servedConnection();
    EXPECT_GE(late, 0);
    Chunk chunk;
    EXPECT_TRUE(pull(late, 0, 4800, chunk));
    EXPECT_EQ(chunk.frameCount, 4800u);
    close(late);
    for (const int fd : served) {
        close(fd);
    }
}

// A stand-in master for the member side: accepts one connection and runs a script on it.
class FakeAudioMaster {
public:
    // Puts the bound TCP socket into listening with a backlog of 1. A thread waits up to 10 s for
    // one connection, runs the script on it and closes it; with no connection in time, the thread
    // just returns. The destructor joins the thread, so a script that blocks on reads needs the
    // member to close or shut down its side.
    explicit FakeAudioMaster(std::function<void(int)> script) : script_(std::move(script)) {
        listen(listener_.fd(), 1);
        thread_ = std::thread([this] {
            if (waitReadable(listener_.fd(), 10000) != WaitResult::Ready) {
                return;
            }
            const int fd = accept(listener_.fd(), nullptr, nullptr);
            if (fd < 0) {
                return;
            }
            script_(fd);
            close(fd);
        });
    }
    ~FakeAudioMaster() { thread_.join(); }
    uint16_t port() const { return listener_.port(); }

private:
    // Members are initialised in declaration order, so listener_ and script_ exist before the
    // constructor body starts the thread that uses them.
    BoundSocket listener_{SOCK_STREAM};
    std::function<void(int)> script_;
    std::thread thread_;
};

// Reads the member's hello and checks its form; false when it is not a proper hello.
bool expectHello(int fd, uint64_t session, uint64_t task) {
    // Checks the full layout the member must send: the four magic bytes, version 1 as u32 at
    // offset 4, the session at 8 and the task at 16. A short read within 3 s also counts as not a
    // proper hello.
    unsigned char bytes[kHelloBytes];
    if (!receiveWithin(fd, bytes, sizeof bytes, 3000)) {
        return false;
    }
    return std::memcmp(bytes, "QRP1", 4) == 0 && getU32(bytes + 4) == 1 &&
           getU64(bytes + 8) == session && getU64(bytes + 16) == task;
}

// The reply carries a u64 total frame count at offset 0, a u32 rate at 8 and a u32 channel count
// at 12. The defaults describe 48000 Hz stereo. The send result is ignored; a failed send shows up
// at the member as a missing reply.
void sendReply(int fd, uint64_t totalFrames, uint32_t rate = 48000, uint32_t channels = 2) {
    unsigned char reply[kHelloReplyBytes];
    putU64(reply, totalFrames);
    putU32(reply + 8, rate);
    putU32(reply + 12, channels);
    sendAll(fd, reply, sizeof reply);
}

// Sample k of the pattern a fake master serves.
int16_t patternSample(uint64_t k) {
    // The value depends only on the absolute sample index k = frame * 2 + channel, so any ring
    // position can be checked on its own. The unsigned subtraction can wrap, but the cast keeps
    // the low 16 bits. For example, k = 0 gives -32768, and k = 1 gives 7919 - 32768 = -24849.
    return static_cast<int16_t>((k * 7919) % 65536 - 32768);
}

// Sends the header followed by frames * 2 pattern samples, taken from sample index startFrame * 2
// on. Each sample is written as two bytes, low byte first. When the header's start is honest, the
// member's ring index k should therefore end up holding patternSample(k).
void sendChunk(int fd, uint64_t startFrame, uint32_t frames) {
    std::vector<unsigned char> bytes(kPullHeaderBytes + size_t{frames} * 4);
    putU64(bytes.data(), startFrame);
    putU32(bytes.data() + 8, frames);
    for (uint64_t i = 0; i < uint64_t{frames} * 2; ++i) {
        const auto value = static_cast<uint16_t>(patternSample(startFrame * 2 + i));
        bytes[kPullHeaderBytes + 2 * i] = static_cast<unsigned char>(value & 0xff);
        bytes[kPullHeaderBytes + 2 * i + 1] = static_cast<unsigned char>(value >> 8);
    }
    sendAll(fd, bytes.data(), bytes.size());
}

// Returns false when no full request arrives within 5 s, or when the connection ends. That is how
// the fake masters' serving loops stop.
bool readPull(int fd, uint64_t& start, uint32_t& frames) {
    unsigned char request[kPullRequestBytes];
    if (!receiveWithin(fd, request, sizeof request, 5000)) {
        return false;
    }
    start = getU64(request);
    frames = getU32(request + 8);
    return true;
}

// Member engines use the same session and task names as ServingMaster, so their hellos match a
// real master's.
EnginePtr memberEngine() {
    return sessionEngine("room", "track", kStatePreparing);
}

// Each case's fake master checks the member's hello and answers with the case's frames, rate and
// channels. Only 48000 Hz stereo with 1 to 2^36 - 1 frames is accepted. Acceptance leaves the
// member preparing with totalFrames set. Refusal sets the failed state and error text and leaves
// totalFrames at 0. helloOk is checked in both outcomes.
TEST(MemberConnection, TheHelloReplyMustDescribeACanonicalTrack) {
    struct Case {
        const char* name;
        uint64_t frames;
        uint32_t rate;
        uint32_t channels;
        bool accepted;
    };
    // 2^36 = 68719476736 frames. limit - 1 is the longest track accepted, and limit itself is
    // refused.
    const uint64_t limit = uint64_t{1} << 36;
    const Case cases[] = {
        {"canonical", 10000, 48000, 2, true}, {"longest track", limit - 1, 48000, 2, true},
        {"44100 Hz", 10000, 44100, 2, false}, {"one channel", 10000, 48000, 1, false},
        {"no frames", 0, 48000, 2, false},    {"2^36 frames", limit, 48000, 2, false},
    };
    for (const auto& c : cases) {
        std::atomic<bool> helloOk{false};
        FakeAudioMaster master([&](int fd) {
            helloOk.store(expectHello(fd, fnv1a64("room"), fnv1a64("track")));
            sendReply(fd, c.frames, c.rate, c.channels);
        });
        EnginePtr member = memberEngine();
        EXPECT_EQ(connectToMaster(*member, loopback(master.port())), c.accepted) << c.name;
        EXPECT_EQ(errorTextOf(*member), c.accepted ? "" : "主控音频任务无效") << c.name;
        EXPECT_EQ(member->totalFrames.load(), c.accepted ? c.frames : 0) << c.name;
        EXPECT_EQ(member->state.load(), c.accepted ? kStatePreparing : kStateFailed) << c.name;
        member.reset();
        EXPECT_TRUE(helloOk.load()) << c.name;
    }
}

// A master that accepts the connection and closes at once gives the same error text as an invalid
// reply. A port with nothing listening gives the connect error and the failed state. That port
// comes from a probe socket released when its block ends, so the number was bound a moment before.
TEST(MemberConnection, AMasterThatClosesWithoutAReplyOrIsNotThere) {
    {
        FakeAudioMaster master([](int) {});
        EnginePtr member = memberEngine();
        EXPECT_FALSE(connectToMaster(*member, loopback(master.port())));
        EXPECT_EQ(errorTextOf(*member), "主控音频任务无效");
    }
    uint16_t closedPort = 0;
    {
        BoundSocket probe(SOCK_STREAM);
        closedPort = probe.port();
    }
    EnginePtr member = memberEngine();
    EXPECT_FALSE(connectToMaster(*member, loopback(closedPort)));
    EXPECT_EQ(errorTextOf(*member), "无法连接主控音频端口");
    EXPECT_EQ(member->state.load(), kStateFailed);
}

// The fake master answers every pull with pattern data and records each request. Once
// inputComplete is set, the state must be ready, decodedFrames must be 10000, and all 20000 ring
// samples must match the pattern. The exact request list shows the last pull asks only for the 400
// frames that remain, and no pull is made at frame 10000.
TEST(MemberReceive, ATrackOf10000FramesIsPulledAs4800And4800And400) {
    std::vector<std::pair<uint64_t, uint32_t>> requests;
    FakeAudioMaster master([&](int fd) {
        if (!expectHello(fd, fnv1a64("room"), fnv1a64("track"))) {
            return;
        }
        sendReply(fd, kTrackFrames);
        uint64_t start = 0;
        uint32_t frames = 0;
        while (readPull(fd, start, frames)) {
            requests.emplace_back(start, frames);
            sendChunk(fd, start, frames);
        }
    });
    EnginePtr member = memberEngine();
    ASSERT_TRUE(connectToMaster(*member, loopback(master.port())));
    member->producerThread = std::thread(receiveLoop, std::ref(*member));
    ASSERT_TRUE(waitUntil([&] { return member->inputComplete.load(); }, 5000));
    member->producerThread.join();
    EXPECT_EQ(member->state.load(), kStateReady);
    EXPECT_EQ(member->decodedFrames.load(), kTrackFrames);
    EXPECT_EQ(errorTextOf(*member), "");
    for (uint64_t k = 0; k < kTrackFrames * 2; ++k) {
        ASSERT_EQ(member->ring[k], patternSample(k)) << "sample " << k;
    }
    shutdownSocket(member->memberSocket); // lets the stand-in's read end
    member.reset();
    const std::vector<std::pair<uint64_t, uint32_t>> expected = {
        {0, 4800}, {4800, 4800}, {9600, 400}};
    EXPECT_EQ(requests, expected);
}

// Each case answers the first pull with one bad response. The member must end in the failed state
// with the case's text, with decodedFrames at 0 and inputComplete unset. Closing before any header
// gives the connection-interrupted text. Bad headers and a payload cut short after 100 bytes share
// the other text.
TEST(MemberReceive, EveryResponseHeaderIsCheckedBeforeItsPayloadIsRead) {
    struct Case {
        const char* name;
        uint64_t totalFrames;
        std::function<void(int, uint64_t, uint32_t)> answer;
        const char* text;
    };
    // Sends a header with no payload, so the member can only reject it on the header alone.
    auto header = [](int fd, uint64_t start, uint32_t frames) {
        unsigned char bytes[kPullHeaderBytes];
        putU64(bytes, start);
        putU32(bytes + 8, frames);
        sendAll(fd, bytes, sizeof bytes);
    };
    const std::vector<Case> cases = {
        {"other start frame", 10000,
         [&](int fd, uint64_t s, uint32_t n) { sendChunk(fd, s + 1, n); },
         "音频数据不完整或任务失效"},
        {"no frames", 10000, [&](int fd, uint64_t s, uint32_t) { header(fd, s, 0); },
         "音频数据不完整或任务失效"},
        {"more than a chunk", 10000, [&](int fd, uint64_t s, uint32_t) { header(fd, s, 4801); },
         "音频数据不完整或任务失效"},
        {"beyond the track", 1000, [&](int fd, uint64_t s, uint32_t) { header(fd, s, 1001); },
         "音频数据不完整或任务失效"},
        {"gone before the header", 10000, [](int, uint64_t, uint32_t) {}, "音频连接中断"},
        {"gone inside the payload", 10000,
         [&](int fd, uint64_t s, uint32_t n) {
             // Announces the requested count, but only 100 of its n * 4 payload bytes follow
             // before the script returns and the connection closes.
             header(fd, s, n);
             std::vector<unsigned char> part(100);
             sendAll(fd, part.data(), part.size());
         },
         "音频数据不完整或任务失效"},
    };
    for (const auto& c : cases) {
        FakeAudioMaster master([&](int fd) {
            if (!expectHello(fd, fnv1a64("room"), fnv1a64("track"))) {
                return;
            }
            sendReply(fd, c.totalFrames);
            uint64_t start = 0;
            uint32_t frames = 0;
            if (readPull(fd, start, frames)) {
                c.answer(fd, start, frames);
            }
        });
        EnginePtr member = memberEngine();
        ASSERT_TRUE(connectToMaster(*member, loopback(master.port()))) << c.name;
        member->producerThread = std::thread(receiveLoop, std::ref(*member));
        ASSERT_TRUE(waitUntil([&] { return member->state.load() == kStateFailed; }, 5000))
            << c.name;
        EXPECT_EQ(errorTextOf(*member), c.text) << c.name;
        EXPECT_EQ(member->decodedFrames.load(), 0u) << c.name;
        EXPECT_FALSE(member->inputComplete.load()) << c.name;
    }
}

TEST(MemberReceive, AShortChunkMidStreamStillLetsTheRingCountAsFull) {
    // After one short chunk the ring can never hold exactly 240000 frames: with room for less than
    // a whole chunk it must count as full, or the member would never become ready.
    constexpr uint64_t kLongTrack = 300000;
    // Tells the fake master's loop to stop. It is only seen between pulls, after a pull arrives or
    // a read times out.
    std::atomic<bool> done{false};
    FakeAudioMaster master([&](int fd) {
        if (!expectHello(fd, fnv1a64("room"), fnv1a64("track"))) {
            return;
        }
        sendReply(fd, kLongTrack);
        uint64_t start = 0;
        uint32_t frames = 0;
        bool first = true;
        while (!done.load() && readPull(fd, start, frames)) {
            // The first response carries 400 frames whatever was asked; every later pull gets
            // exactly what it asks for.
            sendChunk(fd, start, first ? 400 : frames);
            first = false;
        }
    });
    EnginePtr member = memberEngine();
    ASSERT_TRUE(connectToMaster(*member, loopback(master.port())));
    member->producerThread = std::thread(receiveLoop, std::ref(*member));
    EXPECT_TRUE(waitUntil([&] { return member->state.load() == kStateReady; }, 10000));
    // 400 + 49 * 4800 = 235600 frames. That leaves room for 240000 - 235600 = 4400 frames, less
    // than a whole chunk, so the ring must count as full at this point.
    EXPECT_EQ(member->decodedFrames.load(), 400 + 49 * 4800u);
    EXPECT_FALSE(member->inputComplete.load());
    done.store(true);
    member.reset(); // teardown ends the waiting receive loop
}

// End to end against a real ServingMaster: the reply sets totalFrames to 10000, receiveLoop pulls
// the whole track, and the member becomes ready. The ring's first 20000 samples must equal the
// WAV's. The master still counts the member's connection among servingPeers after the member's
// input is complete.
TEST(MemberReceive, AWholeTrackFromARealMasterLandsInTheRing) {
    ServingMaster master;
    ASSERT_TRUE(master.ok);
    EnginePtr member = memberEngine();
    ASSERT_TRUE(connectToMaster(*member, loopback(master.port)));
    EXPECT_EQ(member->totalFrames.load(), kTrackFrames);
    member->producerThread = std::thread(receiveLoop, std::ref(*member));
    ASSERT_TRUE(waitUntil([&] { return member->inputComplete.load(); }, 5000));
    EXPECT_EQ(member->state.load(), kStateReady);
    EXPECT_EQ(master.engine->servingPeers.load(), 1);
    const std::vector<int16_t> ring(member->ring.get(), member->ring.get() + kTrackFrames * 2);
    EXPECT_EQ(ring, master.samples);
}

} // namespace
} // namespace quorel::engine
