/*
 * Exercises the control channel: ControlServer accepting WebSocket upgrades on one path, the
 * ControlConnection objects it hands out, and the client-side ControlServer::connect.
 * RecordingServer keeps the accepted connections, the delivered messages and a count of ended
 * connections in done. RawClient writes hand-built frames and reads back the server's frames and
 * close codes. The tests cover envelope checks and size limits, the 404 path, bounds on request
 * heads and on connections that have not joined, closing in its various orders, keep-alive pings
 * and connect failures.
 */
#include "control_test_support.h"
#include "shared/failure.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QWebSocket>
#include <gtest/gtest.h>

using namespace quorel;
using namespace quorel::test;
using namespace std::chrono_literals;

namespace {

// The prefix is 28 units and the suffix 2, so chars 65536 gives 65506 fill characters; chars below
// 30 would ask for a negative length. A three-byte fill roughly triples the UTF-8 size while the
// character count stays the same.
QByteArray pingOfLength(qsizetype chars, QChar fill = QLatin1Char('x')) {
    // {"v":1,"type":"ping","pad":"..."} padded to exactly `chars` UTF-16 units.
    const QString prefix = QStringLiteral(R"({"v":1,"type":"ping","pad":")");
    const QString suffix = QStringLiteral(R"("})");
    return (prefix + QString(chars - prefix.size() - suffix.size(), fill) + suffix).toUtf8();
}

// What one frame led to: whether a message reached the server's handler, and the close code the
// client received.
struct Outcome {
    bool delivered;
    int closeCode; // -1: still open
};

// Sends one text frame from a raw client and reports what the server did with it.
Outcome sendText(RecordingServer& s, const QByteArray& utf8, int opcode = 1) {
    RawClient c(s.port());
    EXPECT_TRUE(c.handshake());
    // The server is shared across cases, so the count before the write tells a new delivery apart
    // from earlier ones.
    const size_t before = s.messages.size();
    c.write(clientFrame(opcode, utf8));
    // Waits for a delivery or a close frame (opcode 8), then 50 ms more so that a close following
    // a delivery is also seen.
    waitUntil([&] { return s.messages.size() > before || hasFrame(c, 8); }, 3000ms);
    runFor(50ms);
    return {s.messages.size() > before, closeCodeOf(c)};
}

} // namespace

TEST(ControlProtocol, MessageEnvelopeAndLimits) {
    RecordingServer s;
    struct Case {
        const char* what;
        QByteArray text;
        int opcode;
        bool delivered;
        int closeCode;
    };
    // The limit counts characters, not bytes: 65,536 three-byte characters (about 196 KB) pass,
    // while 65,537 of either kind close with 1008. 300,000 bytes close with 1009 instead. v must
    // be the number 1 (1.0 passes) and type must be a string, while an unknown type still reaches
    // the handler.
    const Case cases[] = {
        {"65,536 characters", pingOfLength(65536), 1, true, -1},
        {"65,537 characters", pingOfLength(65537), 1, false, 1008},
        {"65,536 three-byte characters", pingOfLength(65536, QChar(0x4e2d)), 1, true, -1},
        {"65,537 characters, three-byte", pingOfLength(65537, QChar(0x4e2d)), 1, false, 1008},
        {"300,000 bytes", pingOfLength(300000), 1, false, 1009},
        {"binary frame", R"({"v":1,"type":"ping"})", 2, false, 1008},
        {"v as text", R"({"v":"1","type":"ping"})", 1, false, 1008},
        {"numeric type", R"({"v":1,"type":5})", 1, false, 1008},
        {"v 2", R"({"v":2,"type":"ping"})", 1, false, 1008},
        {"no v", R"({"type":"ping"})", 1, false, 1008},
        {"array", R"([1])", 1, false, 1008},
        {"not JSON", R"({"v":1,)", 1, false, 1008},
        {"v 1.0", R"({"v":1.0,"type":"ping"})", 1, true, -1},
        {"unknown type", R"({"v":1,"type":"whatever","x":[1,2]})", 1, true, -1},
    };
    for (const Case& c : cases) {
        const Outcome o = sendText(s, c.text, c.opcode);
        EXPECT_EQ(o.delivered, c.delivered) << c.what;
        EXPECT_EQ(o.closeCode, c.closeCode) << c.what;
    }
}

// A v of 1.0 is answered with the compact pong. send writes v and type first, then the fields in
// the order they were added.
TEST(ControlProtocol, PingIsAnsweredAndEnvelopeIsCompactInOrder) {
    RecordingServer s;
    QWebSocket client;
    QStringList received;
    QObject::connect(&client, &QWebSocket::textMessageReceived,
                     [&](const QString& t) { received << t; });
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/quorel").arg(s.port())));
    ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    client.sendTextMessage(QStringLiteral(R"({"v":1.0,"type":"ping"})"));
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received.first(), QStringLiteral(R"({"v":1,"type":"pong"})"));

    ASSERT_EQ(s.connections.size(), 1u);
    EXPECT_EQ(s.connections[0]->remoteAddress(), QStringLiteral("127.0.0.1"));
    Json fields = Json::object();
    fields["sessionId"] = "abc";
    fields["reason"] = "主控已解散播放组";
    fields["a"] = {1, 2};
    s.connections[0]->send("room_closed", fields);
    ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(
        received[1].toStdString(),
        R"({"v":1,"type":"room_closed","sessionId":"abc","reason":"主控已解散播放组","a":[1,2]})");
    // A value that cannot be encoded is the caller's error.
    Json bad = Json::object();
    // Bytes 0xff and 0xfe are not valid UTF-8, so encoding the message throws.
    bad["x"] = std::string("\xff\xfe");
    EXPECT_ANY_THROW(s.connections[0]->send("x", bad));
}

TEST(ControlProtocol, NotFoundForEverythingButAnUpgradeOnTheControlPath) {
    RecordingServer s;
    // Wrong path, no upgrade headers, POST, a longer path, and no HTTP at all each get a bare 404
    // followed by a close.
    const QByteArray requests[] = {
        "GET /other HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
        "GET /quorel HTTP/1.1\r\nHost: x\r\n\r\n",
        "POST /quorel HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
        "GET /quorelx HTTP/1.1\r\nHost: x\r\n\r\n",
        "nonsense\r\n\r\n",
    };
    for (const QByteArray& request : requests) {
        RawClient c(s.port());
        c.write(request);
        ASSERT_TRUE(waitUntil([&] { return c.closed(); })) << request.constData();
        EXPECT_TRUE(c.received().startsWith("HTTP/1.1 404 Not Found\r\n")) << request.constData();
        EXPECT_TRUE(c.received().endsWith("\r\n\r\n")) << "no body";
    }
    EXPECT_TRUE(s.connections.empty());
}

TEST(ControlProtocol, RequestHeadIsBoundedInSize) {
    RecordingServer s;
    RawClient c(s.port());
    // A head over 20,000 bytes that never ends is cut off with no reply at all.
    c.write("GET /quorel HTTP/1.1\r\nX-Long: " + QByteArray(20000, 'a'));
    ASSERT_TRUE(waitUntil([&] { return c.closed(); }, 2000ms));
    EXPECT_TRUE(c.received().isEmpty());
}

TEST(ControlProtocol, RequestHeadIsBoundedInTime) {
    RecordingServer s;
    RawClient c(s.port());
    // A head that never ends is dropped, but not before 4 s have passed.
    c.write("GET /quorel HTTP/1.1\r\n");
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(waitUntil([&] { return c.closed(); }, 8000ms));
    EXPECT_GE(t.elapsed(), 4000);
}

// The n-th loopback address, 127.0.0.(n + 2): a host of its own as the server sees it.
static QHostAddress host(int n) {
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(n + 2));
}

TEST(ControlProtocol, ConnectionsThatHaveNotJoinedAreCapped) {
    RecordingServer s;
    std::vector<std::unique_ptr<RawClient>> idle;
    // As many hosts as it takes to reach the whole bound, each with its share.
    for (int i = 0; i < ControlServer::maxUnjoined; ++i) {
        idle.push_back(
            std::make_unique<RawClient>(s.port(), host(i / ControlServer::maxUnjoinedPerAddress)));
    }
    // Half of them finish their upgrade; they still count until they join.
    for (int i = 0; i < ControlServer::maxUnjoined / 2; ++i) {
        ASSERT_TRUE(idle[static_cast<size_t>(i)]->handshake());
    }
    runFor(100ms);
    // Upgraded connections that have not joined count just like half-open ones, so the total sits
    // at the cap.
    EXPECT_EQ(s.server.unjoinedCount(), ControlServer::maxUnjoined);
    // host(100) has no connections yet, so only the global cap can refuse it, and it is closed
    // without any HTTP reply.
    RawClient refused(s.port(), host(100));
    ASSERT_TRUE(waitUntil([&] { return refused.closed(); }, 2000ms));
    EXPECT_TRUE(refused.received().isEmpty());

    // A connection that joins frees its place.
    s.connections[0]->setMemberId(QStringLiteral("d1"));
    RawClient admitted(s.port(), host(100));
    EXPECT_TRUE(admitted.handshake());
}

// One host holding half request heads open gets its share and no more; another host still gets
// in, and a connection of the first that joins frees a place for it.
TEST(ControlProtocol, OneHostTakesOnlyItsShareOfTheUnjoinedConnections) {
    RecordingServer s;
    std::vector<std::unique_ptr<RawClient>> held;
    // 40 half heads from one host exceed its share; the extra ones are closed until exactly
    // maxUnjoinedPerAddress stay open.
    for (int i = 0; i < 40; ++i) {
        held.push_back(std::make_unique<RawClient>(s.port(), host(0)));
        held.back()->write("GET /quorel HTTP/1.1\r\nHost: x\r\n");
    }
    runFor(100ms);
    const auto open = [&] {
        return std::count_if(held.begin(), held.end(), [](const auto& c) { return !c->closed(); });
    };
    ASSERT_TRUE(waitUntil([&] { return open() == ControlServer::maxUnjoinedPerAddress; }, 2000ms))
        << open();
    EXPECT_EQ(s.server.unjoinedCountFrom(host(0).toString()), ControlServer::maxUnjoinedPerAddress);

    RawClient other(s.port(), host(1));
    EXPECT_TRUE(other.handshake()) << "another host is let in at once";

    // The first host's upgraded connection joins: it no longer counts, another of its own fits.
    RawClient upgraded(s.port(), host(2));
    ASSERT_TRUE(upgraded.handshake());
    // connections[0] belongs to host(1) and connections[1] to this upgraded connection.
    ASSERT_TRUE(waitUntil([&] { return s.connections.size() == 2; }));
    std::vector<std::unique_ptr<RawClient>> same;
    for (int i = 0; i < ControlServer::maxUnjoinedPerAddress; ++i) {
        same.push_back(std::make_unique<RawClient>(s.port(), host(2)));
    }
    // One upgraded connection plus maxUnjoinedPerAddress more is one over the share, so the last
    // of them is closed.
    ASSERT_TRUE(waitUntil([&] { return same.back()->closed(); }, 2000ms)) << "over its share";
    s.connections[1]->setMemberId(QStringLiteral("d2"));
    RawClient again(s.port(), host(2));
    EXPECT_TRUE(again.handshake());
}

TEST(ControlProtocol, FramesAfterClosingStartedAreDropped) {
    RecordingServer s;
    RawClient c(s.port());
    ASSERT_TRUE(c.handshake());
    // One write: the fault and two valid messages arrive together.
    c.write(clientFrame(2, "x") + clientFrame(1, R"({"v":1,"type":"ping"})") +
            clientFrame(1, R"({"v":1,"type":"ping"})"));
    ASSERT_TRUE(waitUntil([&] { return hasFrame(c, 8); }));
    runFor(100ms);
    EXPECT_TRUE(s.messages.empty());
    EXPECT_EQ(closeCodeOf(c), 1008);
    EXPECT_FALSE(hasFrame(c, 1)) << "no pong after the fault";
}

TEST(ControlProtocol, SendAfterCloseAndCloseTwice) {
    RecordingServer s;
    RawClient c(s.port());
    ASSERT_TRUE(c.handshake());
    ASSERT_TRUE(waitUntil([&] { return s.connections.size() == 1; }));
    auto conn = s.connections[0];
    // Only the first close sends a frame, so its code 4000 is the one the client sees; the later
    // send also goes nowhere.
    auto first = conn->close(4000);
    auto second = conn->close(1000);
    EXPECT_TRUE(conn->closing());
    conn->send("pong");
    ASSERT_TRUE(waitUntil([&] { return hasFrame(c, 8); }));
    // Echoing the server's close payload back completes the closing handshake, after which done
    // fires exactly once.
    c.write(clientFrame(8, c.frames().front().payload)); // complete the close
    ASSERT_TRUE(waitUntil([&] { return s.done == 1; }));
    runFor(100ms);
    const auto frames = c.frames();
    ASSERT_EQ(frames.size(), 1u) << "one close frame, nothing sent after close";
    EXPECT_EQ(frames[0].closeCode(), 4000);
    EXPECT_TRUE(conn->ended());
    EXPECT_EQ(s.done, 1);
}

TEST(ControlProtocol, CloseStillCompletesWhenTheConnectionGoesFirst) {
    RecordingServer s;
    RawClient c(s.port());
    ASSERT_TRUE(c.handshake());
    ASSERT_TRUE(waitUntil([&] { return s.connections.size() == 1; }));
    // The peer stops reading, so the close cannot drain and keeps waiting.
    QObject::disconnect(&c.socket(), &QTcpSocket::readyRead, nullptr, nullptr);
    c.socket().setReadBufferSize(1);
    Json fields = Json::object();
    fields["pad"] = std::string(60000, 'x');
    // 400 messages of 60,000 characters, about 24 MB, fill the socket buffers so the close frame
    // cannot drain.
    for (int i = 0; i < 400; ++i) {
        s.connections[0]->send("pad", fields);
    }
    auto closing = s.connections[0]->close();
    runFor(100ms);
    ASSERT_FALSE(closing.isReady());
    // The owner lets go meanwhile: the wait ends with the connection, not never.
    QPointer<ControlConnection> watch = s.connections[0].get();
    s.connections.clear();
    ASSERT_TRUE(waitUntil([&] { return watch.isNull(); }, 1000ms));
    EXPECT_TRUE(closing.isReady());
}

TEST(ControlProtocol, CloseToAPeerThatStoppedReadingIsCutOff) {
    RecordingServer s;
    RawClient c(s.port());
    ASSERT_TRUE(c.handshake());
    ASSERT_TRUE(waitUntil([&] { return s.connections.size() == 1; }));
    // The peer stops reading: our writes pile up and the close can never drain.
    QObject::disconnect(&c.socket(), &QTcpSocket::readyRead, nullptr, nullptr);
    c.socket().setReadBufferSize(1);
    auto conn = s.connections[0];
    Json fields = Json::object();
    fields["pad"] = std::string(60000, 'x');
    for (int i = 0; i < 400; ++i) {
        conn->send("pad", fields);
    }
    QElapsedTimer t;
    t.start();
    // Here the test holds the connection, so close has to cut the stuck peer off on a timer, which
    // fires between 2.5 and 5 s.
    runTask(conn->close());
    EXPECT_EQ(s.done, 1);
    EXPECT_TRUE(conn->ended());
    EXPECT_GE(t.elapsed(), 2500);
    EXPECT_LT(t.elapsed(), 5000);
}

TEST(ControlProtocol, CloseWithoutAnAnswerStillEnds) {
    qtApp();
    DeafServer deaf;
    // DeafServer never answers the close, yet close returns, done runs once and the server side
    // sees the socket closed.
    auto conn = runTask(ControlServer::connect(QStringLiteral("127.0.0.1"), deaf.port()));
    int done = 0;
    conn->listen([](const Json&) {}, [&] { ++done; });
    runTask(conn->close());
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(conn->ended());
    EXPECT_TRUE(waitUntil([&] { return deaf.peerClosed(); }));
}

TEST(ControlProtocol, SilentPeerIsPingedThenDroppedWith1001) {
    RecordingServer s;
    RawClient c(s.port());
    ASSERT_TRUE(c.handshake());
    QElapsedTimer t;
    t.start();
    // A silent peer gets a ping (opcode 9) after at least 2.5 s and a close with 1001 after at
    // least 5.5 s.
    ASSERT_TRUE(waitUntil([&] { return hasFrame(c, 9); }, 4000ms));
    EXPECT_GE(t.elapsed(), 2500);
    ASSERT_TRUE(waitUntil([&] { return hasFrame(c, 8); }, 4000ms));
    EXPECT_GE(t.elapsed(), 5500);
    EXPECT_EQ(closeCodeOf(c), 1001);
    // The peer never answers the close either: cut off, and the end is reported once.
    ASSERT_TRUE(waitUntil([&] { return s.done == 1; }, 4500ms));
    EXPECT_TRUE(c.closed() || waitUntil([&] { return c.closed(); }));
}

TEST(ControlProtocol, PongsKeepTheConnectionOpen) {
    RecordingServer s;
    RawClient c(s.port());
    ASSERT_TRUE(c.handshake());
    size_t answered = 0;
    QElapsedTimer t;
    t.start();
    // Every ping seen is answered with one pong (opcode 10) for 7 s, longer than the silent-peer
    // timeout, and the connection must stay open.
    while (t.elapsed() < 7000) {
        runFor(100ms);
        const auto frames = c.frames();
        size_t pings = 0;
        for (const Frame& f : frames) {
            pings += f.opcode == 9 ? 1 : 0;
        }
        for (; answered < pings; ++answered) {
            c.write(clientFrame(10, {}));
        }
    }
    EXPECT_GE(answered, 2u);
    EXPECT_FALSE(hasFrame(c, 8));
    EXPECT_EQ(s.done, 0);
}

TEST(ControlProtocol, DoneRunsOnceAndNeverAfterDispose) {
    RecordingServer s;
    {
        RawClient c(s.port());
        ASSERT_TRUE(c.handshake());
        ASSERT_TRUE(waitUntil([&] { return s.connections.size() == 1; }));
        // An aborted socket ends at once and done counts it once, with no second report.
        c.socket().abort(); // the stream fails and ends at once
        ASSERT_TRUE(waitUntil([&] { return s.done == 1; }));
        runFor(200ms);
        EXPECT_EQ(s.done, 1);
    }
    RawClient d(s.port());
    ASSERT_TRUE(d.handshake());
    ASSERT_TRUE(waitUntil([&] { return s.connections.size() == 2; }));
    auto conn = s.connections[1];
    // dispose ends the connection right away and marks it closing, so frames that arrive
    // afterwards are dropped and done does not fire for it.
    auto disposing = conn->dispose();
    EXPECT_TRUE(conn->ended());
    EXPECT_TRUE(conn->closing());
    d.write(clientFrame(1, R"({"v":1,"type":"ping"})"));
    ASSERT_TRUE(waitUntil([&] { return d.closed(); }));
    runFor(100ms);
    EXPECT_EQ(s.done, 1);
    EXPECT_EQ(s.messages.size(), 0u);
    runTask(conn->dispose()); // again: harmless
}

TEST(ControlProtocol, ClientConnectsAndBothEndsTalk) {
    RecordingServer s;
    auto client = runTask(ControlServer::connect(QStringLiteral("127.0.0.1"), s.port()));
    ASSERT_TRUE(client);
    EXPECT_EQ(client->remoteAddress(), QStringLiteral("127.0.0.1"));
    std::vector<Json> got;
    int clientDone = 0;
    client->listen([&](const Json& m) { got.push_back(m); }, [&] { ++clientDone; });
    client->send("ping");
    ASSERT_TRUE(waitUntil([&] { return !got.empty(); }));
    EXPECT_EQ(got[0].dump(), R"({"v":1,"type":"pong"})");
    // The server closes after "rejected": the client sees the end.
    s.connections[0]->send("rejected", {{"reason", "播放组已满或设备已连接"}});
    runTask(s.connections[0]->close());
    ASSERT_TRUE(waitUntil([&] { return clientDone == 1; }));
    EXPECT_EQ(got.back()["reason"], "播放组已满或设备已连接");
    EXPECT_EQ(got.back().find("sessionId"), got.back().end());
    EXPECT_EQ(s.done, 1);

    // A host name is resolved, so remoteAddress reports the loopback address rather than the name.
    auto byName = runTask(ControlServer::connect(QStringLiteral("localhost"), s.port()));
    EXPECT_EQ(byName->remoteAddress(), QStringLiteral("127.0.0.1"));
    runTask(byName->dispose());
}

TEST(ControlProtocol, ConnectFailures) {
    qtApp();
    QTcpServer silent; // accepts and never answers the handshake
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    // The probe server is destroyed when the lambda returns, leaving a port that refuses
    // connections.
    const quint16 refusedPort = [] {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }();
    struct Case {
        quint16 port;
        FailureKind kind;
    };
    // A refused port fails with SocketException and a listener that never completes the handshake
    // fails with TimeoutException; both must give up within 6.5 s.
    for (const Case c : {Case{refusedPort, FailureKind::SocketException},
                         Case{silent.serverPort(), FailureKind::TimeoutException}}) {
        QElapsedTimer t;
        t.start();
        try {
            (void)runTask(ControlServer::connect(QStringLiteral("127.0.0.1"), c.port));
            ADD_FAILURE() << "connected to " << c.port;
        } catch (const Failure& f) {
            EXPECT_EQ(f.kind(), c.kind) << f.what();
        }
        EXPECT_LT(t.elapsed(), 6500);
    }
}

TEST(ControlProtocol, BindFailureIsASocketErrorAndCloseForgetsThePort) {
    RecordingServer s;
    ControlServer other;
    try {
        // Binding an occupied port throws SocketException and leaves port at 0. Calling start on a
        // running server changes nothing, and close resets port to 0.
        other.start([](auto) {}, s.port());
        ADD_FAILURE() << "bound twice";
    } catch (const Failure& f) {
        EXPECT_EQ(f.kind(), FailureKind::SocketException);
    }
    EXPECT_EQ(other.port(), 0);
    const quint16 port = s.port();
    s.server.start([](auto) {}, 0); // already bound: nothing
    EXPECT_EQ(s.server.port(), port);
    s.server.close();
    EXPECT_EQ(s.server.port(), 0);
}
