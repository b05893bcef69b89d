// The headless device (quorel_session_peer) as the cross-process tests drive it, here in this
// machine's own network namespace on system-chosen ports: a start that cannot bind ends the
// process with status 1, and its state line shows the takeover request, a pending join and the
// master selection that group play stopped by a fault leaves behind.

#include "peer/peer_group.h"

#include <gtest/gtest.h>

namespace quorel::test {
namespace {

using std::chrono::milliseconds;

QStringList peerArgs(const std::string& id) {
    return {"--engine", QUOREL_AUDIO_TESTING_SO, "--id", QString::fromStdString(id), "--port", "0"};
}

// The state line's field `key`; a discarded value when the line lacks it.
PeerJson field(const PeerProcess& p, const char* key) {
    return p.state().is_object() && p.state().contains(key)
               ? p.state()[key]
               : PeerJson(PeerJson::value_t::discarded);
}

int controlPort(const PeerProcess& p) {
    const PeerJson& s = p.state();
    return s.is_object() && s["device"].is_object() && s["device"]["port"].is_number_integer()
               ? s["device"]["port"].get<int>()
               : 0;
}

TEST(HeadlessDevice, AStartThatCannotBindEndsWithStatusOne) {
    ASSERT_TRUE(haveProgram("strace")) << "strace is needed to refuse the binds";
    // Every bind refused: the control port, the fallback to any free port and multicast DNS.
    QStringList args{
        "-f", "-o", "/dev/null", "-e", "inject=bind:error=EADDRINUSE", QUOREL_SESSION_PEER};
    args << peerArgs("refused-" + std::to_string(getpid()));
    PeerProcess peer(QStringLiteral("strace"), args, "refused");
    const std::optional<int> status = peer.exitStatus(20000);
    ASSERT_TRUE(status) << "still running or crashed after a failed start";
    EXPECT_EQ(*status, 1);
    const std::string errors = peer.errors();
    EXPECT_NE(errors.find("initialize failed: SocketException: "), std::string::npos) << errors;
    // Whatever it printed on its way out, it never had a control port.
    peer.poll(0);
    EXPECT_EQ(controlPort(peer), 0) << peer.state().dump();
}

TEST(HeadlessDevice, StateLineShowsJoinTakeoverAndMasterSelection) {
    TempDir folder;
    const std::string tag = std::to_string(getpid());
    // Readable, so the master's check passes, but no audio: the master's preparation fails.
    const std::string broken = folder.file("broken.flac");
    writeBytes(broken, std::vector<unsigned char>(4096, 'x'));

    PeerProcess master(QUOREL_SESSION_PEER, peerArgs("hm-" + tag), "hm-" + tag);
    ASSERT_TRUE(until({&master}, [&] { return controlPort(master) > 0; })) << master.errors();
    for (const char* flag : {"masterSelectionRequired", "awaitingAcceptance"}) {
        EXPECT_EQ(field(master, flag), false) << flag;
    }
    EXPECT_TRUE(field(master, "takeoverRequesterId").is_null()) << master.state().dump();
    master.send("create");
    ASSERT_TRUE(until({&master}, [&] { return master.text("phase") == "standby"; }));

    PeerProcess member(QUOREL_SESSION_PEER, peerArgs("hd-" + tag), "hd-" + tag);
    const Peers both{&master, &member};
    ASSERT_TRUE(until(both, [&] { return member.text("phase") == "disconnected"; }));
    EXPECT_EQ(field(member, "awaitingAcceptance"), false);
    member.send("join 127.0.0.1 " + std::to_string(controlPort(master)));
    ASSERT_TRUE(until(both, [&] {
        return pendingHas(master, member.id()) && field(member, "awaitingAcceptance") == true;
    })) << member.state().dump();
    master.send("approve " + member.id());
    ASSERT_TRUE(until(both, [&] {
        return member.text("phase") == "standby" && field(member, "awaitingAcceptance") == false;
    })) << member.state().dump();

    member.send("takeover");
    ASSERT_TRUE(until(both, [&] { return master.text("takeoverRequesterId") == member.id(); }))
        << master.state().dump();
    master.send("reject-takeover");
    ASSERT_TRUE(until(both, [&] { return field(master, "takeoverRequesterId").is_null(); }))
        << master.state().dump();

    master.send("play " + broken);
    ASSERT_TRUE(until(both, [&] { return field(master, "masterSelectionRequired") == true; }))
        << master.state().dump();
    EXPECT_EQ(master.text("phase"), "standby");
    master.send("confirm-master");
    ASSERT_TRUE(until(both, [&] { return field(master, "masterSelectionRequired") == false; }))
        << master.state().dump();
    EXPECT_EQ(master.text("masterId"), master.id());
}

} // namespace
} // namespace quorel::test
