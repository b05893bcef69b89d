// Random and mutated input at the two places that read the network: the DNS parser (and the
// discovery behind it) and a control connection. Nothing may crash or read out of bounds
// (run under AddressSanitizer); malformed input is only ever refused.

#include "control_test_support.h"
#include "fake_mdns_socket.h"
#include "networking/dns_packet.h"
#include "networking/mdns_discovery.h"
#include "shared/failure.h"

#include <gtest/gtest.h>
#include <random>

using namespace quorel;
using namespace quorel::test;
using namespace std::chrono_literals;

namespace {

QByteArray randomBytes(std::mt19937& rng, qsizetype n) {
    QByteArray b(n, '\0');
    for (qsizetype i = 0; i < n; ++i) {
        b[i] = static_cast<char>(rng() & 0xff);
    }
    return b;
}

QByteArray validResponse() {
    QByteArray srv =
        QByteArray(4, '\0') + QByteArray("\x4d\x4a", 2) + DnsPacket::nameBytes("quorel-peer.local");
    return DnsPacket::response(
        {{"_quorel._tcp.local", DnsRecord::PTR, 15,
          DnsPacket::nameBytes("quorel-peer._quorel._tcp.local")},
         {"quorel-peer._quorel._tcp.local", DnsRecord::SRV, 15, srv},
         {"quorel-peer._quorel._tcp.local", DnsRecord::TXT, 15,
          DnsPacket::textBytes({{"v", "1"}, {"id", "peer"}, {"name", "x"}, {"members", "2"}})},
         {"quorel-peer.local", DnsRecord::A, 15, QByteArray("\x0a\x00\x00\x01", 4)}});
}

QByteArray mutate(std::mt19937& rng, QByteArray p) {
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits && !p.isEmpty(); ++e) {
        const qsizetype at = static_cast<qsizetype>(rng() % static_cast<quint32>(p.size()));
        switch (rng() % 6) {
        case 0:
            p[at] = static_cast<char>(rng() & 0xff);
            break;
        case 1: // a compression pointer anywhere, often backwards or into itself
            p[at] = static_cast<char>(0xc0 | (rng() & 0x3f));
            if (at + 1 < p.size()) {
                p[at + 1] = static_cast<char>(rng() & 0xff);
            }
            break;
        case 2:
            p.truncate(at);
            break;
        case 3: // counts
            p[4 + static_cast<qsizetype>(rng() % 8)] = static_cast<char>(rng() & 0xff);
            break;
        case 4:
            p.insert(at, randomBytes(rng, static_cast<qsizetype>(rng() % 16)));
            break;
        case 5: // a label length
            p[at] = static_cast<char>(rng() % 80);
            break;
        }
    }
    return p;
}

} // namespace

TEST(Fuzz, DnsParserAndDiscoveryRefuseOrAcceptButNeverFault) {
    qtApp();
    std::mt19937 rng(20261215);
    FakeNetwork net;
    MdnsDiscovery discovery("self", [] {});
    discovery.setSocketOpener(net.opener());
    discovery.setInterfaceLister([] {
        return QList<MdnsInterface>{{2, "eth0", {QHostAddress("10.0.0.2")}}};
    });
    QCoro::waitFor(discovery.start());
    discovery.advertise(DeviceMember("self", "n", "Windows", "", 1, 1, AudioChannel::stereo, false),
                        false, 1);
    const QByteArray seeds[] = {validResponse(), DnsPacket::query()};
    int parsed = 0;
    for (int i = 0; i < 30000; ++i) {
        QByteArray packet;
        if (i % 4 == 0) {
            packet = randomBytes(rng, static_cast<qsizetype>(rng() % 600));
            if (packet.size() > 12 && (rng() & 1)) {
                packet[4] = packet[6] = packet[8] = packet[10] = 0; // small counts
                packet[5] = static_cast<char>(rng() % 4);
                packet[7] = static_cast<char>(rng() % 8);
            }
        } else {
            packet = mutate(rng, seeds[i % 3 == 0 ? 1 : 0]);
        }
        try {
            const DnsPacket p = DnsPacket::parse(packet);
            ++parsed;
            for (const DnsRecord& r : p.records) {
                try {
                    (void)DnsPacket::readText(r.data);
                } catch (const Failure&) {
                }
            }
        } catch (const Failure& f) {
            EXPECT_EQ(f.kind(), FailureKind::FormatException) << f.what();
        }
        net.deliver(packet);
    }
    EXPECT_GT(parsed, 100) << "the mutations should leave some packets intact";
    EXPECT_LE(discovery.rooms().size(), MdnsDiscovery::maxRooms);
    EXPECT_TRUE(discovery.isOpen());
}

TEST(Fuzz, RandomFramesAtAControlConnection) {
    RecordingServer s;
    std::mt19937 rng(7);
    for (int round = 0; round < 120; ++round) {
        RawClient c(s.port());
        ASSERT_TRUE(c.handshake()) << round;
        QByteArray burst;
        const int frames = 1 + static_cast<int>(rng() % 6);
        for (int f = 0; f < frames; ++f) {
            const int opcode = static_cast<int>(rng() % 16);
            const qsizetype n =
                static_cast<qsizetype>(rng() % 3 == 0 ? rng() % 70000 : rng() % 200);
            QByteArray payload = randomBytes(rng, n);
            if (rng() % 3 == 0) {
                payload = R"({"v":1,"type":")" + payload.toHex().left(20) + R"("})";
            }
            QByteArray frame = clientFrame(opcode, payload, rng() % 4 != 0);
            if (rng() % 5 == 0) {
                frame[1] = static_cast<char>(rng() & 0xff); // lie about the length or mask
            }
            if (rng() % 7 == 0) {
                frame.truncate(static_cast<qsizetype>(rng() % static_cast<quint32>(frame.size())));
            }
            burst += frame;
        }
        if (rng() % 4 == 0) {
            burst += randomBytes(rng, static_cast<qsizetype>(rng() % 64));
        }
        c.write(burst);
        runFor(5ms);
        if (rng() % 2) {
            c.socket().abort();
        }
    }
    // Whatever happened, every connection ends and the server still serves.
    for (auto& conn : s.connections) {
        if (!conn->ended()) {
            auto closing = conn->close();
            Q_UNUSED(closing);
        }
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(s.connections.begin(), s.connections.end(),
                               [](const auto& c) { return c->ended(); });
        },
        10000ms));
    EXPECT_EQ(s.done, static_cast<int>(s.connections.size()));
    s.messages.clear();
    RawClient healthy(s.port());
    ASSERT_TRUE(healthy.handshake());
    healthy.write(clientFrame(1, R"({"v":1,"type":"ping"})"));
    ASSERT_TRUE(waitUntil([&] { return hasFrame(healthy, 1); }));
}
