// Clock synchronisation over UDP on loopback: reply checks, exchange selection, the member's
// measurement and re-sync rules, the master's server and the watchdog's failure paths.
#include "byte_order.h"
#include "clock_sync.h"
#include "socket_util.h"
#include "transport_test_util.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace quorel::engine {
namespace {

using testing::BoundSocket;
using testing::EnginePtr;
using testing::errorTextOf;
using testing::loopback;
using testing::sessionEngine;

// The largest stamp a reply may carry, 2^61 - 1 microseconds. The reply test keeps it and refuses
// one more.
constexpr uint64_t kMaxStamp = (uint64_t{1} << 61) - 1;

// Fills the first bytes by encoding a request with session 1, task 2 and the given t1, then writes
// t2 at offset 32 and t3 at 40. The length is passed to readClockReply separately, so the same
// bytes can be offered under other lengths.
std::vector<unsigned char> replyFor(uint64_t t1, uint64_t t2, uint64_t t3) {
    std::vector<unsigned char> reply(kClockReplyBytes);
    encodeClockRequest(reply.data(), 1, 2, t1);
    putU64(reply.data() + 32, t2);
    putU64(reply.data() + 40, t3);
    return reply;
}

// readClockReply takes the bytes, the received length, the t1 the member sent and its receive time
// t4, here 3000. A reply is kept only at length 48 with the echoed t1 matching, t2 <= t3, a hold
// of t3 - t2 no more than 1000000 µs, and both stamps at most 2^61 - 1. Lengths 47, 49 and -1 are
// refused on otherwise valid bytes.
TEST(ClockReply, KeptOnlyWhenWellFormed) {
    struct Case {
        const char* name;
        ssize_t length;
        uint64_t echoedT1;
        uint64_t t2;
        uint64_t t3;
        bool kept;
    };
    const uint64_t t1 = 1000;
    const Case cases[] = {
        {"plain", 48, t1, 5000, 5100, true},
        {"short datagram", 47, t1, 5000, 5100, false},
        {"oversized datagram (real length)", 49, t1, 5000, 5100, false},
        {"failed receive", -1, t1, 5000, 5100, false},
        {"other exchange's t1", 48, t1 + 1, 5000, 5100, false},
        {"t3 below t2", 48, t1, 5000, 4999, false},
        {"hold of exactly 1 s", 48, t1, 5000, 1005000, true},
        {"hold above 1 s", 48, t1, 5000, 1005001, false},
        {"largest stamps", 48, t1, kMaxStamp, kMaxStamp, true},
        {"t2 beyond 2^61-1", 48, t1, kMaxStamp + 1, kMaxStamp + 1, false},
        {"t3 beyond 2^61-1", 48, t1, kMaxStamp - 10, kMaxStamp + 1, false},
    };
    for (const auto& c : cases) {
        const auto reply = replyFor(c.echoedT1, c.t2, c.t3);
        EXPECT_EQ(readClockReply(reply.data(), c.length, t1, 3000).has_value(), c.kept) << c.name;
    }
}

// Worked first case: rtt = (1300 - 1000) - (6100 - 6000) = 200, and offset = (5000 + 4800) / 2 =
// 4900. In the third case t4 equals t1 and the master holds for 0, so rtt is 0 and offset is (3 +
// 3) / 2 = 3.
TEST(ClockReply, RoundTripAndOffsetFollowTheFourStamps) {
    // rtt = (t4 - t1) - (t3 - t2); offset = ((t2 - t1) + (t3 - t4)) / 2, rounded toward zero.
    struct Case {
        uint64_t t1, t2, t3;
        int64_t t4, rtt, offset;
    };
    const Case cases[] = {
        {1000, 6000, 6100, 1300, 200, 4900},
        {10, 0, 0, 11, 1, -10}, // -21 / 2 rounds toward zero
        {100, 103, 103, 100, 0, 3},
    };
    for (const auto& c : cases) {
        const auto reply = replyFor(c.t1, c.t2, c.t3);
        const auto exchange = readClockReply(reply.data(), 48, c.t1, c.t4);
        ASSERT_TRUE(exchange);
        EXPECT_EQ(exchange->rttMicros, c.rtt);
        EXPECT_EQ(exchange->offsetMicros, c.offset);
    }
}

// best() is empty until an exchange is kept. A later offer replaces the kept one only when its
// round trip is strictly smaller. Of the two 300 µs offers, offset 2 stays; of the two 0 µs
// offers, offset 5 stays.
TEST(ClockExchangeSelection, SmallestRoundTripWinsAndTheFirstOfEqualOnesStays) {
    BestClockExchange best;
    EXPECT_FALSE(best.best());
    best.offer({-1, 111}); // a negative round trip is never kept
    EXPECT_FALSE(best.best());
    best.offer({500, 1});
    best.offer({300, 2});
    best.offer({300, 3});
    best.offer({900, 4});
    best.offer({0, 5});
    best.offer({0, 6});
    ASSERT_TRUE(best.best());
    EXPECT_EQ(best.best()->rttMicros, 0);
    EXPECT_EQ(best.best()->offsetMicros, 5);
}

// In initial mode a measurement is accepted when its round trip is at most 100000 µs. Acceptance
// stores its offset and rtt; refusal keeps the old 7 and 9. The state stays preparing either way,
// and an empty measurement is refused.
TEST(ClockMeasurement, InitialModeSetsTheOffsetWithinTheRoundTripLimit) {
    struct Case {
        int64_t rtt;
        bool accepted;
    };
    for (const Case c : {Case{100000, true}, Case{100001, false}, Case{0, true}}) {
        EnginePtr engine = sessionEngine();
        engine->clockOffsetMicros.store(7);
        engine->clockRttMicros.store(9);
        EXPECT_EQ(
            applyClockMeasurement(*engine, ClockExchange{c.rtt, -123456}, ClockSyncMode::Initial),
            c.accepted);
        EXPECT_EQ(engine->clockOffsetMicros.load(), c.accepted ? -123456 : 7) << c.rtt;
        EXPECT_EQ(engine->clockRttMicros.load(), c.accepted ? c.rtt : 9) << c.rtt;
        EXPECT_EQ(engine->state.load(), kStatePreparing);
    }
    EnginePtr engine = sessionEngine();
    EXPECT_FALSE(applyClockMeasurement(*engine, std::nullopt, ClockSyncMode::Initial));
}

// Re-sync moves the stored offset toward the measured one by the difference clamped to ±1000 µs:
// +400 moves 400, while +1001 and +50000 move 1000. A difference beyond ±50000 is a jump. Then
// nothing moves, the state becomes failed and the error text is set. The rtt of 250 is stored in
// every case, the jump included.
TEST(ClockMeasurement, ResyncSlewsByAtMostOneMillisecondAndFailsOnAJump) {
    struct Case {
        int64_t delta;
        bool accepted;
        int64_t move;
    };
    const Case cases[] = {
        {400, true, 400},    {-400, true, -400},    {1000, true, 1000}, {1001, true, 1000},
        {50000, true, 1000}, {-50000, true, -1000}, {50001, false, 0},  {-50001, false, 0},
    };
    const int64_t start = 2000000;
    for (const auto& c : cases) {
        EnginePtr engine = sessionEngine("s", "t", kStatePlaying);
        engine->clockOffsetMicros.store(start);
        EXPECT_EQ(applyClockMeasurement(*engine, ClockExchange{250, start + c.delta},
                                        ClockSyncMode::Resync),
                  c.accepted)
            << c.delta;
        EXPECT_EQ(engine->clockOffsetMicros.load(), start + c.move) << c.delta;
        EXPECT_EQ(engine->clockRttMicros.load(), 250);
        EXPECT_EQ(engine->state.load(), c.accepted ? kStatePlaying : kStateFailed) << c.delta;
        EXPECT_EQ(errorTextOf(*engine), c.accepted ? "" : "时钟同步偏差过大，已停止播放")
            << c.delta;
    }
}

// With stopRequested set, a 90000 µs jump from offset 0 returns false but leaves the state, the
// error text and the offset all untouched.
TEST(ClockMeasurement, JumpWhileStoppingStoresNothing) {
    EnginePtr engine = sessionEngine("s", "t", kStateIdle);
    engine->stopRequested.store(true);
    EXPECT_FALSE(applyClockMeasurement(*engine, ClockExchange{10, 90000}, ClockSyncMode::Resync));
    EXPECT_EQ(engine->state.load(), kStateIdle);
    EXPECT_EQ(errorTextOf(*engine), "");
    EXPECT_EQ(engine->clockOffsetMicros.load(), 0);
}

// A stand-in master whose answer to each request follows a script.
class ScriptedClockMaster {
public:
    // Each non-Normal answer makes one defect the member must reject. WrongT1 adds 1 to the echoed
    // t1 at offset 24. T3BelowT2 sets t3 to t2 - 1, and HoldTooLong sets it to t2 + 1000001.
    // Oversize sends one extra byte, and Silent sends nothing.
    enum class Answer { Normal, WrongT1, T3BelowT2, HoldTooLong, Oversize, Silent };
    // delayMs sleeps before the stamps are taken, so it lengthens the member's round trip, not the
    // hold. offsetMicros is added to both stamps, making the master's clock look that far ahead.
    struct Step {
        Answer answer = Answer::Normal;
        int delayMs = 0;
        int64_t offsetMicros = 0;
    };

    // All members are initialised before the thread starts in the constructor body. The destructor
    // sets stop_ and joins; since the loop waits at most 20 ms per pass, it sees stop_ soon after.
    explicit ScriptedClockMaster(std::vector<Step> script = {}) : script_(std::move(script)) {
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedClockMaster() {
        stop_.store(true);
        thread_.join();
    }
    uint16_t port() const { return socket_.port(); }
    // Counts only datagrams of exactly kClockRequestBytes, silent ones included.
    int requests() const { return requests_.load(); }
    // Answer of requests beyond the script.
    void setDefault(Answer answer, int64_t offsetMicros) {
        defaultAnswer_.store(answer);
        defaultOffset_.store(offsetMicros);
    }

private:
    void run() {
        while (!stop_.load()) {
            if (waitReadable(socket_.fd(), 20) != WaitResult::Ready) {
                continue;
            }
            unsigned char request[64];
            sockaddr_in from{};
            // Datagrams of any other length are dropped without being counted or answered.
            const ssize_t length = receiveDatagram(socket_.fd(), request, sizeof request, &from);
            if (length != static_cast<ssize_t>(kClockRequestBytes)) {
                continue;
            }
            // fetch_add gives each request its index in order of arrival. Indexes inside the
            // script take their scripted step; later ones take the default as it stands at that
            // moment.
            const int index = requests_.fetch_add(1);
            Step step{defaultAnswer_.load(), 0, defaultOffset_.load()};
            if (index < static_cast<int>(script_.size())) {
                step = script_[static_cast<size_t>(index)];
            }
            if (step.answer == Answer::Silent) {
                continue;
            }
            if (step.delayMs > 0) {
                sleepMillis(step.delayMs);
            }
            // One byte longer than a reply, so Oversize can send a zero extra byte. The request's
            // bytes are echoed at the start.
            unsigned char reply[kClockReplyBytes + 1] = {};
            std::memcpy(reply, request, kClockRequestBytes);
            // t2 and t3 are read from the clock separately, so a Normal reply has t3 >= t2 with a
            // hold of only the time between the two reads.
            const auto t2 = static_cast<uint64_t>(nowMicros() + step.offsetMicros);
            uint64_t t3 = static_cast<uint64_t>(nowMicros() + step.offsetMicros);
            if (step.answer == Answer::WrongT1) {
                putU64(reply + 24, getU64(reply + 24) + 1);
            } else if (step.answer == Answer::T3BelowT2) {
                t3 = t2 - 1;
            } else if (step.answer == Answer::HoldTooLong) {
                t3 = t2 + 1000001;
            }
            putU64(reply + 32, t2);
            putU64(reply + 40, t3);
            const size_t size = step.answer == Answer::Oversize ? sizeof reply : kClockReplyBytes;
            sendDatagram(socket_.fd(), reply, size, &from);
        }
    }

    BoundSocket socket_{SOCK_DGRAM};
    std::vector<Step> script_;
    std::atomic<Answer> defaultAnswer_{Answer::Normal};
    std::atomic<int64_t> defaultOffset_{0};
    std::atomic<int> requests_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

using Answer = ScriptedClockMaster::Answer;

// Only exchange five is prompt and well formed. One and seven are delayed by 30 and 20 ms, two to
// four and six are malformed, and eight is silent. An rtt under 20000 µs shows neither slow
// exchange won, and the offset check ties the kept exchange to 7000000.
TEST(ClockCalibration, KeepsTheExchangeWithTheSmallestRoundTrip) {
    // Distinct offsets tell which exchange was kept; the slow and malformed ones must lose.
    ScriptedClockMaster master({
        {Answer::Normal, 30, 5000000},
        {Answer::WrongT1, 0, 6000000},
        {Answer::T3BelowT2, 0, 6100000},
        {Answer::HoldTooLong, 0, 6200000},
        {Answer::Normal, 0, 7000000},
        {Answer::Oversize, 0, 6300000},
        {Answer::Normal, 20, 9000000},
        {Answer::Silent, 0, 0},
    });
    master.setDefault(Answer::Normal, 11000000);
    EnginePtr engine = sessionEngine();
    ASSERT_TRUE(calibrateClock(*engine, loopback(master.port()), ClockSyncMode::Initial));
    EXPECT_EQ(master.requests(), 8); // every exchange counts, the silent one too; no ninth
    const int64_t rtt = engine->clockRttMicros.load();
    EXPECT_GE(rtt, 0);
    EXPECT_LT(rtt, 20000);
    // Same host clock: the kept exchange's offset is its scripted one within half its round trip.
    EXPECT_LE(std::llabs(engine->clockOffsetMicros.load() - 7000000), rtt / 2 + 1);
}

// When all eight exchanges go unanswered, calibration fails and stores nothing: offset 42 and rtt
// 0 stay. The state stays preparing, so a failed initial calibration does not by itself fail the
// engine.
TEST(ClockCalibration, SilentMasterFailsAfterEightExchangesAndStoresNothing) {
    ScriptedClockMaster master;
    master.setDefault(Answer::Silent, 0);
    EnginePtr engine = sessionEngine();
    engine->clockOffsetMicros.store(42);
    EXPECT_FALSE(calibrateClock(*engine, loopback(master.port()), ClockSyncMode::Initial));
    EXPECT_EQ(master.requests(), 8);
    EXPECT_EQ(engine->clockOffsetMicros.load(), 42);
    EXPECT_EQ(engine->clockRttMicros.load(), 0);
    EXPECT_EQ(engine->state.load(), kStatePreparing);
}

// Every reply is delayed 110 ms, so every round trip exceeds the 100000 µs limit of initial mode.
// Calibration fails with rtt left at 0.
TEST(ClockCalibration, RoundTripAboveTheLimitFails) {
    std::vector<ScriptedClockMaster::Step> slow(8, {Answer::Normal, 110, 0});
    ScriptedClockMaster slowMaster(slow);
    EnginePtr engine = sessionEngine();
    EXPECT_FALSE(calibrateClock(*engine, loopback(slowMaster.port()), ClockSyncMode::Initial));
    EXPECT_EQ(engine->clockRttMicros.load(), 0);
}

// The stop flag is set after 300 ms. Calibration must return within 1 s of that, having sent fewer
// than eight requests, and must store no offset or error text.
TEST(ClockCalibration, StopFlagEndsACalibrationAgainstASilentAddress) {
    ScriptedClockMaster master;
    master.setDefault(Answer::Silent, 0);
    EnginePtr engine = sessionEngine();
    std::atomic<int64_t> stoppedAt{0};
    std::thread interrupter([&] {
        sleepMillis(300);
        stoppedAt.store(nowMicros());
        engine->stopRequested.store(true);
    });
    EXPECT_FALSE(calibrateClock(*engine, loopback(master.port()), ClockSyncMode::Initial));
    const int64_t returnedAt = nowMicros();
    interrupter.join();
    // Without the stop flag the eight silent exchanges would take 2 s.
    EXPECT_LT(master.requests(), 8);
    EXPECT_LT(returnedAt - stoppedAt.load(), 1000000);
    EXPECT_EQ(engine->clockOffsetMicros.load(), 0);
    EXPECT_EQ(errorTextOf(*engine), "");
}

// A master engine whose clock server runs on a loopback UDP port.
struct ClockServerEngine {
    // Binds a UDP socket on loopback port 0 directly, without openTransportPorts, and gives it 300
    // ms socket timeouts. clockServerLoop then runs on clockThread, and the bound port is read
    // back for clients.
    ClockServerEngine() : engine(sessionEngine("room", "track-1", kStateReady)) {
        engine->clockSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(0);
        bind(engine->clockSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        setSocketTimeouts(engine->clockSocket, 300);
        port = testing::boundPort(engine->clockSocket);
        engine->clockThread = std::thread(clockServerLoop, std::ref(*engine));
    }
    EnginePtr engine;
    uint16_t port = 0;
};

// Each datagram is sent, and a reply is awaited 2 s when one is expected, 300 ms otherwise. A
// reply must be kClockReplyBytes long, echo the request bytes, and carry t2 <= t3 inside the
// send-to-receive window. The version field is not checked, so version 7 is answered. Magic,
// session, task and the exact length are checked.
TEST(ClockServer, AnswersRequestsOfItsSessionAndTaskOnly) {
    ClockServerEngine server;
    BoundSocket client(SOCK_DGRAM);
    const sockaddr_in to = loopback(server.port);
    const uint64_t session = fnv1a64("room");
    const uint64_t task = fnv1a64("track-1");

    struct Case {
        const char* name;
        std::vector<unsigned char> datagram;
        bool answered;
    };
    // Encodes into at least kClockRequestBytes so encodeClockRequest has room, then resizes to the
    // case's size: 31 drops the last byte and 33 appends a zero.
    auto request = [&](uint32_t version, uint64_t s, uint64_t t, size_t size) {
        std::vector<unsigned char> bytes(std::max<size_t>(size, kClockRequestBytes));
        encodeClockRequest(bytes.data(), s, t, 123456789);
        putU32(bytes.data() + 4, version);
        bytes.resize(size);
        return bytes;
    };
    auto wrongMagic = request(1, session, task, 32);
    // Only the fourth magic byte changes, so the magic check alone decides this case.
    wrongMagic[3] = '2';
    const std::vector<Case> cases = {
        {"request of this task", request(1, session, task, 32), true},
        {"version 7 is not looked at", request(7, session, task, 32), true},
        {"other task", request(1, session, task + 1, 32), false},
        {"other session", request(1, session ^ 1, task, 32), false},
        {"wrong magic", wrongMagic, false},
        {"one byte short", request(1, session, task, 31), false},
        {"one byte long", request(1, session, task, 33), false},
    };
    for (const auto& c : cases) {
        const int64_t sentAt = nowMicros();
        ASSERT_EQ(sendDatagram(client.fd(), c.datagram.data(), c.datagram.size(), &to),
                  static_cast<ssize_t>(c.datagram.size()));
        unsigned char reply[64];
        ssize_t length = -1;
        if (waitReadable(client.fd(), c.answered ? 2000 : 300) == WaitResult::Ready) {
            length = receiveDatagram(client.fd(), reply, sizeof reply, nullptr);
        }
        if (!c.answered) {
            EXPECT_EQ(length, -1) << c.name;
            continue;
        }
        ASSERT_EQ(length, static_cast<ssize_t>(kClockReplyBytes)) << c.name;
        EXPECT_EQ(std::memcmp(reply, c.datagram.data(), kClockRequestBytes), 0) << c.name;
        const uint64_t t2 = getU64(reply + 32);
        const uint64_t t3 = getU64(reply + 40);
        EXPECT_LE(t2, t3) << c.name;
        // Both ends read the same host clock, so the master's stamps must fall between the send
        // and the check that follows the reply.
        EXPECT_GE(static_cast<int64_t>(t2), sentAt) << c.name;
        EXPECT_LE(static_cast<int64_t>(t3), nowMicros()) << c.name;
    }
}

TEST(ClockServer, MemberMeasuresTheSharedHostClockAsOffsetZero) {
    ClockServerEngine server;
    EnginePtr member = sessionEngine("room", "track-1");
    member->clockOffsetMicros.store(999999);
    ASSERT_TRUE(calibrateClock(*member, loopback(server.port), ClockSyncMode::Initial));
    const int64_t rtt = member->clockRttMicros.load();
    EXPECT_GE(rtt, 0);
    // Both ends read one clock, so the true offset is 0 and the error is at most half the round
    // trip.
    EXPECT_LE(std::llabs(member->clockOffsetMicros.load()), rtt / 2 + 1);

    // Same session but a different task: the server answers none of its exchanges, so calibration
    // fails.
    EnginePtr stranger = sessionEngine("room", "track-2");
    EXPECT_FALSE(calibrateClock(*stranger, loopback(server.port), ClockSyncMode::Initial));
}

// The master runs 10 ms ahead and the member starts at offset 0, so the first re-sync is clamped
// to a move of 1000 µs. With the master then 70 ms ahead, the difference from the member's 1000
// exceeds 50000. Playback fails with the jump text, the offset stays 1000, and the watchdog thread
// ends by itself.
TEST(ClockWatchdog, SlewsByOneMillisecondThenStopsPlaybackOnAJump) {
    ScriptedClockMaster master;
    master.setDefault(Answer::Normal, 10000); // master 10 ms ahead
    EnginePtr member = sessionEngine("s", "t", kStatePlaying);
    member->clockThread =
        std::thread(clockWatchdogLoop, std::ref(*member), loopback(master.port()));
    ASSERT_TRUE(testing::waitUntil([&] { return master.requests() > 0; }, 5000));
    ASSERT_TRUE(testing::waitUntil([&] { return member->clockOffsetMicros.load() != 0; }, 2000));
    EXPECT_EQ(member->clockOffsetMicros.load(), 1000);
    EXPECT_EQ(member->state.load(), kStatePlaying);

    master.setDefault(Answer::Normal, 70000); // now 69 ms beyond the member's estimate
    ASSERT_TRUE(testing::waitUntil([&] { return member->state.load() == kStateFailed; }, 6000));
    EXPECT_EQ(errorTextOf(*member), "时钟同步偏差过大，已停止播放");
    EXPECT_EQ(member->clockOffsetMicros.load(), 1000);
    member->clockThread.join(); // the watchdog ends by itself in state 6
}

TEST(ClockWatchdog, ThreeFailedResyncsInARowStopPlayback) {
    // A closed port: every exchange is refused at once, so each re-sync fails quickly.
    uint16_t closedPort = 0;
    {
        BoundSocket probe(SOCK_DGRAM);
        closedPort = probe.port();
    }
    // Starting from the completed state shows the watchdog keeps re-syncing after playback ends.
    // Three failures in a row fail the engine with their own text and leave the offset at -5000.
    EnginePtr member = sessionEngine("s", "t", kStateCompleted);
    member->clockOffsetMicros.store(-5000);
    member->clockThread = std::thread(clockWatchdogLoop, std::ref(*member), loopback(closedPort));
    ASSERT_TRUE(testing::waitUntil([&] { return member->state.load() == kStateFailed; }, 15000));
    EXPECT_EQ(errorTextOf(*member), "持续无法校准时钟，已停止播放");
    EXPECT_EQ(member->clockOffsetMicros.load(), -5000);
    member->clockThread.join();
}

// No request arrives within the first 150 ms, so the watchdog does not exchange at once. Setting
// stopRequested lets join return, and the state stays ready.
TEST(ClockWatchdog, EndsPromptlyOnTheStopFlag) {
    ScriptedClockMaster master;
    EnginePtr member = sessionEngine("s", "t", kStateReady);
    member->clockThread =
        std::thread(clockWatchdogLoop, std::ref(*member), loopback(master.port()));
    sleepMillis(150);
    member->stopRequested.store(true);
    member->clockThread.join();
    EXPECT_EQ(master.requests(), 0);
    EXPECT_EQ(member->state.load(), kStateReady);
}

} // namespace
} // namespace quorel::engine
