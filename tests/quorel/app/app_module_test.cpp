/*
 * Loads the application module the way the runner does and checks the start-up screen it shows.
 * The checks cover its root item, font and style, the failure panel with retry, its layout at two
 * window sizes, and that it stays light when the system prefers dark. Each host sets XDG_DATA_HOME
 * to a regular file, so start-up reaches its failure panel. StartedModule opens and starts the
 * module in SetUp, and in TearDown clears the view's source before stopping it. A separate test
 * checks which paths AppModule::open refuses.
 */
#include "event_loop.h"
#include "portal_bus.h"
#include "ui_probes.h"
#include "ui_window.h"

#include "quorel_toolkit/engine.h"
#include "quorel_toolkit_host/app_host.h"
#include "quorel_toolkit_host/app_module.h"
#include "quorel_toolkit_host/host_view.h"
#include "quorel_toolkit_host/system_color_scheme.h"
#include "test_support.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

using namespace quorel::toolkit;
namespace ui = quorel::test::ui;

// The module's data folder lies under a regular file: its start-up fails at the repository, so
// these tests never start a session on the machine's network (the program tests do, in a
// namespace).
struct UnusableDataFolder {
    quorel::test::TempDir dir;
    UnusableDataFolder() {
        // The one-byte file makes any folder below it impossible to create. The destructor unsets
        // the variable instead of restoring an earlier value.
        quorel::test::writeBytes(dir.file("file"), {'x'});
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir.file("file")));
    }
    ~UnusableDataFolder() { qunsetenv("XDG_DATA_HOME"); }
};

// A host like the runner's, on a bus that does not exist.
struct Host {
    // Declared first, so the variable is set before the engine and host are built and unset only
    // after they are destroyed.
    UnusableDataFolder data;
    Engine engine;
    HostView view;
    SystemColorScheme scheme{QStringLiteral("unix:path=/nonexistent/quorel-test-bus")};
    // The two start arguments include a non-ASCII one.
    AppHost host{engine, view, scheme, {QStringLiteral("--one"), QStringLiteral("二")}};
};

// The module opened and started as the runner does; stopped as the runner does at the end.
class StartedModule : public testing::Test {
protected:
    void SetUp() override {
        QString error;
        module = AppModule::open(QStringLiteral(QUOREL_APP_SO), error);
        ASSERT_TRUE(module) << error.toStdString();
        ASSERT_TRUE(module->start(h.host)) << h.host.failure().toStdString();
    }
    void TearDown() override {
        if (module) {
            // Clears the scene before stop, so no QML object built from the module outlives its
            // stop.
            h.view.setSource(QUrl());
            module->stop(h.host);
        }
    }
    Host h;
    std::unique_ptr<AppModule> module;
};

TEST_F(StartedModule, HasTheRootTheFontAndTheStyleAndStopsCleanly) {

    // Start-up sets both the Quick style and the application font.
    EXPECT_EQ(QQuickStyle::name(), QStringLiteral("Material"));
    const QStringList families = QGuiApplication::font().families();
    ASSERT_FALSE(families.isEmpty());
    EXPECT_EQ(families.first(), QStringLiteral("Noto Sans CJK SC"));

    QQuickItem* root = h.view.rootObject();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->objectName(), QStringLiteral("quorelRoot"));
    QQuickItem* title = ui::findItem(root, QStringLiteral("startupTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("奎若"));
    const auto issues = ui::textItemsNotPlain(h.view.contentItem());
    EXPECT_TRUE(issues.empty()) << ui::describe(issues);

    bool done = false;
    // Completion comes only through the callback, so the loop must spin for it to run.
    h.host.runShutdown([&]() { done = true; });
    EXPECT_TRUE(quorel::test::spinUntil([&] { return done; }, 10000));
    h.view.setSource(QUrl());
    module->stop(h.host);
    module.reset();
    // After stop and reset, no shutdown handler may stay registered on the host.
    EXPECT_FALSE(h.host.hasShutdownHandler());
}

TEST_F(StartedModule, ShapesHanTextWithTheChineseFaceAndNoMissingGlyph) {
    // Characters whose Japanese and Chinese forms differ, with Latin and punctuation around.
    const QString text = QStringLiteral("奎若 正在准备本机资源与连接… 直 骨 说 Quorel 1.6");
    // Lays the text out in a single line with the application font. Every glyph run must use the
    // expected CJK face, and glyph index 0, which fonts use for a missing character, must not
    // appear.
    QTextLayout layout(text, QGuiApplication::font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const auto runs = layout.glyphRuns();
    ASSERT_FALSE(runs.isEmpty());
    for (const auto& run : runs) {
        EXPECT_EQ(run.rawFont().familyName(), QStringLiteral("Noto Sans CJK SC"));
        for (quint32 glyph : run.glyphIndexes()) {
            EXPECT_NE(glyph, 0u) << "a missing glyph in " << text.toStdString();
        }
    }
}

TEST(AppModule, OpenRefusesWhatIsNotTheModule) {
    quorel::test::TempDir dir;
    const std::string notALibrary = dir.file("libquorel_app.so");
    quorel::test::writeBytes(notALibrary, {'n', 'o', 't', ' ', 'E', 'L', 'F'});
    struct Case {
        QString path;
        const char* reason;
    };
    // Each case names a word the error must contain: a missing file, a relative path, a file that
    // is not a shared library, and a real library without the module's entry points.
    const Case cases[] = {
        {QString::fromStdString(dir.file("missing/libquorel_app.so")), "missing"},
        {QStringLiteral("libquorel_app.so"), "not absolute"},
        {QString::fromStdString(notALibrary), "cannot be loaded"},
        {QStringLiteral(QUOREL_TOOLKIT_SO), "no entry points"},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_EQ(AppModule::open(c.path, error), nullptr) << c.path.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
    }
}

TEST_F(StartedModule, AFailedStartUpShowsItsErrorSelectableWithRetry) {
    // Shown at a fixed size so items get real geometry; the failure panel appears once the data
    // folder fails.
    h.view.resize(1280, 720);
    h.view.show();
    QQuickItem* root = h.view.rootObject();
    ASSERT_NE(root, nullptr);
    QQuickItem* failedTitle = nullptr;
    ASSERT_TRUE(quorel::test::spinUntil(
        [&] {
            failedTitle = ui::findItem(root, QStringLiteral("startupFailedTitle"));
            return failedTitle != nullptr && ui::effectivelyVisible(failedTitle);
        },
        20000));
    EXPECT_EQ(failedTitle->property("text").toString(), QString::fromUtf8("暂时无法启动"));
    QQuickItem* error = ui::findItem(root, QStringLiteral("startupError"));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(ui::effectivelyVisible(error));
    EXPECT_FALSE(error->property("text").toString().isEmpty());
    // The error text is read-only but selectable, so it can be copied.
    EXPECT_TRUE(error->property("selectByMouse").toBool());
    EXPECT_TRUE(error->property("readOnly").toBool());
    QQuickItem* retry = ui::findItem(root, QStringLiteral("startupRetry"));
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(ui::effectivelyVisible(retry));
    QQuickItem* spinner = ui::findItem(root, QStringLiteral("startupSpinner"));
    ASSERT_NE(spinner, nullptr);
    // The spinner is hidden once start-up has failed.
    EXPECT_FALSE(ui::effectivelyVisible(spinner));
    const auto issues = ui::textItemsNotPlain(h.view.contentItem());
    EXPECT_TRUE(issues.empty()) << ui::describe(issues);
    // At most 460 wide.
    EXPECT_LE(ui::sceneRect(ui::findItem(root, QStringLiteral("startupColumn"))).width(), 460.0);
    h.view.hide();
}

TEST_F(StartedModule, ThePlaceholderRootFillsTheWindowAtBothSizes) {
    // A landscape and a portrait size.
    for (const QSize size : {QSize(1280, 720), QSize(400, 800)}) {
        ui::UiWindow window(size);
        ASSERT_TRUE(window.load(QUrl(QStringLiteral("qrc:/qt/qml/Quorel/App/Root.qml"))))
            << window.lastErrors();
        const QImage frame = window.grab();
        // Pixels one in from the top-left and bottom-right corners must show the page colour, so
        // the root fills the whole window.
        for (const QPoint corner : {QPoint(1, 1), QPoint(size.width() - 2, size.height() - 2)}) {
            EXPECT_TRUE(ui::coloursClose(ui::colourAt(frame, corner), QColor(0xF2, 0xF3, 0xF5)))
                << ui::describe(ui::colourAt(frame, corner));
        }
        QQuickItem* title = ui::findItem(window.root(), QStringLiteral("startupTitle"));
        ASSERT_NE(title, nullptr);
        const QRectF rect = ui::sceneRect(title);
        // The title is centred horizontally and the column vertically, each within 1 px.
        EXPECT_NEAR(rect.center().x(), size.width() / 2.0, 1.0);
        const QRectF column =
            ui::sceneRect(ui::findItem(window.root(), QStringLiteral("startupColumn")));
        EXPECT_NEAR(column.center().y(), size.height() / 2.0, 1.0);
        EXPECT_TRUE(ui::effectivelyVisible(
            ui::findItem(window.root(), QStringLiteral("startupPreparing"))));
        // Over 5% of the title's rectangle must be within tolerance 40 of the text colour.
        EXPECT_GT(ui::shareOfColour(frame, rect.toAlignedRect(), QColor(0x20, 0x21, 0x24), 40),
                  0.05)
            << "the title's glyphs are drawn";
        const auto issues = ui::textItemsNotPlain(window.view().contentItem());
        EXPECT_TRUE(issues.empty()) << ui::describe(issues);
    }
}

} // namespace

namespace {

// The window's Theme singleton as a screen reads it.
bool themeIsDark(QQmlEngine& engine) {
    // Builds a QtObject in the given engine that binds to Theme.dark, so it reads the instance
    // that engine's screens use. If compilation fails, the expectation records the error and the
    // result is false.
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\nimport Quorel.App\nQtObject { property bool dark: Theme.dark }", QUrl());
    std::unique_ptr<QObject> probe(component.create());
    EXPECT_NE(probe, nullptr) << component.errorString().toStdString();
    return probe && probe->property("dark").toBool();
}

TEST(AppModuleTheme, TheStartUpScreenStaysLightWhenTheSystemPrefersDark) {
    if (!quorel::test::haveProgram("dbus-daemon")) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    // The portal reports scheme 1, which SystemColorScheme must read as dark, as checked below.
    quorel::test::PortalBus bus({QStringLiteral("--scheme"), QStringLiteral("1")});
    ASSERT_TRUE(bus.ok());
    QString error;
    auto module = AppModule::open(QStringLiteral(QUOREL_APP_SO), error);
    ASSERT_TRUE(module) << error.toStdString();
    UnusableDataFolder data;
    Engine engine;
    HostView view;
    SystemColorScheme scheme(bus.address());
    AppHost host(engine, view, scheme, {});
    ASSERT_TRUE(module->start(host)) << host.failure().toStdString();

    view.resize(1280, 720);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The root's page colour, once any interpolation has run.
    auto pageColourIs = [&](QColor colour) {
        return quorel::test::spinUntil(
            [&]() { return ui::coloursClose(view.grabWindow().pixelColor(2, 2), colour, 2); },
            5000);
    };

    // The scheme is only known once the portal has answered over the bus.
    ASSERT_TRUE(quorel::test::spinUntil([&]() { return scheme.known(); }, 10000));
    EXPECT_TRUE(scheme.dark());
    // The start-up screen (here: its error panel) keeps the light theme whatever the system
    // prefers; the shell follows the system (the program tests see that in a real window).
    ASSERT_TRUE(quorel::test::spinUntil([&] {
        return ui::findItem(view.rootObject(), QStringLiteral("startupFailedTitle")) != nullptr &&
               ui::effectivelyVisible(
                   ui::findItem(view.rootObject(), QStringLiteral("startupFailedTitle")));
    }, 20000));
    // A further 300 ms after the panel appears gives any theme change time to arrive before the
    // check.
    quorel::test::spinFor(300);
    EXPECT_FALSE(themeIsDark(*view.engine()));
    EXPECT_TRUE(pageColourIs(QColor(0xF2, 0xF3, 0xF5)));
    bool done = false;
    host.runShutdown([&]() { done = true; });
    EXPECT_TRUE(quorel::test::spinUntil([&] { return done; }, 10000));
    // Same order as the fixture: clear the scene, then stop the module.
    view.setSource(QUrl());
    module->stop(host);
}

} // namespace
