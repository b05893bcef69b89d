/*
 * Tests DevicesPresenter against a scripted session instead of a live group. Each test builds a
 * PresenterWorld, which attaches the presenter to the scripted surface and records the openLibrary
 * and stopPreview callbacks. The test then sets session fields and publishes them through alone(),
 * master(), memberOf() or show(). After that it checks either the presenter's texts and flags, or
 * the action strings recorded in session.actions.calls. Failures are simulated by putting an
 * action name into actions.failing; the presenter is expected to report them through
 * TransientMessages rather than throw.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include "app/components/transient_messages.h"
#include "features/devices/devices_presenter.h"
#include "qt_test_support.h"
#include "scripted_session.h"

namespace quorel::features::devices {
namespace {

using namespace quorel::features::test;
using quorel::test::runTask;

// Per-test fixture. The presenter is declared after session and messages, so it is destroyed
// before the surface and message host it was attached to.
struct PresenterWorld {
    Scripted session;
    app::TransientMessages messages{nullptr};
    DevicesPresenter presenter;
    // Set by the openLibrary callback; the primary button as master should set it.
    bool libraryOpened = false;
    // Counts stopPreview runs, so tests can check that only a join or create that goes ahead stops
    // the preview.
    int previewStops = 0;

    PresenterWorld() {
        SessionPageInputs inputs;
        inputs.surface = &session.surface;
        inputs.openLibrary = [this] { libraryOpened = true; };
        inputs.stopPreview = [this]() -> QCoro::Task<> {
            ++previewStops;
            co_return;
        };
        presenter.attach(inputs, &messages);
    }
    // Alias for the recorded action strings; tests clear it to check only the calls that follow.
    std::vector<std::string>& calls() { return session.actions.calls; }
};

// One row of expected presenter output for one arranged session state. An empty string means that
// text is expected to be empty.
struct StateCase {
    const char* name;
    std::function<void(Scripted&)> arrange;
    bool mobile;
    const char* title;
    const char* subtitle;
    const char* primaryLabel; // "" = no primary button
    bool primaryEnabled;
    const char* confirmation;
    const char* leaveLabel;
    bool canRequestTakeover;
};

// Each row arranges the session on a fresh world, then compares every presenter text and flag in
// one pass.
TEST(DevicesPresenter, StateTable) {
    const DeviceMember host = member("a", u8("客厅"));
    const std::vector<StateCase> cases{
        {"not in a group", [](Scripted& s) { s.alone(); }, false, "一起聆听",
         "连接同一网络下的设备，共享一段声音。", "创建播放组", true, "", "退出播放组", false},
        {"not in a group, mobile", [](Scripted& s) { s.alone(); }, true, "一起聆听",
         "连接同一 Wi-Fi 下的设备", "创建播放组", true, "", "退出播放组", false},
        {"waiting for acceptance",
         [](Scripted& s) {
             // The flag is set before alone() publishes the state; a pending join disables the
             // create button but keeps the ungrouped texts.
             s.state.awaitingAcceptance = true;
             s.alone();
         },
         false, "一起聆听", "连接同一网络下的设备，共享一段声音。", "创建播放组", false, "",
         "退出播放组", false},
        {"master of three",
         [](Scripted& s) {
             // Two listed members plus this device make the "3 台设备" in the subtitle.
             s.master({member("a", u8("客厅")), member("b", u8("厨房"))});
         },
         false, "我的播放组", "3 台设备 · 本机主控", "选择资源", true, "", "解散播放组", false},
        {"member", [host](Scripted& s) { s.memberOf(host); }, false, "已加入播放组",
         "2 台设备 · 跟随主控", "", false, "", "退出播放组", true},
        {"master, selection required",
         [](Scripted& s) {
             s.state.masterSelectionRequired = true;
             s.master({member("a", u8("客厅"))});
         },
         false, "我的播放组", "2 台设备 · 等待确认主控", "选择资源", false,
         "播放已停止。继续主控，或接受其他设备接管。", "解散播放组", false},
        {"member, selection required",
         [host](Scripted& s) {
             s.state.masterSelectionRequired = true;
             s.memberOf(host);
         },
         false, "已加入播放组", "2 台设备 · 等待确认主控", "", false,
         "播放已停止。等待主控确认，或申请接管。", "退出播放组", true},
        {"member with its takeover pending",
         [host](Scripted& s) {
             // With a takeover request already pending under the id "me", canRequestTakeover is
             // expected to be false while the subtitle stays unchanged.
             s.state.takeoverRequesterId = QStringLiteral("me");
             s.memberOf(host);
         },
         false, "已加入播放组", "2 台设备 · 跟随主控", "", false, "", "退出播放组", false},
        {"busy master",
         [](Scripted& s) {
             s.master({member("a", u8("客厅"))});
             // A playing phase does not disable the master's primary button, unlike
             // masterSelectionRequired.
             s.state.phase = SessionPhase::playing;
             s.show();
         },
         false, "我的播放组", "2 台设备 · 本机主控", "选择资源", true, "", "解散播放组", false},
    };
    // SCOPED_TRACE labels any failure with the row name; a new world per row keeps state from
    // leaking between rows.
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        PresenterWorld w;
        // Mobile mode is set before arranging, and it changes only the ungrouped subtitle.
        w.presenter.setMobile(c.mobile);
        c.arrange(w.session);
        EXPECT_EQ(w.presenter.title(), u8(c.title));
        EXPECT_EQ(w.presenter.subtitle(), u8(c.subtitle));
        EXPECT_EQ(w.presenter.primaryLabel(), u8(c.primaryLabel));
        EXPECT_EQ(w.presenter.primaryEnabled(), c.primaryEnabled);
        EXPECT_EQ(w.presenter.confirmationText(), u8(c.confirmation));
        EXPECT_EQ(w.presenter.leaveLabel(), u8(c.leaveLabel));
        EXPECT_EQ(w.presenter.canRequestTakeover(), c.canRequestTakeover);
    }
}

TEST(DevicesPresenter, PrimaryButtonRunsItsAction) {
    PresenterWorld w;
    w.session.alone();
    // Creating a room records exactly one createRoom call and stops the preview once.
    runTask(w.presenter.createRoomTask());
    EXPECT_EQ(w.calls(), (std::vector<std::string>{"createRoom"}));
    EXPECT_EQ(w.previewStops, 1);

    w.session.master();
    // The same primary action, with this device as master, opens the library instead.
    w.presenter.runPrimary();
    EXPECT_TRUE(w.libraryOpened);

    // Refused while master selection is required.
    w.libraryOpened = false;
    // Set and then published through show(); runPrimary must now do nothing.
    w.session.state.masterSelectionRequired = true;
    w.session.show();
    w.presenter.runPrimary();
    EXPECT_FALSE(w.libraryOpened);
}

TEST(DevicesPresenter, MemberRowsForMasterAndMember) {
    PresenterWorld w;
    // Arguments after the name are platform, volume, channel and muted. For this device the detail
    // shows the channel and muted state but no percentage.
    w.session.state.device = member("me", u8("书房电脑"), "Linux", 0.5, AudioChannel::left, true);
    // Member a has volume 0.5 and the default channel, giving "完整音轨 · 50%".
    w.session.master({member("a", u8("客厅"), "Android 14", 0.5), member("b", u8("厨房"))});
    EXPECT_EQ(w.presenter.memberDetail(QStringLiteral("me")), u8("本机 · 主控 · 左声道 · 已静音"));
    EXPECT_EQ(w.presenter.memberDetail(QStringLiteral("a")), u8("完整音轨 · 50%"));
    // Three devices (this one plus a and b) counted against a limit of six.
    EXPECT_EQ(w.presenter.membersTrailing(), QStringLiteral("3 / 6"));
    EXPECT_EQ(DevicesPresenter::platformIcon(QStringLiteral("Android 14")),
              QStringLiteral("phone_android"));
    EXPECT_EQ(DevicesPresenter::platformIcon(QStringLiteral("Linux")), QStringLiteral("computer"));
    EXPECT_TRUE(w.presenter.outputEnabled(QStringLiteral("a")));
    EXPECT_TRUE(w.presenter.showMemberMenu(QStringLiteral("a")));
    EXPECT_FALSE(w.presenter.showMemberMenu(QStringLiteral("me")));

    // As a member, the master's row gains the "主控" prefix. Only this device's output stays
    // editable, and other members get no menu.
    w.session.memberOf(member("a", u8("客厅")), {member("b", u8("厨房"))});
    EXPECT_EQ(w.presenter.memberDetail(QStringLiteral("a")), u8("主控 · 完整音轨 · 100%"));
    EXPECT_TRUE(w.presenter.outputEnabled(QStringLiteral("me")));
    EXPECT_FALSE(w.presenter.outputEnabled(QStringLiteral("b")));
    EXPECT_FALSE(w.presenter.showMemberMenu(QStringLiteral("b")));

    // A group of one counts against six; outside a group this device's row stands alone.
    w.session.master();
    EXPECT_EQ(w.presenter.membersTrailing(), QStringLiteral("1 / 6"));
    w.session.alone();
    // Outside a group, the local summary carries the channel and muted state.
    EXPECT_EQ(w.presenter.localOutputSummary(), u8("左声道 · 已静音"));
    EXPECT_EQ(w.presenter.memberDetail(QStringLiteral("me")), u8("本机 · 左声道 · 已静音"));
}

TEST(DevicesPresenter, JoinRequestsAndNearbyGroupsFollowTheirRules) {
    PresenterWorld w;
    // DiscoveredRoom takes name, address, port, device count and a playing flag. k2 is playing,
    // and the test treats it as locked.
    w.session.state.rooms = {
        {QStringLiteral("k1"),
         DiscoveredRoom(u8("客厅"), QStringLiteral("10.0.0.5"), 5000, 2, false, Timestamp{})},
        {QStringLiteral("k2"),
         DiscoveredRoom(u8("厨房"), QStringLiteral("10.0.0.6"), 19786, 3, true, Timestamp{})}};
    w.session.alone();
    EXPECT_EQ(DevicesPresenter::roomDetail(2, false), u8("2 台 · 可加入"));
    EXPECT_EQ(DevicesPresenter::roomDetail(3, true), u8("3 台 · 播放中"));
    EXPECT_TRUE(w.presenter.canJoinRoom(false));
    EXPECT_FALSE(w.presenter.canJoinRoom(true));
    runTask(w.presenter.joinRoomTask(QStringLiteral("k2"))); // locked: nothing
    runTask(w.presenter.joinRoomTask(QStringLiteral("gone")));
    runTask(w.presenter.joinRoomTask(QStringLiteral("k1")));
    EXPECT_EQ(w.calls(), (std::vector<std::string>{"join 10.0.0.5:5000"}));

    // While a join waits, nothing else joins.
    w.session.state.awaitingAcceptance = true;
    w.session.show();
    EXPECT_FALSE(w.presenter.canJoinRoom(false));
    EXPECT_FALSE(w.presenter.canJoinManually());
    EXPECT_FALSE(w.presenter.primaryEnabled());
    // Cancelling a pending join is recorded as a leave.
    w.presenter.cancelJoin();
    EXPECT_EQ(w.calls().back(), "leave");

    // A busy master refuses to accept but may refuse.
    w.session.state.awaitingAcceptance = false;
    w.session.state.pendingJoins = {JoinRequest(member("c", u8("新设备")), Timestamp{})};
    w.session.master();
    EXPECT_EQ(w.presenter.pendingCount(), 1);
    EXPECT_EQ(w.presenter.addressNote(), u8("其他设备申请后，由你确认。"));
    // In the preparing phase the note changes, approveJoin records nothing, and rejectJoin still
    // goes through.
    w.session.state.phase = SessionPhase::preparing;
    w.session.show();
    EXPECT_EQ(w.presenter.addressNote(), u8("播放中，暂不接受新设备"));
    w.calls().clear();
    w.presenter.approveJoin(QStringLiteral("c"));
    w.presenter.rejectJoin(QStringLiteral("c"));
    EXPECT_EQ(w.calls(), (std::vector<std::string>{"rejectJoin c"}));
    // Back in standby, the same approval is recorded.
    w.session.state.phase = SessionPhase::standby;
    w.session.show();
    w.presenter.approveJoin(QStringLiteral("c"));
    EXPECT_EQ(w.calls().back(), "approveJoin c");
}

TEST(DevicesPresenter, ManualJoinReportsBadAddressesAndIgnoresEmptyOnes) {
    PresenterWorld w;
    w.session.alone();
    // Whitespace-only input is dropped silently, with no message and no call.
    runTask(w.presenter.joinAddressTask(QStringLiteral("   ")));
    EXPECT_FALSE(w.messages.showing());
    // Port 70000 is above 65535, so the address is rejected with a message and no join.
    runTask(w.presenter.joinAddressTask(QStringLiteral("192.168.1.10:70000")));
    EXPECT_EQ(w.messages.text(), u8("请输入有效的 IP 地址和端口。"));
    EXPECT_TRUE(w.calls().empty());
    // Surrounding spaces are trimmed and the missing port defaults to 19786. Only this successful
    // join stopped the preview.
    runTask(w.presenter.joinAddressTask(QStringLiteral(" 192.168.1.10 ")));
    EXPECT_EQ(w.calls(), (std::vector<std::string>{"join 192.168.1.10:19786"}));
    EXPECT_EQ(w.previewStops, 1);
}

TEST(DevicesPresenter, AddressesEmptyAndCopied) {
    PresenterWorld w;
    w.session.state.localAddresses = {};
    w.session.master();
    EXPECT_TRUE(w.presenter.addresses().isEmpty());
    // Each local address is listed with ":19786" appended, in the order given.
    w.session.state.localAddresses = {QStringLiteral("192.168.1.10"), QStringLiteral("10.0.0.2")};
    w.session.show();
    EXPECT_EQ(w.presenter.addresses(), (QStringList{QStringLiteral("192.168.1.10:19786"),
                                                    QStringLiteral("10.0.0.2:19786")}));
    // Copying puts the exact string on the system clipboard and confirms with a message.
    w.presenter.copyAddress(QStringLiteral("10.0.0.2:19786"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("10.0.0.2:19786"));
    EXPECT_EQ(w.messages.text(), u8("已复制连接地址。"));
}

TEST(DevicesPresenter, OutputDialogCancelApplyAndFailingApply) {
    PresenterWorld w;
    w.session.master({member("a", u8("客厅"), "Linux", 0.8)});
    w.presenter.openOutput(QStringLiteral("a"));
    ASSERT_TRUE(w.presenter.outputOpen());
    EXPECT_EQ(w.presenter.outputTitle(), u8("客厅"));
    // A volume of 0.8 is shown as "音量 80%".
    EXPECT_EQ(w.presenter.outputVolumeText(), u8("音量 80%"));

    // Cancel: nothing applied.
    w.presenter.setOutputChannel(QStringLiteral("right"));
    // Cancel discards the edited channel and records no call.
    w.presenter.cancelOutput();
    EXPECT_FALSE(w.presenter.outputOpen());
    EXPECT_TRUE(w.calls().empty());

    // Apply: the local values, then closed. Bad values are not taken.
    w.presenter.openOutput(QStringLiteral("a"));
    // Reopening starts from the member's values ("stereo"), not from the cancelled edit.
    EXPECT_EQ(w.presenter.outputChannel(), QStringLiteral("stereo")); // fresh copy
    w.presenter.setOutputChannel(QStringLiteral("left"));
    // The unknown channel "<b>" and the NaN volume are ignored, so "left" and 0.25 survive. They
    // are applied as "setOutput a left muted 25".
    w.presenter.setOutputChannel(QStringLiteral("<b>"));
    w.presenter.setOutputVolume(0.25);
    w.presenter.setOutputVolume(std::nan(""));
    w.presenter.setOutputMuted(true);
    runTask(w.presenter.applyOutputTask());
    EXPECT_EQ(w.calls(), (std::vector<std::string>{"setOutput a left muted 25"}));
    EXPECT_FALSE(w.presenter.outputOpen());

    // A failing apply shows its text and still closes.
    w.session.actions.failing.insert("setOutput");
    w.presenter.openOutput(QStringLiteral("a"));
    runTask(w.presenter.applyOutputTask());
    EXPECT_FALSE(w.presenter.outputOpen());
    EXPECT_EQ(w.messages.text(), u8("操作失败：setOutput"));
}

TEST(DevicesPresenter, StaleTargetsAreNotActedOn) {
    PresenterWorld w;
    w.session.master({member("a", u8("客厅")), member("b", u8("厨房"))});
    w.presenter.openOutput(QStringLiteral("a"));
    w.presenter.openMemberMenu(QStringLiteral("b"));
    ASSERT_TRUE(w.presenter.outputOpen());
    ASSERT_EQ(w.presenter.menuMemberId(), QStringLiteral("b"));

    // Both leave: the dialog and the menu close by themselves; a late apply does nothing.
    w.session.master();
    EXPECT_FALSE(w.presenter.outputOpen());
    EXPECT_TRUE(w.presenter.menuMemberId().isEmpty());
    w.presenter.removeMenuMember();
    runTask(w.presenter.applyOutputTask());
    EXPECT_TRUE(w.calls().empty());

    // The dialog of another member closes when this device stops being master.
    w.session.master({member("a", u8("客厅"))});
    w.presenter.openOutput(QStringLiteral("a"));
    // After becoming a member, the dialog opened for another device closes.
    w.session.memberOf(member("a", u8("客厅")));
    EXPECT_FALSE(w.presenter.outputOpen());

    // A menu's entry acts on the member it was opened for.
    w.session.master({member("a", u8("客厅"))});
    w.presenter.openMemberMenu(QStringLiteral("a"));
    w.presenter.removeMenuMember();
    EXPECT_EQ(w.calls(), (std::vector<std::string>{"removeMember a"}));
}

TEST(DevicesPresenter, TakeoverRequestAndAnswer) {
    PresenterWorld w;
    w.session.memberOf(member("a", u8("客厅")));
    w.presenter.requestTakeover();
    EXPECT_EQ(w.calls(), (std::vector<std::string>{"requestTakeover"}));

    w.calls().clear();
    // As master with a known requester, the prompt names that device.
    w.session.state.takeoverRequesterId = QStringLiteral("a");
    w.session.master({member("a", u8("客厅"))});
    EXPECT_TRUE(w.presenter.showTakeover());
    EXPECT_EQ(w.presenter.takeoverLine(), u8("客厅希望成为主控"));
    // An id that matches no member falls back to a generic line.
    w.session.state.takeoverRequesterId = QStringLiteral("gone");
    w.session.show();
    EXPECT_EQ(w.presenter.takeoverLine(), u8("组内设备希望成为主控"));
    runTask(w.presenter.approveTakeoverTask());
    w.presenter.rejectTakeover();
    w.presenter.confirmMaster();
    EXPECT_EQ(w.calls(), (std::vector<std::string>{"approveTakeover", "rejectTakeover",
                                                   "confirmMasterSelection"}));
    // A failing handover is reported, not thrown.
    w.session.actions.failing.insert("approveTakeover");
    runTask(w.presenter.approveTakeoverTask());
    EXPECT_EQ(w.messages.text(), u8("操作失败：approveTakeover"));
}

TEST(DevicesPresenter, WithoutASessionActionsReportInsteadOfThrowing) {
    app::TransientMessages messages(nullptr);
    DevicesPresenter presenter;
    // Attached with empty inputs, so there is no surface. The title falls back to the ungrouped
    // one, and creating a room only shows a message.
    presenter.attach({}, &messages);
    EXPECT_EQ(presenter.title(), u8("一起聆听"));
    runTask(presenter.createRoomTask());
    EXPECT_TRUE(messages.showing());
}

} // namespace
} // namespace quorel::features::devices
