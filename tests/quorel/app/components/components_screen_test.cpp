/*
 * Checks the shared QML components as they render: each test loads a page into a ui::UiWindow
 * through load, then reads item geometry with sceneRect, pixel colours from a grabbed frame, QML
 * properties and accessibility interfaces. The fixture's helpers all go through the window's own
 * engine, so the theme reached by theme() is the one the loaded page binds to, and settings made
 * on it before load shape the page from the start. Most tests grab a frame after loading, resizing
 * or clicking before reading geometry or colours, so layouts have run. The gallery page carries a
 * bait string from a no-connection server, and the tests check that every text item stays plain
 * and that the server saw no connection.
 */
#include <QAccessible>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "app/application_look.h"
#include "app/components/shared_ui.h"
#include "app/theme/colour_mix.h"
#include "event_loop.h"
#include "no_connection_server.h"
#include "ui_probes.h"
#include "ui_window.h"

namespace quorel::app {
namespace {

namespace ui = quorel::test::ui;

// A page made of the shared components, as a screen would build it. `bait` goes into every text
// that could carry outside text: it must be shown as it stands and fetch nothing.
QByteArray galleryPage(const QString& bait) {
    // Quotes in the bait are escaped as \" so the value stays inside the `bait: "%1"` string
    // literal; an unescaped quote would close the literal early and change or break the page. arg
    // fills the single %1, and toUtf8 gives the bytes that loadQml takes.
    return QStringLiteral(R"(
import QtQuick
import QtQuick.Layouts
import Quorel.App

Rectangle {
    id: page
    color: Theme.colors.surface
    property string bait: "%1"
    property bool mobile: Theme.mobile

    ColumnLayout {
        id: content
        objectName: "content"
        x: 24; y: 24
        width: page.width - 48
        spacing: 16

        PageHeading {
            objectName: "heading"
            Layout.fillWidth: true
            title: "资源库 " + page.bait
            action: Component {
                DesktopActionButton { objectName: "headingAction"; label: "添加"; iconName: "add"; filled: true; run: function() {} }
            }
        }
        DesktopColumns {
            objectName: "columns"
            Layout.fillWidth: true
            primary: Component {
                DesktopSection {
                    objectName: "primarySection"
                    padding: 20
                    DesktopSectionHeader { Layout.fillWidth: true; title: "本机"; trailing: Component { StatusBadge { objectName: "badge"; label: "主控 " + page.bait } } }
                    RowLayout {
                        spacing: 12
                        DesktopActionButton { objectName: "filledButton"; label: "开始"; iconName: "play_arrow"; filled: true; run: function() {} }
                        DesktopActionButton { objectName: "destructiveButton"; label: "离开"; iconName: "logout"; destructive: true; run: function() {} }
                        DesktopActionButton { objectName: "disabledButton"; label: "不可用"; iconName: "stop" }
                    }
                    Banner { objectName: "banner"; Layout.fillWidth: true; Layout.topMargin: 12; text: "提示 " + page.bait }
                    Spinner { size: 17 }
                }
            }
            secondary: Component {
                DesktopSection {
                    objectName: "secondarySection"
                    padding: 20
                    StatusBadge { label: "注意"; attention: true }
                    EmptyPanel { Layout.fillWidth: true; icon: "library_music"; title: "收藏你的第一段声音"; message: "扫描本机或选择文件，加入你的音频与视频。" + page.bait }
                }
            }
        }
        SegmentedControl {
            objectName: "segments"
            segments: [{value: "order", label: "顺序播放", icon: "repeat"}, {value: "random", label: "随机播放", icon: "shuffle"}]
            selected: "order"
        }
    }
    TransientMessageHost {}
}
)")
        .arg(QString(bait).replace(QLatin1Char('"'), QStringLiteral("\\\"")))
        .toUtf8();
}

// Fixture for every test in this file; its helpers take the window as an argument, so each test
// builds its own window and engine.
class ComponentsScreenTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so the application look is installed for every
    // window the tests create.
    static void SetUpTestSuite() { installApplicationLook(); }

    bool load(ui::UiWindow& window, const QByteArray& qml) {
        // The import path is added before loadQml so that `import Quorel.App` can be found among
        // the resources; on failure the caller prints lastErrors.
        window.engine().addImportPath(QStringLiteral("qrc:/qt/qml"));
        return window.loadQml(qml);
    }
    // The theme controller held by the window engine's SharedUi; the tests set mobile and dark
    // mode here and then check the rendered page, and they read target().colors to compute
    // expected colours.
    ThemeController& theme(ui::UiWindow& window) { return SharedUi::of(window.engine()).theme(); }
    QQuickItem* item(ui::UiWindow& window, const char* name) {
        // Finds an item by objectName under the root. A missing item records a non-fatal failure
        // tagged with the name and returns nullptr, so the test goes on and reports every missing
        // name.
        QQuickItem* found = ui::findItem(window.root(), QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // The colour in the middle of an item's left edge area (inside its padding, off the text).
    static QColor backgroundOf(const QImage& frame, const QQuickItem* it) {
        // For an item at scene (100, 200) that is 120 by 44, the sample is (104, 222): four pixels
        // in from the left edge and half way down, on the drawn background rather than on the
        // label.
        const QRectF r = ui::sceneRect(it);
        return ui::colourAt(frame, QPoint(int(r.left() + 4), int(r.top() + r.height() / 2)));
    }
};

TEST_F(ComponentsScreenTest, DesktopLayoutAt1280) {
    // The server counts the connections it receives, and its image tag becomes the bait, so a text
    // rendered as rich text would try to load from it and the count checked at the end would rise
    // above zero.
    ui::NoConnectionServer bait;
    // At 1280 wide the columns get 1280 − 48 = 1232, above the 860 breakpoint, so they sit side by
    // side.
    ui::UiWindow window({1280, 720});
    // A failed load stops this test and prints the engine's errors.
    ASSERT_TRUE(load(window, galleryPage(bait.imageTag()))) << window.lastErrors();
    // One frame serves every pixel check below, and the later click does not change it; (5, 5)
    // lies in the page's 24-pixel margin, so it shows the page colour rather than a section.
    const QImage frame = window.grab();

    // Page on the surface colour, sections on the lowest surface container (white in light).
    EXPECT_TRUE(ui::coloursClose(ui::colourAt(frame, {5, 5}), QColor(0xF2, 0xF3, 0xF5)))
        << ui::describe(ui::colourAt(frame, {5, 5}));
    QQuickItem* primary = item(window, "primarySection");
    QQuickItem* secondary = item(window, "secondarySection");
    ASSERT_TRUE(primary && secondary);
    const QRectF p = ui::sceneRect(primary);
    const QRectF s = ui::sceneRect(secondary);
    // Ten pixels in from the section's bottom-left corner lies inside its padding of 20, so the
    // sample hits the section's fill rather than its content.
    EXPECT_TRUE(ui::coloursClose(
        ui::colourAt(frame, QPoint(int(p.left() + 10), int(p.bottom() - 10))), Qt::white));

    // Side by side: the secondary column exactly 300 wide, 24 after the primary, tops aligned.
    EXPECT_DOUBLE_EQ(s.width(), 300);
    // Worked example: content spans 24 to 1256, and the 300-wide secondary ends at 1256, so it
    // starts at 956; the primary then ends at 956 − 24 = 932 and fills the rest.
    EXPECT_DOUBLE_EQ(s.left(), p.right() + 24);
    EXPECT_DOUBLE_EQ(s.top(), p.top());
    EXPECT_DOUBLE_EQ(s.right(), 1280 - 24);

    // Heading in one row: the action beside the title.
    const QRectF title = ui::sceneRect(item(window, "pageHeadingTitle"));
    const QRectF action = ui::sceneRect(item(window, "headingAction"));
    // The action starts at least 20 after the title's right edge, with half a pixel allowed for
    // rounding, and its top is above the title's bottom, so both are on one row.
    EXPECT_GE(action.left(), title.right() + 20 - 0.5);
    EXPECT_LT(action.top(), title.bottom());

    // Buttons draw their own backgrounds: primary; a 7 % error tint over white; disabled.
    EXPECT_TRUE(ui::coloursClose(backgroundOf(frame, item(window, "filledButton")),
                                 QColor(0x25, 0x66, 0x4C)))
        << ui::describe(backgroundOf(frame, item(window, "filledButton")));
    // The expected tint comes from the theme's own error colour instead of a fixed value: it is 7
    // % opacity blended over opaque white, the section's fill behind the button.
    const QColor tint = QColor::fromRgba(
        alphaBlend(withOpacity(theme(window).target().colors.error, 0.07), 0xFFFFFFFF));
    // The extra argument 3 widens the closeness check to absorb rounding between this blend and
    // the rendered one.
    EXPECT_TRUE(ui::coloursClose(backgroundOf(frame, item(window, "destructiveButton")), tint, 3))
        << ui::describe(backgroundOf(frame, item(window, "destructiveButton")));
    // This button is given no run function in the page, and that is the only thing that sets it
    // apart from the enabled ones.
    EXPECT_FALSE(item(window, "disabledButton")->isEnabled());
    EXPECT_TRUE(item(window, "filledButton")->isEnabled());
    // At least 42 high; the loop below then checks that the fill covers that full height.
    EXPECT_GE(item(window, "filledButton")->height(), 42);
    // The drawn background fills that height: primary 2 pixels inside its top and bottom edges.
    const QRectF filled = ui::sceneRect(item(window, "filledButton"));
    // bottom() is one past the last pixel row, so bottom − 3 is two rows inside it, matching top +
    // 2; both samples are taken 30 to the right of centre.
    for (const double y : {filled.top() + 2, filled.bottom() - 3}) {
        EXPECT_TRUE(
            ui::coloursClose(ui::colourAt(frame, QPoint(int(filled.center().x()) + 30, int(y))),
                             QColor(0x25, 0x66, 0x4C)))
            << y << " "
            << ui::describe(ui::colourAt(frame, QPoint(int(filled.center().x()) + 30, int(y))));
    }
    // Mixed case: the label is not upper-cased by the style.
    QQuickItem* label = ui::findItem(item(window, "filledButton"), "actionButtonLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->property("font").value<QFont>().capitalization(), QFont::MixedCase);

    // The banner and the badge in the primary-container colours of light forest.
    EXPECT_TRUE(
        ui::coloursClose(backgroundOf(frame, item(window, "banner")), QColor(0xE1, 0xF0, 0xE7)));

    // The segmented control: one radio button per segment, the selected one checked; a tap emits.
    QAccessible::setActive(true);
    // With accessibility switched on above, each segment, named segment-<value>, exposes an
    // interface, and only "order", the selected value, reports checked.
    for (const char* value : {"order", "random"}) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(
            item(window, (std::string("segment-") + value).c_str()));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), QAccessible::RadioButton);
        EXPECT_EQ(bool(a->state().checked), std::string(value) == "order");
    }
    // The SIGNAL macro looks up the QML-declared chosen(QString) signal by name at run time.
    QSignalSpy chosen(item(window, "segments"), SIGNAL(chosen(QString)));
    // The click goes through the view at the centre of the "random" segment, so it follows the
    // normal mouse path instead of calling the control directly.
    QTest::mouseClick(&window.view(), Qt::LeftButton, {},
                      ui::sceneRect(item(window, "segment-random")).center().toPoint());
    // Exactly one emission, and it carries the tapped segment's value.
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toString(), "random");

    // Every text is plain and the bait fetched nothing.
    const auto issues = ui::textItemsNotPlain(window.view().contentItem());
    // Any text item the probe reports is printed when the check fails.
    EXPECT_TRUE(issues.empty()) << ui::describe(issues);
    // Spins the event loop for a short while so that a load started by rendering has time to reach
    // the server before the count is read.
    test::spinFor(100);
    EXPECT_EQ(bait.connections(), 0);
    // The badge's first child still holds the raw <img text, so the bait did reach the screen, and
    // the zero count does not come from the text having been dropped.
    EXPECT_TRUE(
        item(window, "badge")->childItems().at(0)->property("text").toString().contains("<img"));
}

TEST_F(ComponentsScreenTest, ColumnsStackBelowTheBreakpoint) {
    // One case: the window width and whether the columns should end up side by side.
    struct Row {
        int windowWidth;
        bool sideBySide;
    };
    // The columns get the window less 48 of page margins; breakpoint 860 on that width.
    for (const Row r :
         {Row{860 + 48, true}, Row{859 + 48, false}, Row{1280, true}, Row{400, false}}) {
        // The rows straddle the breakpoint: 908 − 48 = 860 is side by side and 907 − 48 = 859
        // stacks, while 1280 and 400 sit well on either side.
        SCOPED_TRACE(r.windowWidth);
        ui::UiWindow window({r.windowWidth, 900});
        ASSERT_TRUE(load(window, galleryPage("x"))) << window.lastErrors();
        // The grab makes layouts run before section geometry is read.
        window.grab();
        const QRectF p = ui::sceneRect(item(window, "primarySection"));
        const QRectF s = ui::sceneRect(item(window, "secondarySection"));
        EXPECT_EQ(item(window, "columns")->property("sideBySide").toBool(), r.sideBySide);
        if (r.sideBySide) {
            EXPECT_DOUBLE_EQ(s.width(), 300);
            EXPECT_DOUBLE_EQ(s.top(), p.top());
        } else {
            // When stacked, both sections take the full column width and the secondary starts 24
            // below the primary, the same gap as between side-by-side columns.
            EXPECT_DOUBLE_EQ(s.width(), p.width());
            EXPECT_DOUBLE_EQ(s.top(), p.bottom() + 24);
        }
    }
    // The same at exactly 859 and 860 of column width, as a screenshot shows them.
    ui::UiWindow narrow({859 + 48, 900});
    // The width and sideBySide are read straight after load and then again after a resize across
    // the breakpoint, so the property has to follow the width both at the start and on change.
    ASSERT_TRUE(load(narrow, galleryPage("x")));
    EXPECT_DOUBLE_EQ(item(narrow, "columns")->width(), 859);
    EXPECT_FALSE(item(narrow, "columns")->property("sideBySide").toBool());
    // Resizing alone is not read back at once; the grab lets the new width reach the columns
    // first.
    narrow.resize({860 + 48, 900});
    narrow.grab();
    EXPECT_DOUBLE_EQ(item(narrow, "columns")->width(), 860);
    EXPECT_TRUE(item(narrow, "columns")->property("sideBySide").toBool());
}

TEST_F(ComponentsScreenTest, MobileLayoutAt400) {
    ui::UiWindow window({400, 800});
    // Mobile and dark are set before load, so the page is built in that state.
    theme(window).setMobile(true);
    theme(window).setThemeMode(ThemeMode::dark);
    ASSERT_TRUE(load(window, galleryPage("x"))) << window.lastErrors();
    // The theme animates between colour schemes, and a frame grabbed mid-way would show mixed
    // colours, so the test waits until animating() turns false.
    test::spinUntil([&] { return !theme(window).animating(); });
    const QImage frame = window.grab();

    // Dark mobile neutrals: the page on 0xFF111214, a section on 0xFF1C1D20.
    EXPECT_TRUE(ui::coloursClose(ui::colourAt(frame, {5, 5}), QColor(0x11, 0x12, 0x14)))
        << ui::describe(ui::colourAt(frame, {5, 5}));
    const QRectF p = ui::sceneRect(item(window, "primarySection"));
    EXPECT_TRUE(
        ui::coloursClose(ui::colourAt(frame, QPoint(int(p.left() + 10), int(p.bottom() - 10))),
                         QColor(0x1C, 0x1D, 0x20)));
    // 352 wide: the heading stacks its action under the title, the columns stack.
    const QRectF title = ui::sceneRect(item(window, "pageHeadingTitle"));
    // 400 − 48 = 352 is below 500, so the heading stacks: the action sits at least 18 below the
    // title, with half a pixel allowed, and on the title's left edge.
    const QRectF action = ui::sceneRect(item(window, "headingAction"));
    EXPECT_GE(action.top(), title.bottom() + 18 - 0.5);
    EXPECT_DOUBLE_EQ(action.left(), title.left());
    const QRectF s = ui::sceneRect(item(window, "secondarySection"));
    // 352 is also below 860, so the secondary section takes the whole column width and sits at
    // least 24 below the primary.
    EXPECT_DOUBLE_EQ(s.width(), 352);
    EXPECT_GE(s.top(), p.bottom() + 24 - 0.5);
    // Dark forest primary on the filled button.
    EXPECT_TRUE(ui::coloursClose(backgroundOf(frame, item(window, "filledButton")),
                                 QColor(0x9B, 0xD5, 0xB5)));
    const auto issues = ui::textItemsNotPlain(window.view().contentItem());
    EXPECT_TRUE(issues.empty()) << ui::describe(issues);
}

TEST_F(ComponentsScreenTest, HeadingStacksBelow500) {
    for (const int width : {499, 500}) {
        // The heading fills the content width, page width − 48, so these windows give it exactly
        // 499 and 500: the last stacked width and the first one-row width.
        ui::UiWindow window({width + 48, 600});
        ASSERT_TRUE(load(window, galleryPage("x")));
        window.grab();
        EXPECT_EQ(item(window, "heading")->property("oneRow").toBool(), width >= 500) << width;
    }
}

TEST_F(ComponentsScreenTest, TransientMessagesShowOneAtATime) {
    ui::UiWindow window({1280, 720});
    ASSERT_TRUE(load(window, galleryPage("x")));
    // The engine's shared message queue, shown by the page's TransientMessageHost.
    TransientMessages& messages = SharedUi::of(window.engine()).messages();
    // Two messages are queued back to back, and only the first is on screen until it is dismissed.
    messages.show(QStringLiteral("第一条"));
    messages.show(QStringLiteral("第二条"));
    const QImage frame = window.grab();
    QQuickItem* bubble = item(window, "transientMessage");
    ASSERT_TRUE(ui::effectivelyVisible(bubble));
    EXPECT_EQ(item(window, "transientMessageText")->property("text").toString(), "第一条");
    const QRectF r = ui::sceneRect(bubble);
    EXPECT_TRUE(
        ui::coloursClose(ui::colourAt(frame, QPoint(int(r.left() + 3), int(r.center().y()))),
                         QColor(0xE1, 0xF0, 0xE7)));
    // The bubble's bottom sits 16 above the window's bottom edge at 720.
    EXPECT_NEAR(r.bottom(), 720 - 16, 0.5);
    // Clicking the bubble dismisses it, and after the next frame the queue shows the second
    // message.
    QTest::mouseClick(&window.view(), Qt::LeftButton, {}, r.center().toPoint());
    window.grab();
    EXPECT_EQ(item(window, "transientMessageText")->property("text").toString(), "第二条");
}

TEST_F(ComponentsScreenTest, DisclosureKeepsItsStateAcrossAPageSwitch) {
    // A Loader swaps pages, and leaving page 0 destroys the disclosure, so the expanded state that
    // comes back must be kept outside the item under its storageKey.
    const QByteArray qml = R"(
import QtQuick
import QtQuick.Layouts
import Quorel.App
Rectangle {
    color: Theme.colors.surface
    property int page: 0
    Loader {
        objectName: "pageLoader"
        width: parent.width
        sourceComponent: parent.page === 0 ? devices : settings
    }
    Component {
        id: devices
        ColumnLayout {
            DesktopDisclosure {
                objectName: "disclosure"
                Layout.fillWidth: true
                title: "可用播放组"; storageKey: "devices-desktop-nearby"; icon: "devices"; summary: "附近 " + "<b>2</b>"
                StyledText { objectName: "detail"; Layout.fillWidth: true; text: "内容" }
            }
            MobileDisclosure {
                objectName: "other"
                Layout.fillWidth: true
                title: "地址"; storageKey: "devices-mobile-addresses"; icon: "info"
                StyledText { text: "另一个" }
            }
        }
    }
    Component { id: settings; StyledText { text: "设置" } }
}
)";
    ui::UiWindow window({1280, 720});
    ASSERT_TRUE(load(window, qml)) << window.lastErrors();
    window.grab();
    QQuickItem* disclosure = item(window, "disclosure");
    ASSERT_NE(disclosure, nullptr);
    EXPECT_FALSE(disclosure->property("expanded").toBool()); // starts collapsed
    EXPECT_FALSE(ui::effectivelyVisible(item(window, "detail")));

    // The tile inside the disclosure is the click target that toggles it.
    const QRectF tile = ui::sceneRect(ui::findItem(disclosure, "disclosureTile"));
    QTest::mouseClick(&window.view(), Qt::LeftButton, {}, tile.center().toPoint());
    window.grab();
    EXPECT_TRUE(disclosure->property("expanded").toBool());
    EXPECT_TRUE(ui::effectivelyVisible(item(window, "detail")));

    // To the other page and back: a new disclosure under the same key comes up expanded.
    window.root()->setProperty("page", 1);
    window.grab();
    // On page 1 no disclosure exists, so the one found after switching back is a new item.
    EXPECT_EQ(ui::findItem(window.root(), "disclosure"), nullptr);
    window.root()->setProperty("page", 0);
    window.grab();
    QQuickItem* again = item(window, "disclosure");
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->property("expanded").toBool());
    EXPECT_TRUE(ui::effectivelyVisible(item(window, "detail")));
    // The other disclosure has its own key and was never opened, so it stays collapsed: the state
    // follows the key and is not shared.
    EXPECT_FALSE(item(window, "other")->property("expanded").toBool());
    // The summary contains <b>2</b>, and this check passes only if it is shown as plain text
    // rather than as markup.
    const auto issues = ui::textItemsNotPlain(window.view().contentItem());
    EXPECT_TRUE(issues.empty()) << ui::describe(issues);
}

TEST_F(ComponentsScreenTest, ColorPickerLayoutSelectionAndAccessibility) {
    const QByteArray qml = R"(
import QtQuick
import Quorel.App
Rectangle {
    color: Theme.colors.surface
    property string picked
    ThemeColorPicker {
        objectName: "picker"
        x: 20; y: 20
        width: parent.width - 40
        selected: "rose"
        onChosen: function(accent) { parent.picked = accent }
    }
}
)";
    // Accessibility is switched on before the windows are built, so each option exposes an
    // interface.
    QAccessible::setActive(true);
    struct Row {
        int pickerWidth;
        int perRow;
    };
    for (const Row r : {Row{600, 6}, Row{200, 2}}) {
        SCOPED_TRACE(r.pickerWidth);
        // The window is 40 wider because the picker is placed with 20 on each side, so the picker
        // gets exactly pickerWidth.
        ui::UiWindow window({r.pickerWidth + 40, 600});
        ASSERT_TRUE(load(window, qml)) << window.lastErrors();
        const QImage frame = window.grab();
        const auto forest = ui::sceneRect(item(window, "theme-accent-forest"));
        // Worked example: 600 wide with 6 per row and gaps of 8 gives (600 − 5 × 8) / 6 ≈ 93.33
        // per option; 200 wide with 2 per row gives (200 − 8) / 2 = 96.
        const double optionWidth = (r.pickerWidth - (r.perRow - 1) * 8.0) / r.perRow;
        EXPECT_NEAR(forest.width(), optionWidth, 0.01);
        EXPECT_GE(forest.height(), 80);
        // The option after the last of the first row starts the second row, 8 below.
        const auto* next =
            item(window, r.perRow == 6 ? "theme-accent-graphite" : "theme-accent-lilac");
        const QRectF n = ui::sceneRect(next);
        // With 6 per row, graphite is checked level with forest; with 2 per row, lilac is checked
        // 8 below forest and on its left edge.
        if (r.perRow == 6) {
            EXPECT_DOUBLE_EQ(n.top(), forest.top());
        } else {
            EXPECT_NEAR(n.top(), forest.bottom() + 8, 0.01);
            EXPECT_DOUBLE_EQ(n.left(), forest.left());
        }

        // Selected: primary-container background; not selected: the lowest surface container.
        QQuickItem* rose = item(window, "theme-accent-rose");
        const QRectF rr = ui::sceneRect(rose);
        // Rose is the selected option, so its inner corner sample shows the primary-container
        // colour, while forest, which is not selected, shows white.
        EXPECT_TRUE(
            ui::coloursClose(ui::colourAt(frame, QPoint(int(rr.left() + 6), int(rr.bottom() - 6))),
                             QColor(0xE1, 0xF0, 0xE7)));
        EXPECT_TRUE(ui::coloursClose(
            ui::colourAt(frame, QPoint(int(forest.left() + 6), int(forest.bottom() - 6))),
            Qt::white));
        // The swatch in the accent's own colour.
        const QRectF swatch = ui::sceneRect(ui::findItem(rose, "accentSwatch"));
        EXPECT_TRUE(ui::coloursClose(
            ui::colourAt(frame, QPoint(int(swatch.left() + 4), int(swatch.center().y()))),
            QColor(0x8A, 0x5B, 0x6A)));

        // One radio button per option, named by its label, the selected one checked.
        for (const char* name : {"forest", "rose"}) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(
                item(window, (std::string("theme-accent-") + name).c_str()));
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->role(), QAccessible::RadioButton);
            EXPECT_EQ(a->text(QAccessible::Name),
                      QString::fromUtf8(std::string(name) == "rose" ? "玫瑰灰" : "松柏绿"));
            EXPECT_TRUE(a->state().checkable);
            EXPECT_EQ(bool(a->state().checked), std::string(name) == "rose");
            EXPECT_EQ(a->childCount(), 0); // circle and label are not read out apart
        }
        // The click at forest's centre reaches the page's onChosen handler, which stores "forest"
        // in the root's picked property.
        QTest::mouseClick(&window.view(), Qt::LeftButton, {}, forest.center().toPoint());
        EXPECT_EQ(window.root()->property("picked").toString(), "forest");
        const auto issues = ui::textItemsNotPlain(window.view().contentItem());
        EXPECT_TRUE(issues.empty()) << ui::describe(issues);
    }
}

} // namespace
} // namespace quorel::app

namespace quorel::app {
namespace {

// The mobile family at 400 x 800, light: sizes and colours the pages rely on.
TEST_F(ComponentsScreenTest, MobileComponentsAt400) {
    const QByteArray qml = R"(
import QtQuick
import QtQuick.Layouts
import Quorel.App
Rectangle {
    color: Theme.colors.surface
    ColumnLayout {
        x: 16; y: 16
        width: parent.width - 32
        spacing: 12
        MobileSection {
            objectName: "section"
            Layout.fillWidth: true
            padding: 16
            MobileSectionHeader {
                objectName: "header"
                Layout.fillWidth: true
                title: "播放组"
                trailing: Component { StatusBadge { objectName: "attention"; label: "待批准"; attention: true } }
            }
            MobileActionButton { objectName: "leave"; Layout.fillWidth: true; label: "离开"; iconName: "logout"; destructive: true; run: function() {} }
            MobileActionButton { objectName: "none"; Layout.fillWidth: true; label: "保存名称"; iconName: "check" }
        }
        MobileDisclosure {
            objectName: "disclosure"
            Layout.fillWidth: true
            title: "本机地址"; storageKey: "devices-mobile-addresses"; icon: "info"; summary: "供其他设备手动加入"
        }
        EmptyPanel {
            objectName: "empty"
            Layout.fillWidth: true
            icon: "library_music"; title: "没有匹配的资源"; message: "换一个分组、分类或搜索词试试。换一个分组、分类或搜索词试试。换一个分组、分类或搜索词试试。"
        }
    }
}
)";
    ui::UiWindow window({400, 800});
    // Only mobile is set here, so the page keeps the light scheme.
    theme(window).setMobile(true);
    ASSERT_TRUE(load(window, qml)) << window.lastErrors();
    const QImage frame = window.grab();
    // Expected colours come from the theme's target scheme, so the checks follow the palette
    // rather than fixed values.
    const ColorScheme& c = theme(window).target().colors;

    // Mobile buttons: at least 48 high; destructive and not filled: error text on a faint error
    // tint; without an action: disabled.
    QQuickItem* leave = item(window, "leave");
    EXPECT_GE(leave->height(), 48);
    EXPECT_TRUE(leave->isEnabled());
    EXPECT_FALSE(item(window, "none")->isEnabled());
    QQuickItem* label = ui::findItem(leave, "actionButtonLabel");
    EXPECT_EQ(label->property("color").value<QColor>(), QColor::fromRgba(c.error));
    EXPECT_EQ(label->property("font").value<QFont>().pixelSize(), 14);
    EXPECT_EQ(label->property("font").value<QFont>().weight(), 600);
    // The label is centred in the button.
    const QRectF b = ui::sceneRect(leave);
    const QRectF l = ui::sceneRect(label);
    EXPECT_LT(std::abs((l.center().x() - b.center().x())), 20); // icon and label centred together
    EXPECT_TRUE(
        ui::coloursClose(backgroundOf(frame, leave),
                         QColor::fromRgba(alphaBlend(withOpacity(c.error, 0.07), 0xFFFFFFFF)), 3));

    // The attention badge on the tertiary container.
    const QRectF badge = ui::sceneRect(item(window, "attention"));
    // Sampled 2 pixels in from the badge's left edge at mid height.
    EXPECT_TRUE(ui::coloursClose(
        ui::colourAt(frame, QPoint(int(badge.left() + 2), int(badge.center().y()))),
        QColor::fromRgba(c.tertiaryContainer)));

    // Section header: inset by 3, 12 below its row; the section on white with corners of 20.
    QQuickItem* header = item(window, "header");
    EXPECT_DOUBLE_EQ(header->property("inset").toDouble(), 3);
    EXPECT_DOUBLE_EQ(header->property("spaceBelow").toDouble(), 12);
    EXPECT_DOUBLE_EQ(item(window, "section")->property("radius").toDouble(), 20);
    // (left + 1, top + 1) falls outside the 20-radius corner, so the page colour shows there,
    // while (left + 10, top + 10) is inside the white fill.
    const QRectF s = ui::sceneRect(item(window, "section"));
    EXPECT_TRUE(ui::coloursClose(ui::colourAt(frame, QPoint(int(s.left() + 1), int(s.top() + 1))),
                                 QColor(0xF2, 0xF3, 0xF5))); // outside the rounded corner
    EXPECT_TRUE(ui::coloursClose(ui::colourAt(frame, QPoint(int(s.left() + 10), int(s.top() + 10))),
                                 Qt::white));

    // Mobile disclosure: the title in the on-surface colour, a 13-point muted summary.
    QQuickItem* disclosure = item(window, "disclosure");
    EXPECT_EQ(disclosure->property("titleColor").value<QColor>(), QColor::fromRgba(c.onSurface));
    EXPECT_EQ(disclosure->property("expandIconColor").value<QColor>(),
              QColor::fromRgba(c.onSurfaceVariant));
    EXPECT_EQ(disclosure->property("summaryPixelSize").toInt(), 13);

    // Empty panel: its message at most 380 wide, 54 of space above the icon.
    QQuickItem* empty = item(window, "empty");
    // At least twice 54 high: the 54 above the icon plus room for the content beneath it.
    EXPECT_GE(empty->height(), 2 * 54);
    // The message is found among all QQuickItem descendants by how its text begins; items with no
    // text property give an empty string and are passed over.
    const auto texts = empty->findChildren<QQuickItem*>();
    for (QQuickItem* t : texts) {
        if (t->property("text").toString().startsWith(QStringLiteral("换一个"))) {
            EXPECT_LE(t->width(), 380);
            EXPECT_EQ(t->property("color").value<QColor>(), QColor::fromRgba(c.onSurfaceVariant));
        }
    }
    const auto issues = ui::textItemsNotPlain(window.view().contentItem());
    EXPECT_TRUE(issues.empty()) << ui::describe(issues);
}

// Text on screen carries the theme's style: size, weight and the fixed line height.
TEST_F(ComponentsScreenTest, HeadingsUseTheThemesTextStyles) {
    struct Row {
        bool mobile;
        double size, lineHeight;
    };
    // Both rows expect 24 pixels and a line height of 24 × 1.3 = 31.2, on desktop and on mobile
    // alike.
    for (const Row r : {Row{false, 24, 24 * 1.3}, Row{true, 24, 24 * 1.3}}) {
        // Mobile uses a 400-wide window and desktop a 1280-wide one, each with the matching theme
        // flag set before load.
        ui::UiWindow window({r.mobile ? 400 : 1280, 720});
        theme(window).setMobile(r.mobile);
        ASSERT_TRUE(load(window, galleryPage("x")));
        window.grab();
        QQuickItem* title = item(window, "pageHeadingTitle");
        const QFont font = title->property("font").value<QFont>();
        EXPECT_EQ(font.pixelSize(), int(r.size));
        EXPECT_EQ(font.weight(), 600);
        EXPECT_NEAR(font.letterSpacing(), -0.3, 1.0 / 64); // QFont keeps 1/64 pixel steps
        EXPECT_DOUBLE_EQ(title->property("lineHeight").toDouble(), r.lineHeight);
        EXPECT_EQ(font.capitalization(), QFont::MixedCase);
    }
}

} // namespace
} // namespace quorel::app
