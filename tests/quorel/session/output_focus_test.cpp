// Output settings across the group, audio focus with its attenuation, interruptions and the
// refresh of discovery and addresses.

#include "session_test_support.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace quorel;
using namespace quorel::test;

namespace {

const QString localhost = QStringLiteral("127.0.0.1");

// Copies the device's members into a per-thread vector so the returned pointer outlives the call.
// The next call on the same thread overwrites that vector, so a caller must read what it needs
// before calling again. Returns nullptr when no member has the id.
const DeviceMember* memberOf(Device& d, const QString& id) {
    static thread_local std::vector<DeviceMember> members;
    members = d->members();
    for (const DeviceMember& m : members) {
        if (m.id() == id) {
            return &m;
        }
    }
    return nullptr;
}

} // namespace

// Each case sets the left channel, muted, with one volume; the stored and sent volume is clamped
// to [0, 1]. For example, 1.5 becomes 1.0, -0.2 becomes 0.0 and infinity becomes 1.0. A NaN volume
// is then shown to reject the whole call, channel included.
TEST(SessionOutput, VolumeIsClampedAndNaNIgnored) {
    struct Case {
        const char* name;
        double volume;
        double stored;
    };
    const Case cases[] = {
        {"above one", 1.5, 1.0},
        {"below zero", -0.2, 0.0},
        {"inside", 0.35, 0.35},
        {"infinite", std::numeric_limits<double>::infinity(), 1.0},
    };
    MulticastBus bus;
    Device a(bus, "a", "A");
    runTask(a->initialize());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        a->setOutput(AudioChannel::left, true, k.volume);
        EXPECT_EQ(a->device().volume(), k.stored);
        EXPECT_EQ(a->device().channel(), AudioChannel::left);
        EXPECT_TRUE(a->device().muted());
        // Asserted rather than expected so that back() below is never reached on an empty list.
        ASSERT_FALSE(a.port.outputs.empty());
        EXPECT_EQ(a.port.outputs.back().volume, k.stored);
        EXPECT_EQ(a.port.outputs.back().channel, AudioChannel::left);
    }
    // Snapshots of the change count and the engine calls so far, so the NaN call can be shown to
    // cause neither.
    const int changes = a.changes;
    const size_t outputs = a.port.outputs.size();
    // Right channel and unmuted are asked for here, yet the channel stays left: with a NaN volume
    // nothing of the request is applied.
    a->setOutput(AudioChannel::right, false, std::nan(""));
    EXPECT_EQ(a->device().volume(), 1.0);
    EXPECT_EQ(a->device().channel(), AudioChannel::left);
    EXPECT_EQ(a.changes, changes);
    EXPECT_EQ(a.port.outputs.size(), outputs);
}

TEST(SessionOutput, MasterSetsEveryOutputMembersOnlyTheirOwn) {
    MulticastBus bus;
    Device master(bus, "m", "Master"), b(bus, "b", "B"), c(bus, "c", "C");
    ASSERT_TRUE(formGroup(master, {&b, &c}));

    // A member changes itself; the master takes it in and tells everyone.
    b->setOutput(AudioChannel::left, false, 0.5);
    // The change travels from b to the master and on to c, so this waits on c's view rather than
    // on b's own.
    ASSERT_TRUE(waitUntil([&] {
        const DeviceMember* seen = memberOf(c, "b");
        return seen && seen->volume() == 0.5 && seen->channel() == AudioChannel::left;
    }));
    EXPECT_EQ(memberOf(master, "b")->volume(), 0.5);

    // A member cannot change another device.
    b->setOutput(AudioChannel::right, true, 0.1, QStringLiteral("c"));
    // A fixed wait, because success here means nothing arrives, and waitUntil would have no
    // condition to wait for.
    runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(memberOf(master, "c")->volume(), 1.0);
    EXPECT_EQ(c->device().volume(), 1.0);

    // The master changes a member, whose engine follows.
    master->setOutput(AudioChannel::right, true, 0.25, QStringLiteral("c"));
    ASSERT_TRUE(waitUntil([&] { return c->device().volume() == 0.25; }));
    EXPECT_EQ(c->device().channel(), AudioChannel::right);
    EXPECT_TRUE(c->device().muted());
    EXPECT_EQ(c.port.outputs.back().volume, 0.25);
    EXPECT_TRUE(c.port.outputs.back().muted);
    // The master also passes the new output of c on to b, the other member.
    ASSERT_TRUE(waitUntil([&] { return memberOf(b, "c")->volume() == 0.25; }));

    // An id that is no member changes nothing.
    const int changes = master.changes;
    master->setOutput(AudioChannel::left, false, 0.9, QStringLiteral("nobody"));
    EXPECT_EQ(master.changes, changes);
}

// An "output" that fails to read closes that member's connection only.
TEST(SessionOutput, MalformedOutputClosesOnlyThatConnection) {
    struct Case {
        const char* name;
        Json volume;
        Json channel;
        Json muted;
    };
    // Each case breaks one field of the message: volume as a string, volume null, channel names
    // matched with exact case ("Left" fails), and muted given as a number, which is not taken as a
    // boolean.
    const Case cases[] = {
        {"volume as text", "0.5", "left", false},
        {"volume null", nullptr, "left", false},
        {"unknown channel", 0.5, "Left", false},
        {"muted as number", 0.5, "left", 0},
    };
    MulticastBus bus;
    Device master(bus, "m", "Master", patientTimings()), b(bus, "b", "B", patientTimings());
    ASSERT_TRUE(formGroup(master, {&b}));
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh id per case, so each raw peer is a new join and not confused with the one closed
        // in the case before.
        const std::string id = "raw" + std::to_string(n++);
        RawPeer peer(master->serverPort());
        peer.join(id, "Raw");
        ASSERT_TRUE(waitUntil([&] { return !master->pendingJoins().empty(); }));
        // The raw peer is approved and welcomed first, so its malformed "output" comes from an
        // accepted member and not from a stranger.
        master->approveJoin(QString::fromStdString(id));
        ASSERT_TRUE(waitUntil([&] { return peer.has("welcome"); }));
        Json f = Json::object();
        f["sessionId"] = master->sessionId()->toStdString();
        f["volume"] = k.volume;
        f["channel"] = k.channel;
        f["muted"] = k.muted;
        peer.send("output", f);
        ASSERT_TRUE(waitUntil([&] { return peer.closeCode() != -1; }));
        EXPECT_EQ(peer.closeCode(), 1008);
        // The closed raw peer is dropped again, leaving only the master and b, whose output stays
        // unchanged.
        ASSERT_TRUE(waitUntil([&] { return master->members().size() == 2; }));
        EXPECT_EQ(memberOf(master, "b")->volume(), 1.0);
    }
    EXPECT_EQ(b->phase(), SessionPhase::standby);
    ASSERT_TRUE(waitUntil([&] { return b->members().size() == 2; }));
}

TEST(SessionFocus, AttenuationAppliesOnlyWhileFocusIsHeld) {
    MulticastBus bus;
    Device a(bus, "a", "A");
    runTask(a->initialize());
    a->setOutput(AudioChannel::stereo, false, 0.5);
    int changes = a.changes;
    // Without focus held, the attenuation is refused outright: it stays 1.0 and no change is
    // reported.
    a->setFocusAttenuation(0.2);
    EXPECT_EQ(a->focusAttenuation(), 1.0);
    EXPECT_EQ(a.changes, changes);

    SessionControllerProbe::holdFocus(*a.session);
    EXPECT_EQ(a.focus.calls, (std::vector<std::string>{"active:true", "acquire"}));
    changes = a.changes;
    a->setFocusAttenuation(0.2);
    EXPECT_EQ(a->focusAttenuation(), 0.2);
    // The engine gets the device volume times the attenuation: 0.5 × 0.2 = 0.1. The double
    // comparison allows for the rounding of the product.
    EXPECT_DOUBLE_EQ(a.port.outputs.back().volume, 0.1);
    EXPECT_EQ(a.changes, changes + 1);
    // Non-finite values leave the previous attenuation of 0.2 in place.
    for (double ignored : {std::nan(""), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()}) {
        a->setFocusAttenuation(ignored);
        EXPECT_EQ(a->focusAttenuation(), 0.2);
    }
    // A negative value clamps to 0.0, which silences the engine output: 0.5 × 0 = 0.
    a->setFocusAttenuation(-3);
    EXPECT_EQ(a->focusAttenuation(), 0.0);
    EXPECT_EQ(a.port.outputs.back().volume, 0.0);
    // The device's own volume never changes with the attenuation.
    EXPECT_EQ(a->device().volume(), 0.5);
    // Outside a task there is nothing to restore.
    runTask(a->restoreLocalAudioFocus());
    EXPECT_EQ(a->focusAttenuation(), 0.0);

    // Releasing focus resets the attenuation to 1.0 and ends with the platform told it is
    // inactive.
    SessionControllerProbe::releaseFocus(*a.session);
    EXPECT_EQ(a->focusAttenuation(), 1.0);
    EXPECT_EQ(a.focus.calls.back(), "active:false");
}

TEST(SessionFocus, AcquireAnswers) {
    struct Case {
        const char* name;
        FocusRecorder::Answer answer;
        bool granted;
        bool fails;
        std::vector<std::string> calls;
    };
    // A null answer is taken as a grant. A refusal or a failure is undone with release and then
    // active:false, and only the failing answer throws Failure out of gainFocus.
    const Case cases[] = {
        {"granted", FocusRecorder::Answer::granted, true, false, {"active:true", "acquire"}},
        {"null counts as granted",
         FocusRecorder::Answer::null,
         true,
         false,
         {"active:true", "acquire"}},
        {"refused",
         FocusRecorder::Answer::refused,
         false,
         false,
         {"active:true", "acquire", "release", "active:false"}},
        {"failing",
         FocusRecorder::Answer::failing,
         false,
         true,
         {"active:true", "acquire", "release", "active:false"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new bus and device per case, so the recorded focus calls start empty each time.
        MulticastBus bus;
        Device a(bus, "a", "A");
        runTask(a->initialize());
        a.focus.acquireAnswer = k.answer;
        bool granted = false;
        bool failed = false;
        try {
            granted = runTask(SessionControllerProbe::gainFocus(*a.session));
        } catch (const Failure&) {
            failed = true;
        }
        EXPECT_EQ(granted, k.granted);
        EXPECT_EQ(failed, k.fails);
        EXPECT_EQ(a.focus.calls, k.calls);
        // Held focus is not asked for again.
        if (k.granted) {
            // Asking again while focus is held adds no platform calls and still answers true.
            EXPECT_TRUE(runTask(SessionControllerProbe::gainFocus(*a.session)));
            EXPECT_EQ(a.focus.calls.size(), k.calls.size());
        }
    }
}

// Two requests at once share one platform request.
TEST(SessionFocus, ConcurrentRequestsShareOne) {
    MulticastBus bus;
    Device a(bus, "a", "A");
    runTask(a->initialize());
    // Delaying active:true keeps the first request in flight while the second one is made, so the
    // two overlap.
    a.focus.activeTrueDelayMs = 50;
    auto first = SessionControllerProbe::gainFocus(*a.session);
    auto second = SessionControllerProbe::gainFocus(*a.session);
    EXPECT_TRUE(runTask(std::move(first)));
    EXPECT_TRUE(runTask(std::move(second)));
    EXPECT_EQ(a.focus.calls, (std::vector<std::string>{"active:true", "acquire"}));
}

// A release asked for while "active" is still on its way runs after it, so the keep-awake
// request ends released.
TEST(SessionFocus, ReleaseDuringADelayedActiveEndsReleased) {
    MulticastBus bus;
    Device a(bus, "a", "A");
    runTask(a->initialize());
    // The long delay makes the release arrive while active:true is still pending. The gain then
    // answers false, acquire is never called, and the release runs after active:true.
    a.focus.activeTrueDelayMs = 200;
    auto gaining = SessionControllerProbe::gainFocus(*a.session);
    auto releasing = SessionControllerProbe::releaseFocusTask(*a.session);
    runTask(std::move(releasing));
    EXPECT_FALSE(runTask(std::move(gaining)));
    EXPECT_EQ(a.focus.calls, (std::vector<std::string>{"active:true", "release", "active:false"}));
    EXPECT_EQ(a->focusAttenuation(), 1.0);
}

TEST(SessionInterruption, MemberPendingJoinerAndOutsider) {
    MulticastBus bus;
    Device master(bus, "m", "Master"), b(bus, "b", "B"), c(bus, "c", "C"), d(bus, "d", "D");
    ASSERT_TRUE(formGroup(master, {&b}));
    {
        SCOPED_TRACE("member");
        // A member that is interrupted stops with a notice that carries the reason, leaves the
        // session and releases focus, and the master drops it from its members.
        runTask(b->handleInterruption(u8("音频输出设备已变化")));
        EXPECT_EQ(b.notice(), u8("本机已停止并退出：音频输出设备已变化"));
        EXPECT_EQ(b->phase(), SessionPhase::disconnected);
        EXPECT_FALSE(b->sessionId());
        EXPECT_EQ(b.focus.calls.back(), "active:false");
        ASSERT_TRUE(waitUntil([&] { return master->members().size() == 1; }));
    }
    {
        SCOPED_TRACE("pending joiner");
        // c only asks to join; it is never approved, so the interruption hits a pending joiner.
        runTask(c->join(localhost, master->serverPort()));
        ASSERT_TRUE(waitUntil([&] { return !master->pendingJoins().empty(); }));
        runTask(c->handleInterruption(u8("系统即将休眠")));
        EXPECT_EQ(c.notice(), u8("本机已停止并退出：系统即将休眠"));
        EXPECT_FALSE(c->awaitingAcceptance());
        // The interruption withdraws the join, so the master's pending list empties without the
        // master approving or refusing it.
        ASSERT_TRUE(waitUntil([&] { return master->pendingJoins().empty(); }));
    }
    {
        SCOPED_TRACE("outside a group");
        // d is initialized but belongs to no group, so the interruption changes nothing, sends no
        // stop to the engine and sets no notice.
        runTask(d->initialize());
        const int changes = d.changes;
        const size_t stops = d.port.count("stop");
        runTask(d->handleInterruption(u8("系统即将休眠")));
        EXPECT_EQ(d.changes, changes);
        EXPECT_EQ(d.port.count("stop"), stops);
        EXPECT_FALSE(d->notice());
    }
}

TEST(SessionAddresses, RestartDiscoveryReadsTheInterfacesAgain) {
    MulticastBus bus;
    // Held through shared pointers so that the lister copied into the device sees the edits the
    // test makes later.
    auto interfaces = std::make_shared<std::vector<session::LocalInterface>>();
    auto failure = std::make_shared<std::optional<FailureKind>>();
    const session::InterfaceLister lister = [interfaces, failure] {
        if (*failure) {
            throw Failure(**failure, "listing failed");
        }
        return *interfaces;
    };
    Device master(bus, "m", "Master", patientTimings(), 0, lister), b(bus, "b", "B");
    runTask(master->initialize());
    EXPECT_EQ(master->device().address(), "127.0.0.1");
    EXPECT_TRUE(master->localAddresses().isEmpty());
    ASSERT_TRUE(formGroup(master, {&b}));

    *interfaces = {
        {QStringLiteral("docker0"), {QHostAddress(QStringLiteral("172.17.0.1"))}, false},
        {QStringLiteral("enp3s0"), {QHostAddress(QStringLiteral("192.168.1.20"))}, true}};
    runTask(master->restartDiscovery());
    EXPECT_EQ(master->localAddresses(), (QStringList{"192.168.1.20", "172.17.0.1"}));
    EXPECT_EQ(master->device().address(), "192.168.1.20");
    EXPECT_EQ(master->device().port(), master->serverPort());
    // The new address reaches the master's own member entry and is broadcast to b.
    EXPECT_EQ(master->members().front().address(), "192.168.1.20");
    ASSERT_TRUE(waitUntil([&] { return b->members().front().address() == "192.168.1.20"; }));

    // A socket error while listing is ignored; any other failure reaches the caller.
    *failure = FailureKind::SocketException;
    EXPECT_NO_THROW(runTask(master->restartDiscovery()));
    EXPECT_EQ(master->device().address(), "192.168.1.20");
    *failure = FailureKind::StateError;
    EXPECT_THROW(runTask(master->restartDiscovery()), Failure);
    // Discovery itself was restarted each time and still hears the group.
    ASSERT_TRUE(
        waitUntil([&] { return !b->discoveredRooms().empty(); }, std::chrono::milliseconds(8000)));
}
