// Two devices driven through their own pages, as a user drives them: real controllers on loopback,
// each with its surface and a window holding its devices page and its playback page; every step a
// user takes is a synthetic click or key press on the real page.

#include <QClipboard>
#include <QFuture>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

#include "app/application_look.h"
#include "engine_test_variant.h"
#include "features/devices/devices_presenter.h"
#include "features/devices/session_page_inputs.h"
#include "playback_test_support.h"
#include "quorel_audio/native_audio_engine.h"
#include "quorel_audio/native_audio_session_port.h"
#include "quorel_audio/native_media.h"
#include "session/surface/session_surface.h"
#include "test_support.h"
#include "ui_probes.h"
#include "ui_window.h"

namespace quorel::features {
namespace {

namespace ui = quorel::test::ui;
using quorel::session::SessionController;
using quorel::session::SessionSurface;
using quorel::test::engineNow;
using quorel::test::FocusRecorder;
using quorel::test::MulticastBus;
using quorel::test::testingEngine;
using quorel::test::u8;
using quorel::test::waitUntil;

// Both pages of one device, one shown at a time, as the shell switches them.
const QByteArray kHost = R"(
import QtQuick
import Quorel.App

Rectangle {
    id: host
    color: Theme.colors.surface
    property bool playback: false
    Flickable {
        objectName: "devicesScroll"
        visible: !host.playback
        anchors.fill: parent
        anchors.margins: 24
        contentHeight: devices.implicitHeight
        clip: true
        DevicesPage { id: devices; width: parent.width }
    }
    Flickable {
        objectName: "playbackScroll"
        visible: host.playback
        anchors.fill: parent
        anchors.margins: 24
        contentHeight: playback.implicitHeight
        clip: true
        PlaybackPage { id: playback; width: parent.width }
    }
    TransientMessageHost {}
}
)";

// One device as the program makes it, on the engine's test variant (simulated output), seen
// through a window of its own.
class PagedDevice {
public:
    PagedDevice(MulticastBus& bus, const QString& id, const QString& name)
        : window_(std::in_place, QSize{1280, 1000}) {
        quorel::test::qtApp();
        port_ = std::make_unique<quorel::audio::NativeAudioSessionPort>(
            std::make_unique<quorel::audio::NativeAudioEngine>(testingEngine()), platform_);
        const session::SessionSeams seams = quorel::test::engineClockSeams(bus, engineNow);
        session_ = std::make_unique<SessionController>(
            focus_.acquire(), *port_, id, name, focus_.releaseFocus(), focus_.resume(),
            focus_.playbackActive(), [](PlayableTrack) -> QCoro::Task<bool> { co_return true; },
            seams);
        // As the program starts it: discovery listens from here on.
        quorel::test::runTask(session_->initialize());
        surface_ = std::make_unique<SessionSurface>(*session_);
    }
    ~PagedDevice() {
        // The pages go before the surface they read, the surface before its controller.
        window_.reset();
        surface_.reset();
        if (session_ && !session_->isShutDown()) {
            try {
                quorel::test::runTask(session_->shutdown());
            } catch (...) {
            }
        }
        session_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    bool load() {
        window_->engine().addImportPath(QStringLiteral("qrc:/qt/qml"));
        SessionPageInputsHolder::of(window_->engine()).set({surface_.get(), nullptr, nullptr});
        return window_->loadQml(kHost);
    }
    SessionController& session() { return *session_; }
    SessionSurface& surface() { return *surface_; }
    ui::UiWindow& window() { return *window_; }
    QString notice() const { return session_->notice().value_or(QString()); }

    void showPlayback(bool playback) {
        window_->root()->setProperty("playback", playback);
        window_->grab();
    }
    // The first shown item of that name (popups live in the overlay, so search the whole scene).
    QQuickItem* item(const char* name) {
        for (QQuickItem* found :
             ui::findItems(window_->view().contentItem(), QString::fromLatin1(name))) {
            if (ui::effectivelyVisible(found)) {
                return found;
            }
        }
        return nullptr;
    }
    QStringList texts(const char* name) {
        QStringList out;
        for (QQuickItem* found :
             ui::findItems(window_->view().contentItem(), QString::fromLatin1(name))) {
            if (ui::effectivelyVisible(found)) {
                out.push_back(found->property("text").toString());
            }
        }
        return out;
    }
    QString text(const char* name) {
        QQuickItem* found = item(name);
        return found ? found->property("text").toString() : QString();
    }
    // Re-renders until the condition holds (the pages follow the controller through its signals).
    bool waitFor(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
        return waitUntil(
            [&] {
                window_->grab(0);
                return done();
            },
            limit);
    }
    // A popup blocks the scene until its closing transition has run, not only once its content
    // is hidden.
    bool waitPopupGone(const char* name) {
        return waitFor([&] {
            for (QObject* popup :
                 window_->root()->findChildren<QObject*>(QString::fromLatin1(name))) {
                if (popup->property("visible").toBool()) {
                    return false;
                }
            }
            return true;
        });
    }
    bool waitShown(const char* name) {
        return waitFor([&] { return item(name) != nullptr; });
    }
    // Two windows share one screen: the one a user works in is the active one, so that its items
    // hold the keyboard.
    void activate() {
        if (QGuiApplication::focusWindow() != &window_->view()) {
            window_->view().requestActivate();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window_->view(), 10000));
        }
    }
    // Scrolls the item into view (through the page's Flickable) and clicks its centre.
    void click(QQuickItem* target) {
        ASSERT_NE(target, nullptr);
        activate();
        for (QQuickItem* p = target->parentItem(); p; p = p->parentItem()) {
            if (p->inherits("QQuickFlickable")) {
                const QRectF r = ui::sceneRect(target);
                const double viewHeight = window_->view().height();
                if (r.bottom() > viewHeight - 30 || r.top() < 30) {
                    const double y = p->property("contentY").toDouble() + r.top() - viewHeight / 3;
                    p->setProperty("contentY", std::max(0.0, y));
                    window_->grab();
                }
                break;
            }
        }
        ASSERT_TRUE(target->isEnabled()) << target->objectName().toStdString();
        const QPoint centre = ui::sceneRect(target).center().toPoint();
        QTest::mouseMove(&window_->view(), centre);
        QTest::mouseClick(&window_->view(), Qt::LeftButton, {}, centre);
        window_->grab();
    }
    void click(const char* name) {
        ASSERT_TRUE(waitShown(name)) << name;
        click(item(name));
    }
    void typeText(const QString& text) {
        activate();
        for (const QChar c : text) {
            QTest::sendKeyEvent(QTest::Click, &window_->view(), Qt::Key_unknown, QString(c),
                                Qt::NoModifier);
        }
        window_->grab();
    }
    // The manual join, as typed into the page's dialog and submitted with Enter.
    void joinByAddress(const QString& address) {
        click("joinByAddressButton");
        ASSERT_TRUE(waitFor([&] {
            QQuickItem* field = item("joinAddressField");
            return field && field->hasActiveFocus();
        }));
        typeText(address);
        QTest::keyClick(&window_->view(), Qt::Key_Return);
        window_->grab();
    }

private:
    FocusRecorder focus_;
    quorel::test::NoOutputPreparation platform_;
    std::unique_ptr<quorel::audio::NativeAudioSessionPort> port_;
    std::unique_ptr<SessionController> session_;
    std::unique_ptr<SessionSurface> surface_;
    std::optional<ui::UiWindow> window_;
};

// A tone as the engine's own conversion makes a playback copy of it.
std::string playbackCopy(const quorel::test::TempDir& dir, uint64_t frames) {
    const std::string wav = dir.file("tone.wav");
    const std::string flac = dir.file("tone.flac");
    quorel::test::writeWav16(wav, 48000, 2, quorel::test::sineTone(48000, 2, frames, 440.0));
    quorel::audio::NativeMedia media(testingEngine());
    auto conversion = media.convert(QString::fromStdString(wav), QString::fromStdString(flac));
    QFuture<void> done = conversion->done();
    if (!waitUntil([&] { return done.isFinished(); }, std::chrono::milliseconds(30000))) {
        return {};
    }
    return flac;
}

class GroupPagesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { app::installApplicationLook(); }
    MulticastBus bus;
};

// The second device joins the first through its own page's manual join, the first approves on its
// page, a track started on the first plays on both pages with the same task, and the member's
// "退出播放组" leaves it and tells the master.
TEST_F(GroupPagesTest, TwoDevicesJoinPlayAndLeaveThroughTheirPages) {
    quorel::test::TempDir dir;
    // Long enough to outlast the test: nothing below waits for its end.
    const std::string tone = playbackCopy(dir, 48000 * 20);
    ASSERT_FALSE(tone.empty());

    PagedDevice master(bus, QStringLiteral("m"), u8("客厅"));
    PagedDevice member(bus, QStringLiteral("n"), u8("书房"));
    ASSERT_TRUE(master.load()) << master.window().lastErrors();
    ASSERT_TRUE(member.load()) << member.window().lastErrors();

    // The first device makes the group from its page. Loopback is no address for the LAN, so its
    // page lists none and the user types the loopback address with its port.
    master.click("primaryButton");
    ASSERT_TRUE(master.waitFor([&] { return master.text("overviewTitle") == u8("我的播放组"); }));
    EXPECT_TRUE(master.item("noAddresses"));
    const QString address = QStringLiteral(" 127.0.0.1:%1 ").arg(master.session().serverPort());

    // The second types that address; it waits until the first accepts it on its page.
    member.joinByAddress(address);
    ASSERT_TRUE(member.waitShown("waitingRow"));
    ASSERT_TRUE(
        master.waitFor([&] { return master.texts("requestName") == QStringList{u8("书房")}; }));
    master.click("acceptButton");
    ASSERT_TRUE(member.waitFor([&] {
        return member.text("overviewTitle") == u8("已加入播放组") &&
               member.texts("memberName") == QStringList({u8("客厅"), u8("书房")});
    })) << member.texts("memberName").join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(member.text("overviewSubtitle"), u8("2 台设备 · 跟随主控"));
    ASSERT_TRUE(master.waitFor([&] { return master.texts("memberName").size() == 2; }));
    EXPECT_EQ(master.text("overviewSubtitle"), u8("2 台设备 · 本机主控"));
    EXPECT_FALSE(master.item("joinRequestsSection"));

    // The first starts a track; both playback pages show it playing, in one task.
    master.showPlayback(true);
    member.showPlayback(true);
    const PlayableTrack track(QStringLiteral("t"), u8("合奏"), QString::fromStdString(tone), 20000,
                              true);
    quorel::test::runTask(master.session().startPlaylist({track}));
    const QString playing = u8("2 台设备 · 同步播放");
    for (PagedDevice* d : {&master, &member}) {
        ASSERT_TRUE(d->waitFor([&] {
            return d->surface().phase() == QStringLiteral("playing") &&
                   d->text("trackStatus") == playing && d->item("progressFill")->width() > 0;
        })) << d->session().device().name().toStdString()
            << " " << d->text("trackStatus").toStdString() << " "
            << d->surface().phase().toStdString();
        EXPECT_EQ(d->text("trackTitle"), u8("合奏"));
        EXPECT_EQ(d->text("durationText"), u8("00:20"));
    }
    EXPECT_FALSE(master.surface().taskId().isEmpty());
    EXPECT_EQ(member.surface().taskId(), master.surface().taskId());
    // The master has the controls, the member its single leave action.
    EXPECT_TRUE(master.item("controlRow"));
    EXPECT_FALSE(member.item("controlRow"));
    EXPECT_EQ(member.item("leaveButton")->property("label").toString(), u8("停止并退出"));

    // The master opens the member's output dialog; then the member leaves from its devices page.
    // The master goes on alone, says who left, and the dialog for the gone member closes itself.
    master.showPlayback(false);
    member.showPlayback(false);
    std::vector<QQuickItem*> outputs;
    for (QQuickItem* b :
         ui::findItems(master.window().view().contentItem(), QStringLiteral("outputButton"))) {
        if (ui::effectivelyVisible(b)) {
            outputs.push_back(b);
        }
    }
    ASSERT_EQ(outputs.size(), 2u);
    master.click(outputs[1]);
    ASSERT_TRUE(master.waitFor([&] { return master.text("outputDialogTitle") == u8("书房"); }));
    ASSERT_EQ(member.item("leaveButton")->property("label").toString(), u8("退出播放组"));
    member.click("leaveButton");
    ASSERT_TRUE(member.waitFor([&] { return member.text("overviewTitle") == u8("一起聆听"); }));
    const QString left = u8("书房 已退出，请检查声道分配");
    ASSERT_TRUE(master.waitFor([&] {
        return master.surface().notice() == left && !master.item("outputDialogTitle") &&
               master.texts("memberName") == QStringList{u8("客厅")};
    })) << master.surface().notice().toStdString();
    EXPECT_EQ(master.text("overviewSubtitle"), u8("1 台设备 · 本机主控"));
    ASSERT_TRUE(master.waitPopupGone("outputDialog"));
    master.showPlayback(true);
    EXPECT_EQ(master.text("trackStatus"), u8("1 台设备 · 同步播放"));
    EXPECT_EQ(master.surface().phase(), QStringLiteral("playing"));

    // "结束播放" in the control row ends it: the page is back at its empty state.
    master.click("desktop-stop");
    ASSERT_TRUE(master.waitFor([&] { return master.item("emptyPanel") != nullptr; }));
    EXPECT_FALSE(master.item("playerCard"));
    EXPECT_EQ(master.surface().phase(), QStringLiteral("standby"));
    // Ended by the press, not by the track running out.
    EXPECT_EQ(master.notice(), u8("播放已结束，允许新设备加入"));
}

// A device joins a nearby group from its page; as a member it asks for the master role, the master
// hands it over on its page, both pages change roles, and the new master removes the old one.
TEST_F(GroupPagesTest, NearbyJoinTakeoverAndRemovalOnThePages) {
    PagedDevice master(bus, QStringLiteral("m"), u8("客厅"));
    PagedDevice member(bus, QStringLiteral("n"), u8("书房"));
    ASSERT_TRUE(master.load()) << master.window().lastErrors();
    ASSERT_TRUE(member.load()) << member.window().lastErrors();
    // The member finds the group among the nearby ones and joins it there.
    master.click("primaryButton");
    ASSERT_TRUE(
        member.waitFor([&] { return member.texts("roomName") == QStringList{u8("客厅")}; }));
    EXPECT_EQ(member.text("roomDetail"), u8("1 台 · 可加入"));
    member.click("joinRoomButton");
    ASSERT_TRUE(master.waitFor([&] { return master.item("acceptButton") != nullptr; }));
    master.click("acceptButton");
    ASSERT_TRUE(member.waitFor([&] { return member.texts("memberName").size() == 2; }));

    member.click("requestTakeoverButton");
    ASSERT_TRUE(master.waitFor(
        [&] { return master.texts("takeoverLine") == QStringList{u8("书房希望成为主控")}; }));
    EXPECT_EQ(member.notice(), u8("已申请接管，等待主控确认"));
    master.click("handOverButton");
    ASSERT_TRUE(member.waitFor([&] {
        return member.session().isMaster() && member.text("overviewTitle") == u8("我的播放组") &&
               member.texts("memberName").size() == 2;
    })) << member.text("overviewTitle").toStdString();
    ASSERT_TRUE(master.waitFor([&] {
        return master.session().masterId() == QStringLiteral("n") &&
               master.text("overviewTitle") == u8("已加入播放组") &&
               master.texts("memberName").size() == 2;
    })) << master.text("overviewTitle").toStdString();
    EXPECT_TRUE(master.item("requestTakeoverButton"));
    EXPECT_FALSE(master.item("takeoverSection"));
    EXPECT_EQ(member.text("overviewSubtitle"), u8("2 台设备 · 本机主控"));

    // The new master removes the old one through that row's menu.
    member.click("memberMenuButton");
    member.click("removeMemberItem");
    ASSERT_TRUE(master.waitFor([&] {
        return master.text("overviewTitle") == u8("一起聆听") &&
               master.surface().error() == u8("主控已将本机移出播放组");
    })) << master.surface().error().toStdString();
    ASSERT_TRUE(
        member.waitFor([&] { return member.texts("memberName") == QStringList{u8("书房")}; }));
    EXPECT_EQ(member.notice(), u8("设备已移出，请检查声道分配"));
}

} // namespace
} // namespace quorel::features
