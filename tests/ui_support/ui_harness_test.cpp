/*
 * Checks the UI test harness itself. It confirms the offscreen platform, the configured screen and
 * the software renderer, and that the pixel and geometry probes agree with known QML at two sizes.
 * It checks that the text walk reports each text able to show rich text, and that rich text
 * fetching an image is seen by the listening server. It also checks that warnings from the
 * application's QML fail a test unless allowed, and that screenshots are written as PNG.
 */
#include "event_loop.h"
#include "no_connection_server.h"
#include "qml_warning_guard.h"
#include "ui_application.h"
#include "ui_probes.h"
#include "ui_window.h"

#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QQuickItem>
#include <QScreen>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace ui = quorel::test::ui;

TEST(UiHarness, RunsOffscreenOnTheConfiguredScreenWithTheSoftwareRenderer) {
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    EXPECT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(QPoint(0, 0), ui::kScreenSize));
    EXPECT_DOUBLE_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 1.0);
    ui::UiWindow window;
    ASSERT_TRUE(window.loadQml("import QtQuick\nItem {}")) << window.lastErrors();
    EXPECT_EQ(window.view().rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
}

TEST(UiHarness, ProbesColourAndGeometryAtBothSizes) {
    const QByteArray qml = R"(
import QtQuick
Rectangle {
    color: "#f2f3f5"
    Rectangle { objectName: "box"; x: 100; y: 50; width: 200; height: 100; color: "#25664c" }
    Rectangle { objectName: "centre"; anchors.centerIn: parent; width: 60; height: 40; color: "#8a5b6a" }
})";
    // One landscape and one portrait size, so the centred rectangle lands at a different point in
    // each; at 1280 x 720 its centre is (640, 360).
    for (const QSize size : {QSize(1280, 720), QSize(400, 800)}) {
        ui::UiWindow window(size);
        ASSERT_TRUE(window.loadQml(qml)) << window.lastErrors();
        const QImage frame = window.grab();
        ASSERT_EQ(frame.size(), size);
        QQuickItem* box = ui::findItem(window.root(), QStringLiteral("box"));
        QQuickItem* centre = ui::findItem(window.root(), QStringLiteral("centre"));
        ASSERT_TRUE(box && centre);
        EXPECT_EQ(ui::sceneRect(box), QRectF(100, 50, 200, 100));
        EXPECT_EQ(ui::sceneRect(centre).center(), QPointF(size.width() / 2.0, size.height() / 2.0));
        EXPECT_TRUE(
            ui::coloursClose(ui::averageColour(frame, QRect(100, 50, 200, 100)), QColor("#25664c")))
            << ui::describe(ui::averageColour(frame, QRect(100, 50, 200, 100)));
        // The share is 1.0 only if all pixels of the centre item's scene rect match its colour, so
        // the computed geometry must line up with the drawn pixels.
        EXPECT_DOUBLE_EQ(
            ui::shareOfColour(frame, ui::sceneRect(centre).toRect(), QColor("#8a5b6a")), 1.0);
        // Two pixels in from the bottom-right corner, only the background is drawn.
        EXPECT_TRUE(ui::coloursClose(
            ui::colourAt(frame, QPoint(size.width() - 2, size.height() - 2)), QColor("#f2f3f5")));
        EXPECT_TRUE(ui::effectivelyVisible(box));
    }
}

TEST(UiHarness, TheTextWalkFindsEveryTextThatMayBeRichPopupsIncluded) {
    const QByteArray qml = R"(
import QtQuick
import QtQuick.Controls
Item {
    Text { objectName: "auto"; text: "a" }
    Text { objectName: "plain"; text: "b"; textFormat: Text.PlainText }
    Text { objectName: "styled"; text: "c"; textFormat: Text.StyledText }
    Label { objectName: "label"; text: "d" }
    Label { objectName: "plainLabel"; text: "e"; textFormat: Text.PlainText }
    TextEdit { objectName: "edit"; text: "f"; textFormat: TextEdit.AutoText }
    TextEdit { objectName: "plainEdit"; text: "g" }
    TextInput { objectName: "input"; text: "h" }
    Popup {
        visible: true
        contentItem: Text { objectName: "inPopup"; text: "i" }
    }
})";
    ui::UiWindow window;
    ASSERT_TRUE(window.loadQml(qml)) << window.lastErrors();
    window.grab();
    std::vector<std::string> names;
    for (const auto& issue : ui::textItemsNotPlain(window.view().contentItem())) {
        names.push_back(issue.objectName);
    }
    std::sort(names.begin(), names.end());
    // The reported texts are the Text and Label left at their default format, the StyledText, the
    // AutoText TextEdit and the popup's text. The PlainText ones, the TextEdit at its default and
    // the TextInput are not reported.
    EXPECT_EQ(names, (std::vector<std::string>{"auto", "edit", "inPopup", "label", "styled"}));
}

// Each case loads a Text whose text is the server's image tag, and only rich text should connect.
// Counts are taken before each case because the server lives across both.
TEST(UiHarness, TheServerSeesTheFetchOfRichTextAndNoneOfPlainText) {
    ui::NoConnectionServer server;
    ASSERT_TRUE(server.listening());
    const QString bait = server.imageTag();
    struct Case {
        const char* format;
        bool fetches;
    };
    // The fetched address answers nothing and closes; the image's warning is what fetching costs.
    ui::AllowedQmlWarning closed(QStringLiteral("Connection closed"));
    for (const Case c : {Case{"Text.PlainText", false}, Case{"Text.RichText", true}}) {
        const int before = server.connections();
        ui::UiWindow window;
        const QByteArray qml = "import QtQuick\nText { textFormat: " + QByteArray(c.format) +
                               "; text: '" + bait.toUtf8() + "' }";
        ASSERT_TRUE(window.loadQml(qml)) << window.lastErrors();
        window.grab();
        if (c.fetches) {
            // A fetch can be awaited until it shows up. Its absence cannot, so the plain case
            // waits a fixed 300 and then requires the count to be unchanged.
            EXPECT_TRUE(quorel::test::spinUntil([&]() { return server.connections() > before; }))
                << "the harness must notice a fetch";
        } else {
            quorel::test::spinFor(300);
            EXPECT_EQ(server.connections(), before);
        }
    }
}

// A warning from our own QML fails the test it happens in; Qt's own and other messages do not.
TEST(UiHarness, AWarningFromOurQmlFailsTheTest) {
    struct Case {
        QtMsgType type;
        const char* file;
        const char* message;
        bool ours;
    };
    // The first three are ours, matched by the location prefix in the message, by the log
    // context's file, and by the qrc:/ host document on a critical message. A Controls document, a
    // message without a location and a debug message from our file are not ours.
    const Case cases[] = {
        {QtWarningMsg, nullptr,
         "qrc:/qt/qml/Quorel/App/LibraryRowActions.qml:41:9: Unable to assign [undefined] to "
         "QString",
         true},
        {QtWarningMsg, "qrc:/qt/qml/Quorel/App/Banner.qml", "TypeError: Cannot read property",
         true},
        {QtCriticalMsg, nullptr, "qrc:/:3:5: QML Text: Binding loop detected", true},
        {QtWarningMsg, nullptr,
         "qrc:/qt-project.org/imports/QtQuick/Controls/Material/Slider.qml:1: a warning", false},
        {QtWarningMsg, nullptr, "QStandardPaths: XDG_RUNTIME_DIR not set", false},
        {QtDebugMsg, nullptr, "qrc:/qt/qml/Quorel/App/Banner.qml:2: console.log", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ui::isOwnQmlWarning(c.type, c.file, QString::fromUtf8(c.message)), c.ours)
            << c.message;
    }
    // parent.missing is undefined, so reading its name raises a TypeError in a document the guard
    // treats as ours.
    const QByteArray broken = R"(
import QtQuick
Item {
    property var missing
    Text { text: parent.missing.name; textFormat: Text.PlainText }
})";
    // Passes only if the block records a non-fatal failure containing this text, which the guard
    // raises through ADD_FAILURE.
    EXPECT_NONFATAL_FAILURE(
        {
            ui::UiWindow window;
            ASSERT_TRUE(window.loadQml(broken)) << window.lastErrors();
            window.grab();
        },
        "warning from our QML");
    {
        // The window is declared after the allowance, so it is destroyed first, and warnings
        // during its teardown are still allowed and counted.
        ui::AllowedQmlWarning allowed(QStringLiteral("TypeError"));
        ui::UiWindow window;
        ASSERT_TRUE(window.loadQml(broken)) << window.lastErrors();
        window.grab();
        EXPECT_GE(allowed.seen(), 1) << "an allowed warning passes and is counted";
    }
}

TEST(UiHarness, SavesAScreenshotForAPersonToLookAt) {
    ui::UiWindow window;
    ASSERT_TRUE(window.loadQml("import QtQuick\nRectangle { color: 'red' }"))
        << window.lastErrors();
    window.grab();
    const std::string path = window.saveScreenshot("probe");
    QImageReader reader(QString::fromStdString(path));
    EXPECT_EQ(reader.format(), QByteArray("png"));
    // 1280 x 720 is what a UiWindow built without a size produced in this test.
    EXPECT_EQ(reader.size(), QSize(1280, 720));
    QFile::remove(QString::fromStdString(path));
}

} // namespace
