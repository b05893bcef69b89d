/*
 * Exercises MdnsDiscovery against a FakeNetwork that records sockets opened, multicast joins and
 * leaves and every packet sent, and lets a test deliver a datagram from a chosen source address.
 * Fixture wires the socket opener, the interface lister and a clock that returns a settable
 * timestamp, so expiry and rate limits are checked by moving time instead of waiting, and it
 * counts change callbacks. Group builds the PTR, SRV and TXT answer a peer sends, with one field
 * varied per case. Each test starts the discovery first, because joins, queries and answers all
 * need the open socket.
 */
#include "fake_mdns_socket.h"
#include "networking/mdns_discovery.h"
#include "qt_test_support.h"

#include <QtEndian>
#include <gtest/gtest.h>

using namespace quorel;
using namespace quorel::test;
using namespace std::chrono_literals;

namespace {

// Writes the low 16 bits most significant byte first; queryFor uses it for type 12 (PTR) and class
// 1 (IN).
QByteArray be16(int v) {
    QByteArray b(2, '\0');
    qToBigEndian<quint16>(static_cast<quint16>(v), b.data());
    return b;
}

// The TXT pairs stay in this order because cases edit them by index: 1 is id, 2 name, 3 members, 4
// locked. Erasing one shifts the later ones down.
struct Group {
    QString id = "peer";
    std::vector<std::pair<QString, QString>> txt{
        {"v", "1"}, {"id", "peer"}, {"name", "书房"}, {"members", "3"}, {"locked", "0"}};
    int port = 19786;
    quint32 ttl = 15;
    // Upper-cases the whole instance name, service labels included, to check that names match
    // without regard to case.
    bool capitals = false;

    // The SRV target is h.local and no A record is sent, so a room's address can only come from
    // the datagram's source.
    QByteArray packet() const {
        QString instance = "quorel-" + id + "._quorel._tcp.local";
        if (capitals) {
            instance = instance.toUpper();
        }
        // SRV data is priority and weight (four zero bytes), the port, then the target name.
        QByteArray srv = QByteArray(4, '\0') + be16(port) + DnsPacket::nameBytes("h.local");
        return DnsPacket::response(
            {{"_quorel._tcp.local", DnsRecord::PTR, ttl, DnsPacket::nameBytes(instance)},
             {instance, DnsRecord::SRV, ttl, srv},
             {instance, DnsRecord::TXT, ttl, DnsPacket::textBytes(txt)}});
    }
};

// now starts at a fixed instant and tests move it by hand; changes counts every change callback.
struct Fixture {
    FakeNetwork net;
    Timestamp now = Timestamp(std::chrono::seconds(1'700'000'000));
    int changes = 0;
    MdnsDiscovery discovery{"self", [this] { ++changes; }};
    // The third interface has no address, so it is never joined and never queried on.
    QList<MdnsInterface> interfaces{
        {2, "eth0", {QHostAddress("10.1.0.2"), QHostAddress("10.1.0.3")}},
        {3, "wlan0", {QHostAddress("192.168.5.9")}},
        {4, "none", {}},
    };

    // The opener, lister and clock are set before start(), which opens the socket and lists the
    // interfaces.
    Fixture() {
        qtApp();
        discovery.setSocketOpener(net.opener());
        discovery.setInterfaceLister([this] { return interfaces; });
        discovery.setClock([this] { return now; });
    }
    void start() { runTask(discovery.start()); }
    DeviceMember device(const QString& name = "客厅", int port = 19786) const {
        return DeviceMember("self", name, "Windows", "10.1.0.2", port, 1, AudioChannel::stereo,
                            false);
    }
};

// Keeps the 12-byte header of DnsPacket::query() and puts one PTR question for the given name
// after it.
QByteArray queryFor(const QString& name) {
    QByteArray q = DnsPacket::query().left(12);
    return q + DnsPacket::nameBytes(name) + be16(12) + be16(1);
}

} // namespace

TEST(MdnsDiscovery, StartJoinsEachInterfaceAndQueriesOnEach) {
    Fixture f;
    f.start();
    EXPECT_TRUE(f.discovery.isOpen());
    // Only eth0 and wlan0 are joined: the interface without an address is skipped.
    EXPECT_TRUE(f.net.multicastOptionsSet);
    EXPECT_EQ(f.net.joins, (std::vector<QString>{"eth0", "wlan0"}));
    ASSERT_EQ(f.net.sent.size(), 2u) << "one query per interface, by its first address";
    EXPECT_EQ(f.net.sent[0].via, QHostAddress("10.1.0.2"));
    EXPECT_EQ(f.net.sent[1].via, QHostAddress("192.168.5.9"));
    EXPECT_EQ(f.net.sent[0].packet, DnsPacket::query());
    // A second start while open does nothing, so opened stays at 1.
    runTask(f.discovery.start()); // already open
    EXPECT_EQ(f.net.opened, 1);

    // An interface goes away: its membership is left.
    f.interfaces.removeAt(1);
    // A refresh compares the listed interfaces with the joined ones and leaves those that are
    // gone.
    runTask(f.discovery.refresh());
    EXPECT_EQ(f.net.leaves, std::vector<QString>{"wlan0"});
}

TEST(MdnsDiscovery, AnnouncementRecordsAndAnswerCount) {
    Fixture f;
    f.start();
    f.net.sent.clear();
    // locked is true and members 4, which the TXT record below must carry as "1" and "4".
    f.discovery.advertise(f.device(), true, 4);
    const auto responses = f.net.sentResponses();
    ASSERT_EQ(responses.size(), 2u); // one per interface
    const DnsPacket& p = responses[0];
    // Each response carries the A records for all three addresses, from both interfaces, not only
    // the interface it is sent on.
    ASSERT_EQ(p.records.size(), 6u) << "PTR, SRV, TXT and one A per address (3)";
    EXPECT_EQ(p.records[0].type, DnsRecord::PTR);
    EXPECT_EQ(p.records[0].name, "_quorel._tcp.local");
    EXPECT_EQ(p.records[1].type, DnsRecord::SRV);
    EXPECT_EQ(p.records[1].name, "quorel-self._quorel._tcp.local");
    EXPECT_EQ(p.records[1].data.mid(4, 2), be16(19786));
    EXPECT_EQ(p.records[1].data.mid(6), DnsPacket::nameBytes("quorel-self.local"));
    EXPECT_EQ(p.records[2].type, DnsRecord::TXT);
    EXPECT_EQ(
        p.records[2].data,
        DnsPacket::textBytes(
            {{"v", "1"}, {"id", "self"}, {"name", "客厅"}, {"members", "4"}, {"locked", "1"}}));
    for (int i = 3; i < 6; ++i) {
        EXPECT_EQ(p.records[static_cast<size_t>(i)].type, DnsRecord::A);
        EXPECT_EQ(p.records[static_cast<size_t>(i)].name, "quorel-self.local");
    }
    EXPECT_EQ(p.records[5].data, QByteArray("\xc0\xa8\x05\x09", 4));
    for (const DnsRecord& r : p.records) {
        EXPECT_EQ(r.ttl, 15u);
    }
}

// Each step counts responses per interface. A change in member count, lock, name or port
// re-announces with TTL 15, repeating the same values sends nothing, and losing the device sends
// one TTL 0 withdrawal and then stays silent.
TEST(MdnsDiscovery, AdvertiseAnnouncesOnlyChangesAndWithdrawsOnce) {
    Fixture f;
    f.start();
    f.net.sent.clear();
    struct Step {
        const char* what;
        std::optional<DeviceMember> device;
        bool locked;
        int members;
        size_t responses; // per interface
        std::optional<quint32> ttl;
    };
    const Step steps[] = {
        {"first", f.device(), false, 1, 1, 15},
        {"unchanged", f.device(), false, 1, 0, {}},
        {"member count", f.device(), false, 2, 1, 15},
        {"locked", f.device(), true, 2, 1, 15},
        {"name", f.device("B"), true, 2, 1, 15},
        {"port", f.device("B", 1), true, 2, 1, 15},
        {"stops being master", std::nullopt, false, 1, 1, 0},
        {"stays silent", std::nullopt, false, 1, 0, {}},
    };
    for (const Step& s : steps) {
        f.net.sent.clear();
        f.discovery.advertise(s.device, s.locked, s.members);
        const auto responses = f.net.sentResponses();
        ASSERT_EQ(responses.size(), 2 * s.responses) << s.what;
        if (s.ttl) {
            EXPECT_EQ(responses[0].records[0].ttl, *s.ttl) << s.what;
        }
    }
    // Silent afterwards: the refresh only queries.
    f.net.sent.clear();
    // After the withdrawal a tick sends one query per interface and no announcement.
    f.discovery.tick();
    EXPECT_EQ(f.net.sentResponses().size(), 0u);
    EXPECT_EQ(f.net.sentQueries(), 2u);
}

// Each case gets a fresh Fixture, so rooms and changes hold only what its one packet did.
TEST(MdnsDiscovery, ResponsesMakeRooms) {
    struct Case {
        const char* what;
        Group group;
        bool room;
        QString name;
        int members;
        bool locked;
    };
    Group version2;
    version2.txt[0].second = "2";
    Group noId;
    // Erasing index 1 drops the id pair.
    noId.txt.erase(noId.txt.begin() + 1);
    Group own;
    own.txt[1].second = "self";
    Group longId;
    longId.txt[1].second = QString(129, 'i');
    Group maxId;
    maxId.txt[1].second = QString(128, 'i');
    Group portZero;
    portZero.port = 0;
    Group nine;
    nine.txt[3].second = "9";
    Group zero;
    zero.txt[3].second = "0";
    Group word;
    word.txt[3].second = "x";
    Group noMembers;
    // Erasing index 3 drops members and moves locked to index 3.
    noMembers.txt.erase(noMembers.txt.begin() + 3);
    Group noName;
    noName.txt.erase(noName.txt.begin() + 2);
    Group equalsName;
    equalsName.txt[2].second = "a=b";
    Group locked;
    locked.txt[4].second = "1";
    Group capitals;
    capitals.capitals = true;
    // Worked rules from the expected values: only v=1 is accepted, an id must be present, differ
    // from "self" and be at most 128 characters, and port 0 is refused. Members 9 becomes 6, while
    // 0, "x" or no value becomes 1. A missing name falls back to a fixed default, and "a=b"
    // survives whole, so the split is at the first '='.
    const Case cases[] = {
        {"plain", Group{}, true, "书房", 3, false},
        {"version 2", version2, false, {}, 0, false},
        {"no id", noId, false, {}, 0, false},
        {"own id", own, false, {}, 0, false},
        {"id of 129", longId, false, {}, 0, false},
        {"id of 128", maxId, true, "书房", 3, false},
        {"port 0", portZero, false, {}, 0, false},
        {"members 9", nine, true, "书房", 6, false},
        {"members 0", zero, true, "书房", 1, false},
        {"members x", word, true, "书房", 1, false},
        {"members missing", noMembers, true, "书房", 1, false},
        {"name missing", noName, true, QString::fromUtf8("奎若设备"), 3, false},
        {"name with =", equalsName, true, "a=b", 3, false},
        {"locked", locked, true, "书房", 3, true},
        {"capitals", capitals, true, "书房", 3, false},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.start();
        f.net.deliver(c.group.packet(), "10.1.0.7");
        const auto rooms = f.discovery.rooms();
        ASSERT_EQ(rooms.size(), c.room ? 1u : 0u) << c.what;
        if (c.room) {
            EXPECT_EQ(rooms[0].name(), c.name) << c.what;
            EXPECT_EQ(rooms[0].address(), "10.1.0.7") << c.what;
            EXPECT_EQ(rooms[0].port(), 19786) << c.what;
            EXPECT_EQ(rooms[0].members(), c.members) << c.what;
            EXPECT_EQ(rooms[0].locked(), c.locked) << c.what;
            EXPECT_EQ(rooms[0].seenAt(), f.now) << c.what;
            EXPECT_EQ(f.changes, 1) << c.what;
        }
    }
}

TEST(MdnsDiscovery, TtlZeroRemovesAndTtl15AddsBack) {
    Fixture f;
    f.start();
    Group g;
    f.net.deliver(g.packet());
    ASSERT_EQ(f.discovery.rooms().size(), 1u);
    g.ttl = 0;
    f.net.deliver(g.packet());
    EXPECT_TRUE(f.discovery.rooms().empty());
    g.ttl = 15;
    f.net.deliver(g.packet(), "10.1.0.8");
    ASSERT_EQ(f.discovery.rooms().size(), 1u);
    EXPECT_EQ(f.discovery.rooms()[0].address(), "10.1.0.8");
}

TEST(MdnsDiscovery, GroupsNotHeardFor16SecondsExpireAtTheTick) {
    Fixture f;
    f.start();
    Group old;
    old.id = old.txt[1].second = "old";
    Group recent;
    recent.id = recent.txt[1].second = "recent";
    Group edge;
    edge.id = edge.txt[1].second = "edge";
    f.net.deliver(old.packet());
    f.now += 2s;
    f.net.deliver(edge.packet());
    f.now += 1s;
    f.net.deliver(recent.packet());
    // At the first tick old is 18 s, edge 16 s and recent 15 s. Only old goes, so a group expires
    // only when more than 16 s have passed. The second tick, at 16.5 s, removes edge.
    f.now += 15s; // old: 18 s, edge: 16 s exactly, recent: 15 s
    f.changes = 0;
    f.discovery.tick();
    const auto rooms = f.discovery.rooms();
    ASSERT_EQ(rooms.size(), 2u);
    // One callback for the tick that removed a room.
    EXPECT_EQ(f.changes, 1);
    f.now += 500ms; // edge 16.5 s, recent 15.5 s
    f.discovery.tick();
    EXPECT_EQ(f.discovery.rooms().size(), 1u);
}

TEST(MdnsDiscovery, AnswersQueriesAtMostEvery250ms) {
    struct Case {
        std::chrono::milliseconds gap;
        size_t announcements;
    };
    // The first query is answered; the second, after the gap, only if more than 250 ms passed. So
    // 100 ms and 250 ms give one answer per interface and 300 ms gives two.
    for (const Case c : {Case{100ms, 1}, Case{300ms, 2}, Case{250ms, 1}}) {
        Fixture f;
        f.start();
        f.discovery.advertise(f.device(), false, 1);
        // Moving one second on keeps the announcement made by advertise from counting against the
        // first query.
        f.now += 1s;
        f.net.sent.clear();
        f.net.deliver(DnsPacket::query());
        f.now += c.gap;
        // The capitalised instance name is still taken as a query for this device.
        f.net.deliver(queryFor("quorel-SELF._quorel._tcp.local"));
        EXPECT_EQ(f.net.sentResponses().size(), 2 * c.announcements) << c.gap.count();
    }
    // Queries for other names, and queries while not advertising, are ignored.
    Fixture f;
    f.start();
    f.net.sent.clear();
    // This query comes before advertise, so there is nothing to answer. The announcement from
    // advertise is then cleared so only a reply to the next query would show.
    f.net.deliver(DnsPacket::query());
    f.discovery.advertise(f.device(), false, 1);
    f.net.sent.clear();
    f.now += 1s;
    f.net.deliver(queryFor("_other._tcp.local"));
    EXPECT_TRUE(f.net.sent.empty());
}

TEST(MdnsDiscovery, TableIsCapped) {
    Fixture f;
    f.start();
    for (int i = 0; i < 100; ++i) {
        Group g;
        // Each id is distinct, so every packet asks for a new room until the cap stops them.
        g.id = g.txt[1].second = QString("g%1").arg(i);
        f.net.deliver(g.packet());
    }
    EXPECT_EQ(f.discovery.rooms().size(), MdnsDiscovery::maxRooms);
    // Known groups still update.
    Group first;
    first.id = first.txt[1].second = "g0";
    first.txt[2].second = "renamed";
    f.net.deliver(first.packet());
    // rooms()[0] is g0, the first group delivered; as a known group it is renamed even with the
    // table full.
    EXPECT_EQ(f.discovery.rooms()[0].name(), "renamed");
}

TEST(MdnsDiscovery, MalformedDatagramsAreDropped) {
    Fixture f;
    f.start();
    Group g;
    QByteArray packet = g.packet();
    // Every prefix of a valid packet, the empty one included, is refused. After that and 9001 zero
    // bytes, the full packet still makes its room, so refused input leaves no state behind.
    for (qsizetype cut = 0; cut < packet.size(); ++cut) {
        f.net.deliver(packet.left(cut));
    }
    f.net.deliver(QByteArray(9001, '\0'));
    EXPECT_TRUE(f.discovery.rooms().empty());
    f.net.deliver(packet);
    EXPECT_EQ(f.discovery.rooms().size(), 1u);
}

TEST(MdnsDiscovery, RestartKeepsTheTableCloseClearsIt) {
    Fixture f;
    f.start();
    f.discovery.advertise(f.device(), false, 1);
    f.net.deliver(Group{}.packet());
    f.changes = 0;
    // A restart opens a second socket, keeps the table and reports one change.
    runTask(f.discovery.restart());
    EXPECT_EQ(f.net.opened, 2);
    EXPECT_EQ(f.changes, 1);
    EXPECT_EQ(f.discovery.rooms().size(), 1u);
    f.net.sent.clear();
    // close withdraws with TTL 0 on both interfaces and empties the table.
    runTask(f.discovery.close());
    EXPECT_FALSE(f.discovery.isOpen());
    EXPECT_TRUE(f.discovery.rooms().empty());
    const auto withdrawal = f.net.sentResponses();
    ASSERT_EQ(withdrawal.size(), 2u);
    EXPECT_EQ(withdrawal[0].records[0].ttl, 0u);
}

TEST(MdnsDiscovery, FailedStartLeavesItClosedUntilARefresh) {
    Fixture f;
    f.net.refuseOpen = true;
    // A refused open does not throw from start(); discovery just stays closed.
    f.start();
    EXPECT_FALSE(f.discovery.isOpen());
    f.net.refuseOpen = false;
    runTask(f.discovery.refresh());
    EXPECT_TRUE(f.discovery.isOpen());
    // The system ends the socket's events: forgotten, change reported.
    f.changes = 0;
    // end() stops the fake socket's events the way the system would.
    f.net.current->end();
    EXPECT_FALSE(f.discovery.isOpen());
    EXPECT_EQ(f.changes, 1);
    // The 5-second timer opens it again from inside its own tick.
    EXPECT_TRUE(waitUntil([&] { return f.discovery.isOpen(); }, 6000ms));
    // Two opens: the refresh and the timer's reopen. The refused attempt is not among them.
    EXPECT_EQ(f.net.opened, 2);
}
