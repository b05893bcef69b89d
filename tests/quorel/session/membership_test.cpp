// Group membership between controllers on loopback: joins with approval, the limits, leaving,
// removal, renaming, the heartbeat and what members make of the master's messages.

#include "session_test_support.h"

#include <gtest/gtest.h>

using namespace quorel;
using namespace quorel::test;

namespace {

const QString localhost = QStringLiteral("127.0.0.1");

// Scans the master's pending join list by member id. It returns false on an empty list, so
// waitUntil on it keeps polling until the request has reached the master.
bool hasPending(Device& master, const QString& id) {
    for (const JoinRequest& r : master->pendingJoins()) {
        if (r.member().id() == id) {
            return true;
        }
    }
    return false;
}

// Copies member ids in the order the device's list holds them, so comparing with a vector also
// checks the order: the master first, then members in the order they were approved.
std::vector<QString> memberIds(Device& d) {
    std::vector<QString> ids;
    for (const DeviceMember& m : d->members()) {
        ids.push_back(m.id());
    }
    return ids;
}

// Every notice a device showed, in order.
struct NoticeLog {
    // Keeps only distinct consecutive notices. A changed signal that leaves the notice empty or
    // the same as the last entry adds nothing, so several signals for one event log it once.
    std::vector<QString> notices;
    // The lambda captures this and d by reference. The log must not be copied or moved after
    // construction, and it must not outlive the device it listens to.
    explicit NoticeLog(Device& d) {
        QObject::connect(d.session.get(), &session::SessionController::changed, [this, &d] {
            const QString n = d.notice();
            if (!n.isEmpty() && (notices.empty() || notices.back() != n)) {
                notices.push_back(n);
            }
        });
    }
    // Counts exact matches. Consecutive repeats are dropped, so a notice shown twice in a row
    // counts once, while the same notice with another in between counts twice.
    size_t count(const QString& text) const {
        return static_cast<size_t>(std::count(notices.begin(), notices.end(), text));
    }
};

} // namespace

TEST(SessionMembership, DiscoverJoinAndApprove) {
    MulticastBus bus;
    Device master(bus, "m", "Master"), b(bus, "b", "Bee");
    runTask(b->initialize());
    runTask(master->createRoom());
    EXPECT_EQ(master.notice(), u8("播放组已创建，等待其他设备加入"));
    // The group is found through discovery on the shared bus.
    ASSERT_TRUE(waitUntil([&] { return !b->discoveredRooms().empty(); }));
    // Takes the first discovered room. With one master on the bus this is the room just created,
    // and a member count of 1 means the master alone.
    const DiscoveredRoom room = b->discoveredRooms().front();
    EXPECT_EQ(room.name(), "Master");
    EXPECT_EQ(room.port(), master->serverPort());
    EXPECT_EQ(room.members(), 1);

    // The join task finishes once the request is sent, not when it is approved. That is why b
    // still awaits acceptance right after it and the master's pending list has to be polled.
    runTask(b->join(room.address(), room.port()));
    EXPECT_TRUE(b->awaitingAcceptance());
    ASSERT_TRUE(waitUntil([&] { return hasPending(master, "b"); }));
    EXPECT_EQ(b.notice(), u8("已发送加入申请，请等待主控接受"));
    // The master records the joiner's address as seen on the connection, here the loopback
    // address.
    EXPECT_EQ(master->pendingJoins().front().member().address(), "127.0.0.1");

    // Approval brings b to standby. Afterwards both sides list m then b, b shares the master's
    // session id, and the pending list is empty.
    master->approveJoin("b");
    ASSERT_TRUE(waitUntil([&] { return b->phase() == SessionPhase::standby; }));
    EXPECT_EQ(master.notice(), u8("Bee 已加入"));
    EXPECT_EQ(b.notice(), u8("已连接，等待主控选择资源"));
    EXPECT_FALSE(b->awaitingAcceptance());
    EXPECT_EQ(b->sessionId(), master->sessionId());
    EXPECT_EQ(b->masterId(), "m");
    EXPECT_FALSE(b->isMaster());
    EXPECT_TRUE(master->pendingJoins().empty());
    EXPECT_EQ(memberIds(b), (std::vector<QString>{"m", "b"}));
    EXPECT_EQ(memberIds(master), (std::vector<QString>{"m", "b"}));
    // The master's advertisement follows the member count.
    ASSERT_TRUE(waitUntil(
        [&] {
            // The advertised count does not follow the approval at once, so this wait is allowed 8
            // seconds for it to reach 2.
            return !b->discoveredRooms().empty() && b->discoveredRooms().front().members() == 2;
        },
        std::chrono::milliseconds(8000)));
}

// Six devices at most: approving into a full group and joining it are both refused.
TEST(SessionMembership, GroupHoldsSixDevices) {
    MulticastBus bus;
    Device master(bus, "m", "Master");
    // Seven candidates, d0 to d6, each named by its id. Counting the master, that is more devices
    // than the group can hold.
    std::vector<std::unique_ptr<Device>> devices;
    for (int i = 0; i < 7; ++i) {
        const QString id = QStringLiteral("d%1").arg(i);
        devices.push_back(std::make_unique<Device>(bus, id, id));
    }
    // formGroup brings the group to five (the master plus d0 to d3), leaving one free place.
    ASSERT_TRUE(formGroup(
        master, {devices[0].get(), devices[1].get(), devices[2].get(), devices[3].get()}));
    // Two more wait for approval; only one of them fits.
    for (int i : {4, 5}) {
        runTask((*devices[i])->join(localhost, master->serverPort()));
        ASSERT_TRUE(waitUntil([&] { return hasPending(master, (*devices[i])->device().id()); }));
    }
    master->approveJoin("d4");
    ASSERT_TRUE(waitUntil([&] { return (*devices[4])->phase() == SessionPhase::standby; }));
    // With d4 approved the group holds six, so approving d5 fails. d5 shows the full-group error
    // and ends disconnected rather than in standby.
    master->approveJoin("d5");
    ASSERT_TRUE(waitUntil([&] { return !devices[5]->error().isEmpty(); }));
    EXPECT_EQ(devices[5]->error(), u8("播放组已满（最多六台）"));
    EXPECT_EQ((*devices[5])->phase(), SessionPhase::disconnected);
    // The seventh device is refused at once.
    runTask((*devices[6])->join(localhost, master->serverPort()));
    ASSERT_TRUE(waitUntil([&] { return !devices[6]->error().isEmpty(); }));
    EXPECT_EQ(devices[6]->error(), u8("播放组已满或设备已连接"));
    EXPECT_EQ(master->members().size(), 6u);
    // d0's list is polled because the new member list reaches existing members some time after
    // d4's approval.
    ASSERT_TRUE(waitUntil([&] { return (*devices[0])->members().size() == 6; }));
}

TEST(SessionMembership, TwelveJoinsWaitAtMost) {
    MulticastBus bus;
    Device master(bus, "m", "Master", patientTimings());
    runTask(master->createRoom());
    std::vector<std::unique_ptr<RawPeer>> peers;
    // Thirteen raw peers join one after another. Each waits for its first reply before the next
    // opens, so the requests arrive in order and the thirteenth is the first past the limit of
    // twelve.
    for (int i = 0; i < 13; ++i) {
        peers.push_back(std::make_unique<RawPeer>(master->serverPort()));
        ASSERT_TRUE(peers.back()->open());
        peers.back()->join("p" + std::to_string(i), "P");
        ASSERT_TRUE(waitUntil([&] { return !peers.back()->types().empty(); }));
    }
    EXPECT_EQ(master->pendingJoins().size(), 12u);
    // Each of the first twelve has received exactly one message, the "pending" answer.
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(peers[i]->types(), std::vector<std::string>{"pending"});
    }
    // The thirteenth gets a "rejected" message with the same reason text as a join to a full
    // group. The master then closes the connection with the normal close code 1000.
    const auto refusal = peers[12]->last("rejected");
    ASSERT_TRUE(refusal);
    EXPECT_EQ((*refusal)["reason"], "播放组已满或设备已连接");
    ASSERT_TRUE(waitUntil([&] { return peers[12]->closeCode() == 1000; }));
}

// One host that holds 40 half request heads open (and would open them again as the head limit
// ends them) keeps no other device out: a join from another address is answered at once.
TEST(SessionMembership, HalfRequestHeadsFromOneHostKeepNoOtherDeviceOut) {
    MulticastBus bus;
    Device master(bus, "m", "Master"), b(bus, "b", "Bee");
    runTask(master->createRoom());
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 40; ++i) {
        held.push_back(std::make_unique<RawClient>(master->serverPort(),
                                                   QHostAddress(QStringLiteral("127.0.0.2"))));
        held.back()->write("GET /quorel HTTP/1.1\r\nHost: x\r\n");
    }
    // A short pause lets the server accept all forty before the other clients connect.
    runFor(std::chrono::milliseconds(100));

    RawPeer peer(master->serverPort());
    ASSERT_TRUE(peer.open());
    peer.join("p", "Peer");
    ASSERT_TRUE(waitUntil([&] { return !peer.types().empty(); }));
    EXPECT_EQ(peer.types(), std::vector<std::string>{"pending"});

    runTask(b->join(localhost, master->serverPort()));
    // On failure, prints b's error text; value_or gives an empty string when there is none.
    EXPECT_FALSE(b->error().has_value()) << b->error().value_or(QString()).toStdString();
    ASSERT_TRUE(waitUntil([&] { return hasPending(master, "b"); }));
    EXPECT_EQ(b.notice(), u8("已发送加入申请，请等待主控接受"));
}

// Invalid devices and a second join close only that connection, with 1008.
TEST(SessionMembership, InvalidJoinsCloseWithPolicyViolation) {
    // Each case breaks one join field. The port is given explicitly, so the id and name cases use
    // a valid one.
    struct Case {
        const char* name;
        std::string id;
        std::string deviceName;
        int port;
    };
    // The edge values are a 129-character id, a 65-character name, and ports 0 and 65536 just
    // outside the TCP range. A 64-character name is shown to be accepted further down.
    const Case cases[] = {
        {"empty id", "", "N", 19786},   {"129-character id", std::string(129, 'i'), "N", 19786},
        {"empty name", "x", "", 19786}, {"65-character name", "x", std::string(65, 'n'), 19786},
        {"port 0", "x", "N", 0},        {"port 65536", "x", "N", 65536},
    };
    MulticastBus bus;
    Device master(bus, "m", "Master", patientTimings()), b(bus, "b", "B", patientTimings());
    // Running the cases against a formed group lets the end of the test confirm that bad
    // connections leave the existing member and the member count untouched.
    ASSERT_TRUE(formGroup(master, {&b}));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RawPeer peer(master->serverPort());
        ASSERT_TRUE(peer.open());
        peer.join(k.id, k.deviceName, k.port);
        // closeCode is -1 while the connection is open. This waits for any close, then requires
        // 1008.
        ASSERT_TRUE(waitUntil([&] { return peer.closeCode() != -1; }));
        EXPECT_EQ(peer.closeCode(), 1008);
        EXPECT_TRUE(master->pendingJoins().empty());
    }
    {
        SCOPED_TRACE("join twice");
        RawPeer peer(master->serverPort());
        peer.join("twice", "T");
        ASSERT_TRUE(waitUntil([&] { return peer.has("pending"); }));
        // A second join on a connection that already has a pending request ends that connection.
        // Its first request is withdrawn too, so the pending list is polled until it is empty.
        peer.join("twice", "T");
        ASSERT_TRUE(waitUntil([&] { return peer.closeCode() != -1; }));
        EXPECT_EQ(peer.closeCode(), 1008);
        ASSERT_TRUE(waitUntil([&] { return master->pendingJoins().empty(); }));
    }
    {
        SCOPED_TRACE("a 64-character name is fine");
        RawPeer peer(master->serverPort());
        // 64 characters is still accepted. This request is still pending when the test ends.
        peer.join("long", std::string(64, 'n'));
        ASSERT_TRUE(waitUntil([&] { return peer.has("pending"); }));
    }
    EXPECT_EQ(b->phase(), SessionPhase::standby);
    EXPECT_EQ(master->members().size(), 2u);
}

TEST(SessionMembership, RefusedJoins) {
    MulticastBus bus;
    // twin reuses id "b" with another name, to test joining with an id that is already a member.
    Device master(bus, "m", "Master"), b(bus, "b", "B"), c(bus, "c", "C"), twin(bus, "b", "Twin");
    ASSERT_TRUE(formGroup(master, {&b}));
    {
        SCOPED_TRACE("join to a member");
        // c sends its join to b's server port. b is a member, not the master, so the join is
        // refused.
        runTask(c->join(localhost, b->serverPort()));
        ASSERT_TRUE(waitUntil([&] { return !c.error().isEmpty(); }));
        EXPECT_EQ(c.error(), u8("此设备当前不是主控"));
        EXPECT_FALSE(c->awaitingAcceptance());
    }
    {
        SCOPED_TRACE("an id that is already a member");
        runTask(twin->join(localhost, master->serverPort()));
        ASSERT_TRUE(waitUntil([&] { return !twin.error().isEmpty(); }));
        EXPECT_EQ(twin.error(), u8("播放组已满或设备已连接"));
    }
    {
        SCOPED_TRACE("join while preparing");
        // The probe sets the master's phase to preparing without any playback. It is set back to
        // standby afterwards so the later cases meet a master that accepts joins.
        SessionControllerProbe::setPhase(*master.session, SessionPhase::preparing);
        runTask(c->join(localhost, master->serverPort()));
        ASSERT_TRUE(waitUntil([&] { return !c.error().isEmpty() && !c->awaitingAcceptance(); }));
        EXPECT_EQ(c.error(), u8("播放期间禁止加入，请等待待命状态"));
        SessionControllerProbe::setPhase(*master.session, SessionPhase::standby);
    }
    {
        SCOPED_TRACE("rejected by the user");
        runTask(c->join(localhost, master->serverPort()));
        ASSERT_TRUE(waitUntil([&] { return hasPending(master, "c"); }));
        // rejectJoin refuses c. The final member list shows that none of the refused devices were
        // added.
        master->rejectJoin("c");
        ASSERT_TRUE(waitUntil([&] { return !c.error().isEmpty(); }));
        EXPECT_EQ(c.error(), u8("主控拒绝了加入申请"));
    }
    EXPECT_EQ(memberIds(master), (std::vector<QString>{"m", "b"}));
}

// A join request expires after 60 s on the monotonic clock; the wall clock has no say.
TEST(SessionMembership, JoinRequestsExpireOnTheMonotonicClock) {
    MulticastBus bus;
    Device master(bus, "m", "Master"), b(bus, "b", "B");
    runTask(master->createRoom());
    runTask(b->join(localhost, master->serverPort()));
    ASSERT_TRUE(waitUntil([&] { return hasPending(master, "b"); }));
    // The stored request time is kept so the test can show that shifting the clocks does not
    // rewrite it.
    const auto requestedAt = master->pendingJoins().front().requestedAt();

    // The wall clock jumps two hours and the monotonic clock moves 59 s past the request, which is
    // under the 60-second limit. The request stays pending, so expiry does not follow wall time.
    master.clocks.wallOffset = std::chrono::hours(2);
    master.clocks.monotonicOffsetUs = 59'000'000;
    runFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(hasPending(master, "b"));
    EXPECT_EQ(master->pendingJoins().front().requestedAt(), requestedAt);

    // At 61 s the limit has passed. The request is dropped and b receives the timeout error.
    master.clocks.monotonicOffsetUs = 61'000'000;
    ASSERT_TRUE(waitUntil([&] { return !b.error().isEmpty(); }));
    EXPECT_EQ(b.error(), u8("加入申请已超时，请重新申请"));
    EXPECT_TRUE(master->pendingJoins().empty());
}

// Silence for longer than the limit drops the member on the master and the master on the
// member; the other members learn of it.
TEST(SessionMembership, SilentPeersAreDropped) {
    MulticastBus bus;
    // c keeps default timings because it only has to learn of b's drop, while the master and b use
    // quickTimings.
    Device master(bus, "m", "Master", quickTimings()), b(bus, "b", "Bee", quickTimings()),
        c(bus, "c", "C");
    ASSERT_TRUE(formGroup(master, {&c}));
    // b connects through the proxy so that traffic between b and the master can be stopped, while
    // c stays directly connected.
    SilenceProxy proxy(master->serverPort());
    runTask(b->join(localhost, proxy.port()));
    ASSERT_TRUE(waitUntil([&] { return hasPending(master, "b"); }));
    master->approveJoin("b");
    ASSERT_TRUE(waitUntil([&] { return b->phase() == SessionPhase::standby; }));
    ASSERT_TRUE(waitUntil([&] { return c->members().size() == 3; }));

    // Once forwarding stops, each side times out on the other. b shows the heartbeat error and
    // ends disconnected, the master drops b and notifies, and c's list falls back to two while c
    // stays in standby.
    proxy.forwarding = false;
    ASSERT_TRUE(waitUntil([&] { return !b.error().isEmpty(); }));
    EXPECT_EQ(b.error(), u8("主控心跳超时，已停止旧播放，请重新建组"));
    EXPECT_EQ(b->phase(), SessionPhase::disconnected);
    ASSERT_TRUE(waitUntil([&] { return master->members().size() == 2; }));
    EXPECT_EQ(master.notice(), u8("设备已退出，其他设备继续播放；请检查声道分配"));
    ASSERT_TRUE(waitUntil([&] { return c->members().size() == 2; }));
    EXPECT_EQ(c->phase(), SessionPhase::standby);
}

// A member's "leave" is told once, by its name, although its connection closes afterwards.
TEST(SessionMembership, LeaveIsToldOnceByName) {
    MulticastBus bus;
    Device master(bus, "m", "Master"), b(bus, "b", "Bee"), c(bus, "c", "C");
    ASSERT_TRUE(formGroup(master, {&b, &c}));
    // The log starts after the group is formed, so the join notices are not in it.
    NoticeLog log(master);
    runTask(b->leave());
    EXPECT_EQ(b->phase(), SessionPhase::disconnected);
    EXPECT_FALSE(b->isMaster());
    ASSERT_TRUE(waitUntil([&] { return master->members().size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return c->members().size() == 2; }));
    // The extra time lets b's closing connection reach the master. The log must still hold one
    // notice naming Bee and nothing more for the close.
    runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(log.notices, std::vector<QString>{u8("Bee 已退出，请检查声道分配")});
    // The master keeps one connection, to c; b has none.
    EXPECT_EQ(master->connectionCount(), 1u);
    EXPECT_EQ(b->connectionCount(), 0u);
}

TEST(SessionMembership, RemovalAndRemovingOneThatLeft) {
    MulticastBus bus;
    Device master(bus, "m", "Master"), b(bus, "b", "Bee"), c(bus, "c", "C");
    ASSERT_TRUE(formGroup(master, {&b, &c}));
    // removeMember sets the master's notice at once, while b's error and c's shorter list arrive
    // over the network.
    master->removeMember("b");
    EXPECT_EQ(master.notice(), u8("设备已移出，请检查声道分配"));
    ASSERT_TRUE(waitUntil([&] { return !b.error().isEmpty(); }));
    EXPECT_EQ(b.error(), u8("主控已将本机移出播放组"));
    ASSERT_TRUE(waitUntil([&] { return c->members().size() == 2; }));

    // Gone meanwhile: no notice, no broadcast.
    master->clearNotice();
    const int masterChanges = master.changes;
    const int memberChanges = c.changes;
    // b is no longer a member and m is the master itself. Both calls must leave the notice unset,
    // fire no change on either device, and keep the list as m and c.
    master->removeMember("b");
    master->removeMember("m");
    runFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(master->notice());
    EXPECT_EQ(master.changes, masterChanges);
    EXPECT_EQ(c.changes, memberChanges);
    EXPECT_EQ(memberIds(master), (std::vector<QString>{"m", "c"}));
}

// The later of two joins wins; the earlier attempt gives up and leaves nothing behind.
TEST(SessionMembership, TwoJoinsInARow) {
    MulticastBus bus;
    Device one(bus, "one", "One"), two(bus, "two", "Two"), b(bus, "b", "B");
    runTask(one->createRoom());
    runTask(two->createRoom());
    // Both joins are created before either task runs, so the second starts while the first is
    // still unfinished.
    auto first = b->join(localhost, one->serverPort());
    auto second = b->join(localhost, two->serverPort());
    runTask(std::move(first));
    runTask(std::move(second));
    // Only two receives a pending request to approve, and b's master id afterwards confirms it
    // ended up with two.
    ASSERT_TRUE(waitUntil([&] { return hasPending(two, "b"); }));
    two->approveJoin("b");
    ASSERT_TRUE(waitUntil([&] { return b->phase() == SessionPhase::standby; }));
    EXPECT_EQ(b->masterId(), "two");
    // The pause gives one time to see any leftover request from b. None may remain, and b keeps a
    // single connection.
    runFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(one->pendingJoins().empty());
    EXPECT_EQ(b->connectionCount(), 1u);
}

TEST(SessionMembership, JoinWhileMasterDissolvesTheGroup) {
    MulticastBus bus;
    Device a(bus, "a", "A"), b(bus, "b", "B"), other(bus, "o", "Other");
    ASSERT_TRUE(formGroup(a, {&b}));
    runTask(other->createRoom());
    // a, master of a group with b, joins another group. This dissolves a's own group, so b shows
    // the dissolved error, while a's request still reaches other.
    runTask(a->join(localhost, other->serverPort()));
    ASSERT_TRUE(waitUntil([&] { return !b.error().isEmpty(); }));
    EXPECT_EQ(b.error(), u8("主控已解散播放组"));
    ASSERT_TRUE(waitUntil([&] { return hasPending(other, "a"); }));
}

TEST(SessionMembership, UnreachableOrInvalidMaster) {
    MulticastBus bus;
    Device b(bus, "b", "B");
    // Listening on port 0 takes a free port from the system. Closing the server right away leaves
    // a port where nothing listens, so b's connection fails.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 unused = closed.serverPort();
    closed.close();
    runTask(b->join(localhost, unused));
    // The connection error is a fixed prefix followed by details, so only the start is compared.
    EXPECT_TRUE(b.error().startsWith(u8("无法连接主控，请检查同一局域网、地址和防火墙：")))
        << b.error().toStdString();
    EXPECT_FALSE(b->awaitingAcceptance());

    // An empty host, a blank host, and ports just outside 1..65535 all give the same address
    // error, and b never starts awaiting acceptance.
    const std::pair<QString, int> invalid[] = {
        {QString(), 19786}, {QStringLiteral("   "), 19786}, {localhost, 0}, {localhost, 65536}};
    for (const auto& [host, port] : invalid) {
        SCOPED_TRACE(host.toStdString() + ":" + std::to_string(port));
        // Clearing the notice removes the previous case's error, so each check sees the error from
        // its own call.
        b->clearNotice();
        runTask(b->join(host, port));
        EXPECT_EQ(b.error(), u8("请输入有效的主控地址和端口"));
        EXPECT_FALSE(b->awaitingAcceptance());
    }
}

TEST(SessionMembership, RenameRules) {
    MulticastBus bus;
    Device master(bus, "m", "Master", patientTimings()), b(bus, "b", "B", patientTimings());
    ASSERT_TRUE(formGroup(master, {&b}));
    const QString tooLong(65, QLatin1Char('n'));
    // Empty, blank and 65-character names are refused locally with one message, and the name stays
    // "B".
    for (const QString& bad : {QString(), QStringLiteral("   "), tooLong}) {
        b->clearNotice();
        b->rename(bad);
        EXPECT_EQ(b.error(), u8("设备名称应为 1 至 64 个字符"));
        EXPECT_EQ(b->device().name(), "B");
    }
    // Surrounding spaces are trimmed before the name is stored, and the new name reaches the
    // master's list, where b comes last.
    b->rename(QStringLiteral("  Bee  "));
    EXPECT_EQ(b->device().name(), "Bee");
    ASSERT_TRUE(waitUntil([&] { return master->members().back().name() == "Bee"; }));
    // The master's new name reaches b's list, where the master comes first, and later the
    // advertised room name, hence the longer wait.
    master->rename(QStringLiteral("Boss"));
    ASSERT_TRUE(waitUntil([&] { return b->members().front().name() == "Boss"; }));
    ASSERT_TRUE(waitUntil(
        [&] {
            return !b->discoveredRooms().empty() && b->discoveredRooms().front().name() == "Boss";
        },
        std::chrono::milliseconds(8000)));

    // From a hand-written member: blank or too long names are ignored, a good one is trimmed.
    RawPeer peer(master->serverPort());
    peer.join("raw", "Raw");
    ASSERT_TRUE(waitUntil([&] { return hasPending(master, "raw"); }));
    master->approveJoin("raw");
    ASSERT_TRUE(waitUntil([&] { return peer.has("welcome"); }));
    const std::string session = master->sessionId()->toStdString();
    // From a raw member, a blank name and a 65-character name are dropped without reply, while "
    // Ray " is trimmed and applied.
    for (const std::string& name :
         {std::string("  "), std::string(65, 'r'), std::string(" Ray ")}) {
        Json f = Json::object();
        f["sessionId"] = session;
        f["name"] = name;
        peer.send("rename", f);
    }
    ASSERT_TRUE(waitUntil([&] { return master->members().back().name() == "Ray"; }));
    // -1 means the connection is still open: bad renames from an accepted member do not close it,
    // unlike bad joins.
    EXPECT_EQ(peer.closeCode(), -1);
}

// Until it is accepted, a connection may only join and ping.
TEST(SessionMembership, PendingConnectionsAreIgnoredButPinged) {
    MulticastBus bus;
    Device master(bus, "m", "Master", patientTimings());
    runTask(master->createRoom());
    RawPeer peer(master->serverPort());
    peer.join("p", "P");
    ASSERT_TRUE(waitUntil([&] { return hasPending(master, "p"); }));
    const std::string session = master->sessionId()->toStdString();
    // One payload carries the fields of all five message types. Each message is well formed yet
    // must have no effect from a connection that is not accepted.
    Json f = Json::object();
    f["sessionId"] = session;
    f["name"] = "Renamed";
    f["volume"] = 0.1;
    f["channel"] = "left";
    f["muted"] = true;
    master->clearNotice();
    for (const char* type : {"rename", "output", "leave", "takeover_request", "ready"}) {
        peer.send(type, f);
    }
    // A pending connection still gets its ping answered. Because the pong follows the other
    // messages on the same connection, their lack of effect can be checked once it arrives.
    peer.send("ping");
    ASSERT_TRUE(waitUntil([&] { return peer.has("pong"); }));
    EXPECT_TRUE(hasPending(master, "p"));
    EXPECT_EQ(master->pendingJoins().front().member().name(), "P");
    EXPECT_EQ(master->members().size(), 1u);
    EXPECT_FALSE(master->notice());
    EXPECT_EQ(peer.closeCode(), -1);
}

// What a member makes of a master's messages, from a master written by hand.
TEST(SessionMembership, MemberReadsTheMastersLists) {
    // Builds a device entry whose name equals its id.
    const auto member = [](const std::string& id) { return deviceJson(id, id); };
    struct Case {
        const char* name;
        std::string type;
        Json members;
        const char* error; // what the member then shows
        const char* notice;
    };
    // Seven entries with this device, b, first, one more than a group can hold.
    Json seven = Json::array();
    for (int i = 0; i < 7; ++i) {
        seven.push_back(member(i == 0 ? "b" : "x" + std::to_string(i)));
    }
    // The member must refuse every one of these lists. Only the first, well formed but without b,
    // counts as removal, with an empty error; the others are treated as a lost master.
    const Case cases[] = {
        {"members without this device", "members", Json::array({member("m"), member("x")}), "",
         "本机已被移出播放组"},
        {"members with seven entries", "members", seven, "主控连接已断开，播放已停止，请重新建组",
         "主控连接已断开，播放已停止，请重新建组"},
        {"members with a duplicate", "members",
         Json::array({member("m"), member("b"), member("m")}),
         "主控连接已断开，播放已停止，请重新建组", "主控连接已断开，播放已停止，请重新建组"},
        {"welcome without this device", "welcome", Json::array({member("m")}),
         "主控连接已断开，播放已停止，请重新建组", "主控连接已断开，播放已停止，请重新建组"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MulticastBus bus;
        // The RecordingServer keeps each message it receives and each connection, so the test
        // plays the master by hand.
        RecordingServer master;
        Device b(bus, "b", "B");
        size_t largest = 0;
        QObject::connect(b.session.get(), &session::SessionController::changed,
                         [&] { largest = std::max(largest, b->members().size()); });
        runTask(b->join(localhost, master.port()));
        ASSERT_TRUE(waitUntil([&] { return !master.messages.empty(); }));
        EXPECT_EQ(master.messages.front()["type"], "join");
        ControlConnection& link = *master.connections.front();
        Json welcome = Json::object();
        // The members message later carries the same 32-character session id, so it is read as
        // belonging to this session.
        welcome["sessionId"] = std::string(32, 'a');
        welcome["masterId"] = "m";
        welcome["masterSelectionRequired"] = false;
        welcome["members"] = Json::array({member("m"), member("b")});
        welcome["playbackMode"] = "sequential";
        // In the welcome case the bad list goes into the welcome itself. Otherwise a good welcome
        // first brings b to standby, and then the bad list follows.
        if (k.type == "welcome") {
            welcome["members"] = k.members;
            link.send("welcome", welcome);
        } else {
            link.send("welcome", welcome);
            ASSERT_TRUE(waitUntil([&] { return b->phase() == SessionPhase::standby; }));
            Json list = Json::object();
            list["sessionId"] = std::string(32, 'a');
            list["members"] = k.members;
            list["readyIds"] = Json::array();
            link.send("members", list);
        }
        // In every case b ends disconnected, with no session id and not awaiting acceptance.
        ASSERT_TRUE(waitUntil([&] {
            return b->phase() == SessionPhase::disconnected && !b->sessionId() &&
                   !b->awaitingAcceptance();
        }));
        ASSERT_TRUE(waitUntil([&] { return b.error() == u8(k.error); }));
        EXPECT_EQ(b.notice(), u8(k.notice));
        // A list that failed to read was never taken in.
        EXPECT_LE(largest, 2u);
    }
}

// Leaving finishes every step when the engine or the platform fails: no connection stays open.
TEST(SessionMembership, LeaveFinishesWhenStopOrReleaseFails) {
    // Runs once with the engine stop failing and once with the focus release failing.
    for (const bool failStop : {true, false}) {
        SCOPED_TRACE(failStop ? "stop fails" : "release fails");
        MulticastBus bus;
        Device master(bus, "m", "Master"), b(bus, "b", "B"), c(bus, "c", "C");
        ASSERT_TRUE(formGroup(master, {&b, &c}));
        master.port.failStop = failStop;
        master.focus.failRelease = !failStop;
        // Either failure surfaces as an exception from leave. Even so, all connections close, the
        // phase becomes disconnected and focus is last set inactive.
        EXPECT_ANY_THROW(runTask(master->leave()));
        EXPECT_EQ(master->connectionCount(), 0u);
        EXPECT_EQ(master->phase(), SessionPhase::disconnected);
        EXPECT_EQ(master.focus.calls.back(), "active:false");
        for (Device* m : {&b, &c}) {
            // Each member is still told that the group was dissolved, despite the failure.
            ASSERT_TRUE(waitUntil([&] { return m->error() == u8("主控已解散播放组"); }));
        }
    }
}
