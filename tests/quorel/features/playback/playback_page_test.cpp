/*
 * Loads the playback page inside a small QML host and checks what it draws for states set on a
 * scripted session. Each test arranges session.state, calls show, loads the host into a UiWindow
 * of a chosen size and grabs a frame. The item and texts helpers look up only effectively visible
 * items by object name, so only what is on screen is inspected. Checks cover plain-text rendering,
 * literal titles that fetch nothing, row reuse on status updates, the control row's wrap point and
 * colours sampled from screenshots.
 */
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

#include "app/application_look.h"
#include "app/components/shared_ui.h"
#include "features/playback/playback_presenter.h"
#include "no_connection_server.h"
#include "qt_test_support.h"
#include "scripted_session.h"
#include "ui_probes.h"
#include "ui_window.h"

namespace quorel::features::playback {
namespace {

namespace ui = quorel::test::ui;
using namespace quorel::features::test;

// The page is 48 narrower than the host, 24 of margin on each side, unless a test overrides
// pageWidth. The Flickable lets a tall page scroll, and the message host shows transient messages
// over it.
const QByteArray kHost = R"(
import QtQuick
import Quorel.App

Rectangle {
    id: host
    color: Theme.colors.surface
    property real pageWidth: width - 48
    Flickable {
        anchors.fill: parent
        anchors.margins: 24
        contentHeight: page.implicitHeight
        clip: true
        PlaybackPage { id: page; width: host.pageWidth }
    }
    TransientMessageHost {}
}
)";

class PlaybackPageTest : public ::testing::Test {
protected:
    // Installed once for the whole suite, before any window loads.
    static void SetUpTestSuite() { app::installApplicationLook(); }

    bool load(ui::UiWindow& window) {
        window.engine().addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Points the page's inputs at the scripted session's surface and leaves the other two
        // null.
        SessionPageInputsHolder::of(window.engine()).set({&session.surface, nullptr, nullptr});
        // Both disclosures open, so that their rows are drawn and walked.
        auto& view = app::SharedUi::of(window.engine()).viewState();
        for (const char* key : {"playback-desktop-members", "playback-mobile-members",
                                "playback-desktop-diagnostics", "playback-mobile-diagnostics"}) {
            view.setExpanded(QString::fromLatin1(key), true);
        }
        // Returns false when the QML fails to load; callers then print lastErrors.
        return window.loadQml(kHost);
    }
    // Several items may share a name; the first effectively visible one wins, and null means none
    // is visible.
    static QQuickItem* item(ui::UiWindow& window, const QString& name) {
        for (QQuickItem* found : ui::findItems(window.view().contentItem(), name)) {
            if (ui::effectivelyVisible(found)) {
                return found;
            }
        }
        return nullptr;
    }
    static QQuickItem* item(ui::UiWindow& window, const char* name) {
        return item(window, QString::fromLatin1(name));
    }
    // Texts of every visible item with that name, in the order findItems returns them.
    static QStringList texts(ui::UiWindow& window, const char* name) {
        QStringList out;
        for (QQuickItem* found :
             ui::findItems(window.view().contentItem(), QString::fromLatin1(name))) {
            if (ui::effectivelyVisible(found)) {
                out.push_back(found->property("text").toString());
            }
        }
        return out;
    }
    static void expectPlain(ui::UiWindow& window) {
        // Fails with a description of each item textItemsNotPlain reports.
        const auto issues = ui::textItemsNotPlain(window.view().contentItem());
        EXPECT_TRUE(issues.empty()) << ui::describe(issues);
    }
    // Two-track queue with the first, 2000 ms long, current, so 48000 played frames put the bar at
    // half, as the progress checks below rely on.
    void playing(const QString& title = u8("第一首")) {
        session.state.track = PlayableTrack(QStringLiteral("t1"), title, QString(), 2000, true);
        session.state.queue = {*session.state.track,
                               PlayableTrack(QStringLiteral("t2"), title, QString(), 61000, true)};
        session.state.queueIndex = 0;
        session.state.phase = SessionPhase::playing;
        session.state.canNextTrack = true;
        session.show();
    }

    Scripted session;
};

TEST_F(PlaybackPageTest, EveryStateShowsOnlyPlainText) {
    // States run in this order on one window, each building on what the earlier ones left. For
    // example, "selection required" sets the flag and "master playing" clears it again.
    const std::vector<std::pair<const char*, std::function<void()>>> states{
        {"alone", [&] { session.alone(); }},
        {"master waiting", [&] { session.master(); }},
        {"selection required",
         [&] {
             session.state.masterSelectionRequired = true;
             session.master();
         }},
        {"master playing",
         [&] {
             session.state.masterSelectionRequired = false;
             session.master({member("a", u8("客厅"), "Android")});
             playing();
         }},
        {"preparing",
         [&] {
             session.state.phase = SessionPhase::preparing;
             session.state.readyIds = {QStringLiteral("me")};
             session.state.focusAttenuation = 0.2;
             session.state.skippedCount = 1;
             session.show();
         }},
        {"member",
         [&] {
             session.memberOf(member("a", u8("客厅")));
             playing();
         }},
    };
    // One desktop-sized and one narrow window; each is loaded fresh and walks every state.
    for (const QSize size : {QSize{1280, 720}, QSize{400, 800}}) {
        ui::UiWindow window(size);
        ASSERT_TRUE(load(window)) << window.lastErrors();
        for (const auto& [name, arrange] : states) {
            SCOPED_TRACE(testing::Message() << name << " at " << size.width());
            arrange();
            // Renders the frame, so the checks see the layout for the state just arranged.
            window.grab();
            expectPlain(window);
        }
    }
}

TEST_F(PlaybackPageTest, TrackAndQueueTitlesShowLiterallyAndFetchNothing) {
    ui::NoConnectionServer server;
    ASSERT_TRUE(server.listening());
    // Markup plus the test server's image tag; shown literally, each title contains it verbatim
    // and nothing connects to the server.
    const QString hostile = QStringLiteral("<b>x</b>") + server.imageTag();
    session.master({member("a", hostile)});
    playing(hostile);
    ui::UiWindow window({1280, 900});
    ASSERT_TRUE(load(window)) << window.lastErrors();
    window.grab();
    EXPECT_EQ(texts(window, "trackTitle"), QStringList{hostile});
    EXPECT_EQ(texts(window, "queueTitle"), (QStringList{hostile, hostile}));
    EXPECT_TRUE(texts(window, "playbackMemberName").contains(hostile));
    expectPlain(window);
    // Gives any image load time to reach the server before the connection count is read.
    quorel::test::runFor(std::chrono::milliseconds(200));
    window.grab();
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(PlaybackPageTest, StatusUpdatesKeepTheQueueRowsAndMoveTheTimes) {
    session.master();
    playing();
    ui::UiWindow window({1280, 720});
    ASSERT_TRUE(load(window)) << window.lastErrors();
    window.grab();
    QQuickItem* first = item(window, "queue-track-0");
    QQuickItem* second = item(window, "queue-track-1");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // QPointer turns null if the first row is destroyed, catching a rebuilt queue even if a new
    // item reused the same address.
    QPointer<QQuickItem> firstGuard(first);
    // Thirty updates end at 48000 frames: position 00:01 and, against the 2000 ms track, a bar
    // half filled.
    for (int i = 1; i <= 30; ++i) {
        session.state.audioStatus.playedFrames = i * 1600; // 30 updates reach one second
        session.show();
    }
    window.grab();
    EXPECT_TRUE(firstGuard);
    // The same pointers as before the updates show the rows were kept, not recreated.
    EXPECT_EQ(item(window, "queue-track-0"), first);
    EXPECT_EQ(item(window, "queue-track-1"), second);
    EXPECT_EQ(texts(window, "positionText"), QStringList{QStringLiteral("00:01")});
    const QRectF track = ui::sceneRect(item(window, "progressTrack"));
    const QRectF fill = ui::sceneRect(item(window, "progressFill"));
    EXPECT_NEAR(fill.width(), track.width() * 0.5, 1);
}

TEST_F(PlaybackPageTest, ControlRowWrapsAtItsBreakpoint) {
    session.master();
    playing();
    ui::UiWindow window({400, 800});
    ASSERT_TRUE(load(window)) << window.lastErrors();
    // The row's width is the card's inside: page width - 2 x 20 of padding.
    for (const auto& [rowWidth, rows] : std::vector<std::pair<double, int>>{{216, 1}, {215, 2}}) {
        SCOPED_TRACE(rowWidth);
        // Adds the 40 of padding back, so the row inside is exactly rowWidth.
        window.root()->setProperty("pageWidth", rowWidth + 40);
        window.grab();
        const QRectF row = ui::sceneRect(item(window, "controlRow"));
        EXPECT_DOUBLE_EQ(row.width(), rowWidth);
        const QRectF previous = ui::sceneRect(item(window, "mobile-previous"));
        const QRectF library = ui::sceneRect(item(window, "mobile-library"));
        EXPECT_DOUBLE_EQ(previous.height(), 56);
        if (rows == 1) {
            EXPECT_DOUBLE_EQ(library.top(), previous.top());
            // One row of four: 216 less three gaps of 8 is 192, so each control is 48 wide.
            EXPECT_DOUBLE_EQ(previous.width(), (rowWidth - 24) / 4);
        } else {
            // Two rows of two: the second row starts one 56-high control plus an 8 gap lower, and
            // 215 less one gap gives 103.5 per control.
            EXPECT_DOUBLE_EQ(library.top(), previous.top() + 56 + 8);
            EXPECT_DOUBLE_EQ(previous.width(), (rowWidth - 8) / 2);
        }
    }
}

TEST_F(PlaybackPageTest, ScreenshotsAtDesktopAndMobileSizes) {
    session.master({member("a", u8("客厅"))});
    playing();
    // 48000 frames of the 2000 ms track, so the bar is half full in every screenshot.
    session.state.audioStatus.playedFrames = 48000;
    session.show();
    for (const QSize size : {QSize{1280, 720}, QSize{400, 800}}) {
        SCOPED_TRACE(size.width());
        ui::UiWindow window(size);
        ASSERT_TRUE(load(window)) << window.lastErrors();
        const QImage frame = window.grab();
        // Widths below 860 are expected to show the mobile layout.
        const bool mobile = size.width() < 860;
        window.saveScreenshot(mobile ? "playback-mobile-400x800" : "playback-desktop-1280x720");
        EXPECT_NE(item(window, mobile ? "mobilePlayback" : "desktopPlayback"), nullptr);
        const auto& theme = app::SharedUi::of(window.engine()).theme();
        const auto colour = [&](const char* role) {
            return theme.colors()->value(QString::fromLatin1(role)).value<QColor>();
        };
        // A corner pixel inside the host's 24 margin shows the host's surface colour.
        EXPECT_TRUE(ui::coloursClose(ui::colourAt(frame, {5, 5}), colour("surface")));
        // The emphasised stop control on the primary colour, the others on the low surface.
        const QString prefix = QString::fromLatin1(mobile ? "mobile-" : "desktop-");
        const QRectF stop = ui::sceneRect(item(window, prefix + QStringLiteral("stop")));
        const QRectF next = ui::sceneRect(item(window, prefix + QStringLiteral("next")));
        // Sampled 6 in from each control's left edge at its vertical centre, inside the control's
        // background.
        EXPECT_TRUE(ui::coloursClose(
            ui::colourAt(frame, QPoint(int(stop.left() + 6), int(stop.center().y()))),
            colour("primary")));
        EXPECT_TRUE(ui::coloursClose(
            ui::colourAt(frame, QPoint(int(next.left() + 6), int(next.center().y()))),
            colour("surfaceContainerLow")));
        // Half of the bar filled with the primary colour.
        const QRectF track = ui::sceneRect(item(window, "progressTrack"));
        // A quarter of the way along lies in the filled half and three quarters in the empty half.
        EXPECT_TRUE(
            ui::coloursClose(ui::colourAt(frame, QPoint(int(track.left() + track.width() * 0.25),
                                                        int(track.center().y()))),
                             colour("primary")));
        EXPECT_FALSE(
            ui::coloursClose(ui::colourAt(frame, QPoint(int(track.left() + track.width() * 0.75),
                                                        int(track.center().y()))),
                             colour("primary")));
        if (!mobile) {
            // On the desktop the members section is 300 wide.
            EXPECT_DOUBLE_EQ(ui::sceneRect(item(window, "membersDisclosure")).width(), 300);
        }
    }
}

// On mobile the sections' titles stay in the on-surface colour, open or closed, and their icons
// in the muted colour (on the desktop an open section's title turns primary).
TEST_F(PlaybackPageTest, MobileSectionTitlesKeepTheirColourWhenOpen) {
    session.master({member("a", u8("客厅"))});
    playing();
    // Tall enough that both sections show without scrolling.
    ui::UiWindow window({400, 1600});
    ASSERT_TRUE(load(window)) << window.lastErrors();
    const auto& theme = app::SharedUi::of(window.engine()).theme();
    const auto colour = [&](const char* role) {
        return theme.colors()->value(QString::fromLatin1(role)).value<QColor>();
    };
    // Both sections start open because load expanded them, so the first pass sees them open; the
    // click at the end of each pass closes the section for the second pass and reopens it
    // afterwards.
    for (const char* name : {"membersDisclosure", "diagnosticsDisclosure"}) {
        SCOPED_TRACE(name);
        QQuickItem* disclosure = item(window, name);
        ASSERT_NE(disclosure, nullptr);
        for (const bool open : {true, false}) {
            SCOPED_TRACE(open ? "open" : "closed");
            const QImage frame = window.grab();
            EXPECT_EQ(disclosure->property("expanded").toBool(), open);
            const QRect title =
                ui::sceneRect(ui::findItem(disclosure, "disclosureTitle")).toAlignedRect();
            const QRect expand =
                ui::sceneRect(ui::findItem(disclosure, "disclosureExpandIcon")).toAlignedRect();
            // More than 3% of the title's pixels lie within a tolerance of 24 of on-surface and
            // none near primary; the expand icon is checked the same way against
            // on-surface-variant.
            EXPECT_GT(ui::shareOfColour(frame, title, colour("onSurface"), 24), 0.03);
            EXPECT_EQ(ui::shareOfColour(frame, title, colour("primary"), 24), 0);
            EXPECT_GT(ui::shareOfColour(frame, expand, colour("onSurfaceVariant"), 24), 0.03);
            EXPECT_EQ(ui::shareOfColour(frame, expand, colour("primary"), 24), 0);
            const QRectF tile = ui::sceneRect(ui::findItem(disclosure, "disclosureTile"));
            // Clicking the tile's centre toggles the section for the next pass.
            QTest::mouseClick(&window.view(), Qt::LeftButton, {}, tile.center().toPoint());
        }
    }
}

} // namespace
} // namespace quorel::features::playback
