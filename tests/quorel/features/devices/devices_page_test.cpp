/*
 * Loads the devices page inside a QML host that copies the shell's scrolled page area, then drives
 * a scripted session through its states to check what the page shows, which actions it sends back
 * and how it looks. In each test, load registers the session's surface with the engine before the
 * host QML is loaded. Changes to session.state are followed by a session call such as alone,
 * memberOf, master or show, and then a grabbed frame, so the page reflects the new state before it
 * is read. The fixture's helpers find items by objectName under the window content, preferring
 * visible ones, and click or type through real input events. session.actions.calls records each
 * action the page triggers as text.
 */
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

#include "app/application_look.h"
#include "app/components/shared_ui.h"
#include "features/devices/devices_presenter.h"
#include "no_connection_server.h"
#include "qt_test_support.h"
#include "scripted_session.h"
#include "ui_probes.h"
#include "ui_window.h"

namespace quorel::features::devices {
namespace {

namespace ui = quorel::test::ui;
using namespace quorel::features::test;

// The page as the shell shows it: inside the page area, scrolled when taller than the window.
const QByteArray kHost = R"(
import QtQuick
import Quorel.App

Rectangle {
    id: host
    color: Theme.colors.surface
    Flickable {
        objectName: "pageScroll"
        anchors.fill: parent
        anchors.margins: 24
        contentHeight: page.implicitHeight
        clip: true
        DevicesPage { id: page; width: parent.width }
    }
    TransientMessageHost {}
}
)";

// A new fixture, and with it a new Scripted session, is made for each test. Loops inside one test
// share that session, so they reset its state or its recorded calls themselves.
class DevicesPageTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, so every window uses the same application
    // look.
    static void SetUpTestSuite() { app::installApplicationLook(); }

    bool load(ui::UiWindow& window) {
        // The import path and the session's surface are set on the engine before the QML is
        // loaded, because the page is created while kHost loads.
        window.engine().addImportPath(QStringLiteral("qrc:/qt/qml"));
        SessionPageInputsHolder::of(window.engine()).set({&session.surface, nullptr, nullptr});
        return window.loadQml(kHost);
    }
    // Searched from the window's content so that popups in the overlay are found too.
    static QQuickItem* item(ui::UiWindow& window, const QString& name) {
        for (QQuickItem* found : ui::findItems(window.view().contentItem(), name)) {
            if (ui::effectivelyVisible(found)) {
                return found;
            }
        }
        // With no visible match, the first match is returned even if hidden, so callers that need
        // visibility check it again, as shown does.
        return ui::findItem(window.view().contentItem(), name);
    }
    static std::vector<QQuickItem*> shownItems(ui::UiWindow& window, const char* name) {
        std::vector<QQuickItem*> out;
        for (QQuickItem* found :
             ui::findItems(window.view().contentItem(), QString::fromLatin1(name))) {
            if (ui::effectivelyVisible(found)) {
                out.push_back(found);
            }
        }
        return out;
    }
    static QQuickItem* item(ui::UiWindow& window, const char* name) {
        return item(window, QString::fromLatin1(name));
    }
    static DevicesPresenter* presenter(ui::UiWindow& window) {
        QQuickItem* page = item(window, "devicesPage");
        // nullptr when no devicesPage item is found.
        return page ? page->property("presenter").value<DevicesPresenter*>() : nullptr;
    }
    static bool shown(ui::UiWindow& window, const char* name) {
        QQuickItem* found = item(window, name);
        return found && ui::effectivelyVisible(found);
    }
    // Texts of every shown item of that object name, in tree order.
    static QStringList texts(ui::UiWindow& window, const char* name) {
        QStringList out;
        for (QQuickItem* found : shownItems(window, name)) {
            out.push_back(found->property("text").toString());
        }
        return out;
    }
    static bool buttonEnabled(ui::UiWindow& window, const char* name) {
        QQuickItem* found = item(window, name);
        // A missing item counts as disabled.
        return found && found->isEnabled();
    }
    // Scrolls the item into view and clicks its centre.
    static void click(ui::UiWindow& window, QQuickItem* target) {
        // A fatal assertion here ends only this helper, not the test that called it.
        ASSERT_NE(target, nullptr);
        QQuickItem* scroll = item(window, "pageScroll");
        // Items without a window, and pages without the scroll area, are clicked where they are.
        if (scroll && target->window()) {
            const QRectF r = ui::sceneRect(target);
            const double viewHeight = window.view().height();
            // An item within 30 px of the view's top or bottom edge is scrolled so its top lands a
            // third of the way down. In a 720 px view, a top at 900 with contentY 0 gives contentY
            // 660, which moves the top to 240. The value is clamped at 0, and a frame is grabbed
            // so the new position is laid out before the centre is measured.
            if (r.bottom() > viewHeight - 30 || r.top() < 30) {
                const double y = scroll->property("contentY").toDouble() + r.top() - viewHeight / 3;
                scroll->setProperty("contentY", std::max(0.0, y));
                window.grab();
            }
        }
        const QPoint centre = ui::sceneRect(target).center().toPoint();
        QTest::mouseMove(&window.view(), centre);
        QTest::mouseClick(&window.view(), Qt::LeftButton, {}, centre);
        window.grab();
    }
    // Types as a keyboard would, one key event per character.
    static void typeText(ui::UiWindow& window, const QString& text) {
        for (const QChar c : text) {
            // Key_unknown with the character as text makes each event pure text input, pressed and
            // released once.
            QTest::sendKeyEvent(QTest::Click, &window.view(), Qt::Key_unknown, QString(c),
                                Qt::NoModifier);
        }
        window.grab();
    }
    // Popups open and close with a short transition.
    static bool waitShown(ui::UiWindow& window, const char* name, bool wanted = true) {
        return quorel::test::waitUntil([&] {
            // Each poll grabs a frame before reading visibility; with wanted false it waits for
            // the item to be hidden.
            window.grab(0);
            return shown(window, name) == wanted;
        });
    }
    // The join dialog's field once it has the keyboard.
    static bool waitForField(ui::UiWindow& window) {
        return quorel::test::waitUntil([&] {
            window.grab(0);
            QQuickItem* field = item(window, "joinAddressField");
            // Active focus on the field is the sign that the dialog is open and ready for typed
            // keys.
            return field && field->hasActiveFocus();
        });
    }
    static void expectPlain(ui::UiWindow& window) {
        // Collects every text item under the content that is not plain text; the failure message
        // names them.
        const auto issues = ui::textItemsNotPlain(window.view().contentItem());
        EXPECT_TRUE(issues.empty()) << ui::describe(issues);
    }

    Scripted session;
};

// Every state of the page in both forms, with the member menu, the output dialog and the join
// dialog open where they apply: every text item is plain text.
TEST_F(DevicesPageTest, EveryStateShowsOnlyPlainText) {
    const DeviceMember host = member("a", u8("客厅"), "Android 14");
    // The states run in this order on the same window, and each lambda undoes a flag an earlier
    // one set: member clears awaitingAcceptance from waiting, and busy clears
    // masterSelectionRequired. Reordering them would carry flags into the wrong state.
    const std::vector<std::pair<const char*, std::function<void()>>> states{
        {"alone", [&] { session.alone(); }},
        {"waiting",
         [&] {
             session.state.awaitingAcceptance = true;
             session.alone();
         }},
        {"member",
         [&] {
             session.state.awaitingAcceptance = false;
             session.memberOf(host);
         }},
        {"master with requests",
         [&] {
             session.state.pendingJoins = {JoinRequest(member("c", u8("新设备")), Timestamp{})};
             session.state.takeoverRequesterId = QStringLiteral("a");
             session.master({host});
         }},
        {"selection required",
         [&] {
             session.state.masterSelectionRequired = true;
             session.master({host});
         }},
        {"busy",
         [&] {
             session.state.masterSelectionRequired = false;
             session.state.phase = SessionPhase::playing;
             session.show();
         }},
    };
    // Once at a desktop size and once at a narrow one.
    for (const QSize size : {QSize{1280, 720}, QSize{400, 800}}) {
        ui::UiWindow window(size);
        ASSERT_TRUE(load(window)) << window.lastErrors();
        for (const auto& [name, arrange] : states) {
            SCOPED_TRACE(testing::Message() << name << " at " << size.width());
            // The state is changed, then a frame is grabbed so the page reflects it before its
            // text items are checked.
            arrange();
            window.grab();
            expectPlain(window);
        }
        // Master state with its dialogs and menu open.
        DevicesPresenter* p = presenter(window);
        ASSERT_NE(p, nullptr);
        p->openMemberMenu(QStringLiteral("a"));
        EXPECT_TRUE(waitShown(window, "removeMemberItem"));
        expectPlain(window);
        // Each popup is closed before the next one opens. The test waits until the output dialog
        // is hidden, so only the join dialog is open when it is checked.
        p->closeMemberMenu();
        p->openOutput(QStringLiteral("a"));
        EXPECT_TRUE(waitShown(window, "outputDialogTitle"));
        expectPlain(window);
        p->cancelOutput();
        EXPECT_TRUE(waitShown(window, "outputDialogTitle", false));
        QObject* joinDialog = window.root()->findChild<QObject*>(QStringLiteral("joinDialog"));
        // The popup object itself (its item lives in the overlay).
        ASSERT_NE(joinDialog, nullptr);
        QMetaObject::invokeMethod(joinDialog, "open");
        EXPECT_TRUE(waitForField(window));
        expectPlain(window);
        QMetaObject::invokeMethod(joinDialog, "close");
    }
}

TEST_F(DevicesPageTest, PeerTextShowsLiterallyAndFetchesNothing) {
    ui::NoConnectionServer server;
    ASSERT_TRUE(server.listening());
    // Markup followed by the server's image tag: text items must show it as characters, and the
    // server must see no connection.
    const QString hostile = QStringLiteral("<b>x</b>") + server.imageTag();
    // The same string goes into a discovered room, a join request, and member a, who is also the
    // takeover requester. This puts it in every place that shows peer text.
    session.state.rooms = {{QStringLiteral("k"), DiscoveredRoom(hostile, QStringLiteral("10.0.0.5"),
                                                                19786, 2, false, Timestamp{})}};
    session.state.pendingJoins = {JoinRequest(member("c", hostile, "<i>p</i>"), Timestamp{})};
    session.state.takeoverRequesterId = QStringLiteral("a");
    session.master({member("a", hostile)});
    ui::UiWindow window({1280, 900});
    ASSERT_TRUE(load(window)) << window.lastErrors();
    // The nearby list in a group sits in a disclosure: open it.
    app::SharedUi::of(window.engine())
        .viewState()
        .setExpanded(QStringLiteral("devices-desktop-nearby"), true);
    window.grab();
    EXPECT_TRUE(texts(window, "memberName").contains(hostile));
    EXPECT_TRUE(texts(window, "requestName").contains(hostile));
    // Exactly one takeover line, starting with the name unchanged and followed by the fixed
    // suffix.
    EXPECT_EQ(texts(window, "takeoverLine"), QStringList{hostile + u8("希望成为主控")});
    presenter(window)->openOutput(QStringLiteral("a"));
    ASSERT_TRUE(waitShown(window, "outputDialogTitle"));
    EXPECT_EQ(texts(window, "outputDialogTitle"), QStringList{hostile});
    presenter(window)->cancelOutput();
    // Back to alone, where the discovered room's name is shown.
    session.alone();
    window.grab();
    EXPECT_EQ(texts(window, "roomName"), QStringList{hostile});
    expectPlain(window);
    // 200 ms of event loop gives any image load time to connect before the connection count is
    // read.
    quorel::test::runFor(std::chrono::milliseconds(200));
    window.grab();
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(DevicesPageTest, StatesShowTheirSectionsAndButtons) {
    ui::UiWindow window({1280, 1400});
    ASSERT_TRUE(load(window)) << window.lastErrors();
    session.alone();
    window.grab();
    EXPECT_EQ(texts(window, "overviewTitle"), QStringList{u8("一起聆听")});
    EXPECT_TRUE(shown(window, "primaryButton"));
    EXPECT_TRUE(buttonEnabled(window, "primaryButton"));
    EXPECT_TRUE(shown(window, "nearbySection"));
    EXPECT_TRUE(shown(window, "localOutputSection"));
    EXPECT_FALSE(shown(window, "membersSection"));
    EXPECT_FALSE(shown(window, "addressesSection"));
    EXPECT_FALSE(shown(window, "leaveButton"));
    EXPECT_EQ(texts(window, "noNearby"), QStringList{u8("暂无附近播放组")});

    // While waiting for acceptance, both join routes are disabled and only cancelling is possible,
    // which sends leave.
    session.state.awaitingAcceptance = true;
    session.show();
    window.grab();
    EXPECT_TRUE(shown(window, "waitingRow"));
    EXPECT_FALSE(buttonEnabled(window, "primaryButton"));
    EXPECT_FALSE(buttonEnabled(window, "joinByAddressButton"));
    click(window, item(window, "cancelJoinButton"));
    // The action may be recorded after the click returns, so the test waits for it.
    ASSERT_TRUE(quorel::test::waitUntil([&] { return !session.actions.calls.empty(); }));
    EXPECT_EQ(session.actions.calls.back(), "leave");

    session.state.awaitingAcceptance = false;
    // With no local addresses, the addresses section shows its empty-state text.
    session.state.localAddresses = {};
    session.master({member("a", u8("客厅"))});
    window.grab();
    // One member passed to master gives a count of 2 here, so the local device is counted too.
    EXPECT_EQ(texts(window, "overviewSubtitle"), QStringList{u8("2 台设备 · 本机主控")});
    EXPECT_EQ(texts(window, "membersTrailing"), QStringList{QStringLiteral("2 / 6")});
    EXPECT_EQ(texts(window, "noAddresses"), QStringList{u8("尚未获取局域网地址，请检查网络。")});
    EXPECT_EQ(item(window, "leaveButton")->property("label").toString(), u8("解散播放组"));
    EXPECT_FALSE(shown(window, "requestTakeoverButton"));
    // Exactly one member menu button for the single member.
    EXPECT_EQ(shownItems(window, "memberMenuButton").size(), 1u);

    session.memberOf(member("a", u8("客厅")));
    window.grab();
    EXPECT_FALSE(shown(window, "primaryButton"));
    EXPECT_FALSE(shown(window, "addressesSection"));
    EXPECT_TRUE(shown(window, "requestTakeoverButton"));
    EXPECT_EQ(item(window, "leaveButton")->property("label").toString(), u8("退出播放组"));
    click(window, item(window, "requestTakeoverButton"));
    // calls already holds leave, so back() is valid while the wait polls for the takeover request.
    ASSERT_TRUE(
        quorel::test::waitUntil([&] { return session.actions.calls.back() == "requestTakeover"; }));
}

// Each case in a window of its own, typed into the dialog as a keyboard would.
TEST_F(DevicesPageTest, ManualJoinByTypingAndCancelling) {
    struct JoinCase {
        const char* name;
        const char* typed;
        bool submitWithButton;
        bool cancel;
        std::vector<std::string> calls;
        const char* message; // "" = none
    };
    const std::vector<JoinCase> cases{
        {"cancel", "192.168.1.10", false, true, {}, ""},
        {"empty", "   ", true, false, {}, ""},
        {"port out of range",
         "192.168.1.10:70000",
         false,
         false,
         {},
         "请输入有效的 IP 地址和端口。"},
        {"button with white space",
         " ws://192.168.1.10:5000 ",
         true,
         false,
         {"join 192.168.1.10:5000"},
         ""},
        {"enter, default port", "192.168.1.10", false, false, {"join 192.168.1.10:19786"}, ""},
    };
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The session is shared by all cases, so its recorded calls are cleared first; the window
        // is new for each case.
        session.actions.calls.clear();
        ui::UiWindow window({1280, 720});
        ASSERT_TRUE(load(window)) << window.lastErrors();
        session.alone();
        window.grab();
        click(window, item(window, "joinByAddressButton"));
        // Key events go to the focused item, so typing waits until the field has focus.
        ASSERT_TRUE(waitForField(window));
        typeText(window, QString::fromUtf8(c.typed));
        if (c.cancel) {
            click(window, item(window, "joinCancelButton"));
        } else if (c.submitWithButton) {
            click(window, item(window, "joinSubmitButton"));
        } else {
            QTest::keyClick(&window.view(), Qt::Key_Return);
        }
        // The dialog closes in every case, including the rejected port.
        EXPECT_TRUE(waitShown(window, "joinAddressField", false));
        auto& messages = app::SharedUi::of(window.engine()).messages();
        // Waits only for what the case expects; a case expecting nothing goes straight to the
        // pause below.
        if (!c.calls.empty()) {
            ASSERT_TRUE(quorel::test::waitUntil([&] { return !session.actions.calls.empty(); }));
        }
        if (*c.message) {
            ASSERT_TRUE(quorel::test::waitUntil([&] { return messages.showing(); }));
        }
        // A short pause lets late calls or messages arrive, so the exact comparisons below also
        // catch anything unexpected.
        quorel::test::runFor(std::chrono::milliseconds(50));
        EXPECT_EQ(session.actions.calls, c.calls);
        // With an empty expected message, the messages' text must be empty.
        EXPECT_EQ(messages.text(), u8(c.message));
    }
}

TEST_F(DevicesPageTest, CopyAndOutputDialogByInput) {
    ui::UiWindow window({1280, 1000});
    ASSERT_TRUE(load(window)) << window.lastErrors();
    // Member a is given 0.5 as its fourth argument, which the dialog shows as 50%.
    session.master({member("a", u8("客厅"), "Linux", 0.5)});
    window.grab();
    click(window, item(window, "copyAddressButton"));
    EXPECT_EQ(app::SharedUi::of(window.engine()).messages().text(), u8("已复制连接地址。"));

    // There are two output buttons; index 1 opens member a's dialog, as its title confirms.
    auto outputButtons = shownItems(window, "outputButton");
    ASSERT_EQ(outputButtons.size(), 2u);
    click(window, outputButtons[1]);
    ASSERT_TRUE(waitShown(window, "outputDialogTitle"));
    EXPECT_EQ(texts(window, "outputDialogTitle"), QStringList{u8("客厅")});
    EXPECT_EQ(texts(window, "outputVolumeText"), QStringList{u8("音量 50%")});
    // Only the channel and mute are changed, so the single call carries the volume 50 unchanged.
    click(window, item(window, "channelChip-right"));
    click(window, item(window, "outputMuteSwitch"));
    click(window, item(window, "outputApplyButton"));
    ASSERT_TRUE(quorel::test::waitUntil([&] { return !session.actions.calls.empty(); }));
    EXPECT_EQ(session.actions.calls, (std::vector<std::string>{"setOutput a right muted 50"}));
    // Applying also closes the dialog.
    ASSERT_TRUE(waitShown(window, "outputDialogTitle", false));
}

TEST_F(DevicesPageTest, ScreenshotsAtDesktopAndMobileSizes) {
    session.state.rooms = {
        {QStringLiteral("k"),
         DiscoveredRoom(u8("客厅"), QStringLiteral("10.0.0.5"), 19786, 2, false, Timestamp{})}};
    session.alone();
    for (const QSize size : {QSize{1280, 720}, QSize{400, 800}}) {
        SCOPED_TRACE(size.width());
        ui::UiWindow window(size);
        ASSERT_TRUE(load(window)) << window.lastErrors();
        const QImage frame = window.grab();
        // Widths under 860 are taken as the mobile layout: 400 is mobile, 1280 is desktop.
        const bool mobile = size.width() < 860;
        window.saveScreenshot(mobile ? "devices-mobile-400x800" : "devices-desktop-1280x720");
        EXPECT_EQ(shown(window, "mobileDevices"), mobile);
        EXPECT_EQ(shown(window, "desktopDevices"), !mobile);
        const auto& theme = app::SharedUi::of(window.engine()).theme();
        const auto colour = [&](const char* role) {
            return theme.colors()->value(QString::fromLatin1(role)).value<QColor>();
        };
        // Pixel (5, 5) lies in the host's 24 px margin, outside the page, so it shows the host's
        // surface colour.
        EXPECT_TRUE(ui::coloursClose(ui::colourAt(frame, {5, 5}), colour("surface")));
        // The filled primary button on the primary colour; the nearby card beside the main
        // column on the desktop (300 wide), below it on mobile.
        const QRectF button = ui::sceneRect(item(window, "primaryButton"));
        // Sampled 4 px inside the button's left edge, at its vertical centre.
        EXPECT_TRUE(ui::coloursClose(
            ui::colourAt(frame, QPoint(int(button.left() + 4), int(button.center().y()))),
            colour("primary")));
        const QRectF overview = ui::sceneRect(item(window, "overviewSection"));
        const QRectF nearby = ui::sceneRect(item(window, "nearbySection"));
        if (mobile) {
            // On mobile, nearby sits below overview at the same width, within half a pixel.
            EXPECT_GE(nearby.top(), overview.bottom());
            EXPECT_NEAR(nearby.width(), overview.width(), 0.5);
            EXPECT_EQ(texts(window, "overviewSubtitle"),
                      QStringList{u8("连接同一 Wi-Fi 下的设备")});
        } else {
            EXPECT_DOUBLE_EQ(nearby.width(), 300);
            EXPECT_GE(nearby.left(), overview.right());
        }
        // Both layouts describe the room the same way.
        EXPECT_EQ(texts(window, "roomDetail"), QStringList{u8("2 台 · 可加入")});
    }
}

// The output dialog's volume slider and mute switch in the theme's colours, light and dark, at
// both sizes.
TEST_F(DevicesPageTest, TheVolumeSliderAndMuteSwitchTakeTheThemesColours) {
    // Volume 0.5 puts the slider's thumb near the middle, so sampling at 20% of the track hits the
    // played part and sampling at 80% hits the rest.
    session.master({member("a", u8("客厅"), "Linux", 0.5)});
    for (const QSize size : {QSize{1280, 720}, QSize{420, 820}}) {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(testing::Message() << size.width() << (dark ? " dark" : " light"));
            ui::UiWindow window(size);
            ASSERT_TRUE(load(window)) << window.lastErrors();
            auto& theme = app::SharedUi::of(window.engine()).theme();
            theme.setThemeMode(dark ? app::ThemeMode::dark : app::ThemeMode::light);
            // Theme changes animate, so colours are sampled only after the transition ends.
            quorel::test::waitUntil([&] { return !theme.animating(); });
            presenter(window)->openOutput(QStringLiteral("a"));
            ASSERT_TRUE(waitShown(window, "outputVolumeSlider"));
            const QImage frame = window.grab(400);
            QQuickItem* slider = item(window, "outputVolumeSlider");
            const QRectF track = ui::sceneRect(ui::findItem(slider, QStringLiteral("sliderTrack")));
            const QRectF thumb = ui::sceneRect(ui::findItem(slider, QStringLiteral("sliderThumb")));
            const auto colour = [&](const char* role) {
                return theme.colors()->value(QString::fromLatin1(role)).value<QColor>();
            };
            const int y = int(track.center().y());
            const QColor played = ui::colourAt(frame, {int(track.left() + track.width() * 0.2), y});
            const QColor rest = ui::colourAt(frame, {int(track.left() + track.width() * 0.8), y});
            const QColor knob = ui::colourAt(frame, thumb.center().toPoint());
            EXPECT_TRUE(ui::coloursClose(played, colour("primary"), 12)) << ui::describe(played);
            // The rest of the track: the faint primary over the dialog's surface.
            const QColor faint = ui::over(colour("sliderTrack"), colour("surfaceContainerHigh"));
            EXPECT_TRUE(ui::coloursClose(rest, faint, 12)) << ui::describe(rest);
            EXPECT_TRUE(ui::coloursClose(knob, colour("primary"), 12)) << ui::describe(knob);
            // The mute switch draws its thumb: the outline colour when off; on, an on-primary
            // thumb on the primary track.
            QQuickItem* mute = item(window, "outputMuteSwitch");
            QQuickItem* muteThumb = ui::findItem(mute, QStringLiteral("switchThumb"));
            QColor at = ui::colourAt(frame, ui::sceneRect(muteThumb).center().toPoint());
            EXPECT_TRUE(ui::coloursClose(at, colour("outline"), 12)) << ui::describe(at);
            window.saveScreenshot(std::string("output-dialog-") + (dark ? "dark-" : "light-") +
                                  std::to_string(size.width()));
            // Clicking turns mute on. The thumb's rectangle is measured again in the new frame,
            // since it may have moved.
            click(window, mute);
            const QImage on = window.grab(300);
            at = ui::colourAt(on, ui::sceneRect(muteThumb).center().toPoint());
            EXPECT_TRUE(ui::coloursClose(at, colour("onPrimary"), 12)) << ui::describe(at);
            const QRectF onTrack = ui::sceneRect(ui::findItem(mute, QStringLiteral("switchTrack")));
            at = ui::colourAt(on, QPoint(int(onTrack.left() + 8), int(onTrack.center().y())));
            EXPECT_TRUE(ui::coloursClose(at, colour("primary"), 12)) << ui::describe(at);
            presenter(window)->cancelOutput();
        }
    }
}

// Join requests: on the desktop one card holding the header and every request, divided; on
// mobile the header and one card per request.
TEST_F(DevicesPageTest, JoinRequestsShareOneCardOnTheDesktop) {
    // With three requests, the desktop card should hold two dividers.
    session.state.pendingJoins = {JoinRequest(member("c", u8("新设备一")), Timestamp{}),
                                  JoinRequest(member("d", u8("新设备二")), Timestamp{}),
                                  JoinRequest(member("e", u8("新设备三")), Timestamp{})};
    session.master({member("a", u8("客厅"))});
    for (const QSize size : {QSize{1280, 1000}, QSize{420, 1400}}) {
        SCOPED_TRACE(size.width());
        const bool mobile = size.width() < 860;
        ui::UiWindow window(size);
        ASSERT_TRUE(load(window)) << window.lastErrors();
        window.grab(100);
        // Exactly one requests section is shown in either layout.
        const auto sections = shownItems(window, "joinRequestsSection");
        ASSERT_EQ(sections.size(), 1u);
        const QRectF section = ui::sceneRect(sections.front());
        std::vector<QRectF> entries;
        for (const char* id : {"joinRequest-c", "joinRequest-d", "joinRequest-e"}) {
            QQuickItem* entry = item(window, id);
            ASSERT_TRUE(entry && ui::effectivelyVisible(entry)) << id;
            entries.push_back(ui::sceneRect(entry));
            EXPECT_TRUE(ui::containsRect(section, entries.back())) << id;
        }
        const auto dividers = shownItems(window, "joinRequestDivider");
        if (mobile) {
            EXPECT_TRUE(dividers.empty());
            // Each request its own card: the cards stand apart.
            EXPECT_GT(entries[1].top(), entries[0].bottom());
        } else {
            // One card: its colour runs unbroken from the first request to the last.
            const QImage frame = window.grab();
            const auto& theme = app::SharedUi::of(window.engine()).theme();
            const QColor card =
                theme.colors()->value(QStringLiteral("surfaceContainerLowest")).value<QColor>();
            // A column 6 px inside the section's left edge is sampled every 4 px, from the first
            // request's top to the last one's bottom; it must be the card colour throughout.
            const int x = int(section.left() + 6);
            for (int y = int(entries[0].top()); y < int(entries[2].bottom()); y += 4) {
                ASSERT_TRUE(ui::coloursClose(ui::colourAt(frame, {x, y}), card))
                    << "a gap between the requests at y " << y;
            }
            // Divider i must lie between request i's top and 40 px below request i+1's top.
            ASSERT_EQ(dividers.size(), 2u) << "entries separated by dividers";
            for (size_t i = 0; i < dividers.size(); ++i) {
                const QRectF line = ui::sceneRect(dividers[i]);
                EXPECT_GE(line.top(), entries[i].top());
                EXPECT_LE(line.bottom(), entries[i + 1].top() + 40);
            }
        }
        window.saveScreenshot(mobile ? "join-requests-mobile" : "join-requests-desktop");
    }
}

} // namespace
} // namespace quorel::features::devices
