#pragma once

// The shell over the real controllers: a session on loopback, a library and repository in a
// temporary folder, the preview over a scripted port and the preferences in that repository,
// handed over through the window's inputs exactly as the start-up does.
#include "library_world.h"
#include "session_test_support.h"
#include "ui_probes.h"
#include "ui_window.h"

#include "app/application_look.h"
#include "app/components/shared_ui.h"
#include "app/shell_inputs.h"
#include "app/shell_presenter.h"
#include "app/theme/preferences.h"
#include "app/theme/quorel_theme.h"
#include "app/theme/theme_controller.h"
#include "features/library/library_inputs.h"
#include "features/library/scan_page_source.h"
#include "session/surface/session_surface.h"
#include "shared/failure.h"

#include <QFont>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

namespace quorel::test::shell {

using namespace quorel;
using data::LibraryStatus;
using features::library::test::LibraryWorld;
using features::library::test::Seed;
using quorel::test::Device;
using quorel::test::MulticastBus;
using quorel::test::runFor;
using quorel::test::runTask;
using quorel::test::waitUntil;
namespace ui = quorel::test::ui;

inline QString u8(const char* text) {
    return QString::fromUtf8(text);
}

// The scan page's walk finds nothing; the route is what is tested here.
class EmptyScan : public features::library::ScanPageSource {
public:
    QCoro::Task<> scan(std::vector<std::string>, std::vector<std::string>,
                       std::function<bool(data::MediaScanBatch)>, bool) override {
        ++scans;
        co_return;
    }
    void cancel() noexcept override {}
    QCoro::Task<> copyTo(data::MediaScanEntry, std::string) override {
        throw Failure(FailureKind::StateError, "nothing to copy");
    }
    int scans = 0;
};

class NoActions : public features::library::ScanSourceActions {
public:
    QCoro::Task<> open(data::MediaScanEntry) override { co_return; }
    QCoro::Task<> reveal(data::MediaScanEntry) override { co_return; }
};

class ShellWindow : public testing::Test {
protected:
    void SetUp() override {
        app::installApplicationLook();
        window.engine().addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Oldest first: a group of five (the fourth's copy will go missing), one loose item.
        world.group("g", "晨间", 0);
        for (const char* id : {"g1", "g2", "g3", "g4", "g5"}) {
            world.seed({id, std::string("Track ") + id, "audio", LibraryStatus::ready, "g"});
        }
        world.seed({"loose", "Loose", "audio", LibraryStatus::ready});
        seedMore();
        world.start();
        preferences = std::make_unique<app::Preferences>(*world.repository);
        app::ShellInputs inputs;
        inputs.session = device.session.get();
        inputs.library = world.library.get();
        inputs.preferences = preferences.get();
        inputs.repository = world.repository.get();
        inputs.preview = world.preview.get();
        inputs.makeScanSource = [this]() -> std::shared_ptr<features::library::ScanPageSource> {
            return scan;
        };
        inputs.makeScanActions = []() -> std::unique_ptr<features::library::ScanSourceActions> {
            return std::make_unique<NoActions>();
        };
        app::ShellInputsHolder::of(window.engine()).set(inputs);
        beforeLoad();
        ASSERT_TRUE(window.load(QUrl(QStringLiteral("qrc:/qt/qml/Quorel/App/QuorelApp.qml"))))
            << window.lastErrors();
        presenter =
            window.root()->findChild<app::ShellPresenter*>(QStringLiteral("shellPresenter"));
        ASSERT_NE(presenter, nullptr);
        window.grab();
    }
    // What a derived fixture adds to the library before it starts, and sets before the shell loads.
    virtual void seedMore() {}
    virtual void beforeLoad() {}
    QQuickItem* item(const char* name) { return ui::findItem(window.root(), u8(name)); }
    QString text(const char* name) {
        QQuickItem* found = item(name);
        return found != nullptr ? found->property("text").toString() : QStringLiteral("<none>");
    }
    void click(QQuickItem* target) {
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(&window.view(), Qt::LeftButton, {},
                          ui::sceneRect(target).center().toPoint());
    }
    void clickPage(int index) {
        const bool mobile = presenter->mobile();
        click(item(
            (std::string(mobile ? "navDestination" : "navItem") + std::to_string(index)).c_str()));
    }
    // The page the area shows, by the page's object name.
    QString shownPage() {
        for (const char* holder : {"shellListPage", "shellColumnPage"}) {
            QQuickItem* loader = item(holder);
            auto* page =
                loader != nullptr ? loader->property("item").value<QQuickItem*>() : nullptr;
            if (page != nullptr) {
                return page->objectName();
            }
        }
        return QString();
    }
    bool settled() { return item("shellPageArea")->property("scrollSettled").toBool(); }
    app::ThemeController& theme() { return app::SharedUi::of(window.engine()).theme(); }
    QImage settledFrame() {
        waitUntil([&] { return !theme().animating(); });
        return window.grab(100);
    }
    int messagesShownOrWaiting() {
        auto& messages = app::SharedUi::of(window.engine()).messages();
        return (messages.showing() ? 1 : 0) + messages.pending();
    }
    // The mobile navigation bar as the theme draws it: the lowest surface-container colour, no
    // selection indicator, icons 24 and labels 11, the selected page's icon and label in the
    // primary colour, the others muted.
    void expectNavigationBar(const QImage& frame, const app::Theme& t) {
        const QColor bar = QColor::fromRgba(t.colors.surfaceContainerLowest);
        const QRect box = ui::sceneRect(item("mobileNavigationBar")).toAlignedRect();
        EXPECT_TRUE(ui::coloursClose(ui::colourAt(frame, box.bottomLeft() + QPoint(4, -3)), bar))
            << ui::describe(ui::colourAt(frame, box.bottomLeft() + QPoint(4, -3)));
        for (int index = 0; index < 4; ++index) {
            SCOPED_TRACE(index);
            QQuickItem* destination = item(("navDestination" + std::to_string(index)).c_str());
            ASSERT_NE(destination, nullptr);
            const bool selected = index == presenter->pageIndex();
            QQuickItem* icon = ui::findItem(destination, QStringLiteral("navIcon"));
            QQuickItem* label = ui::findItem(destination, QStringLiteral("navLabel"));
            ASSERT_TRUE(icon && label);
            const QColor wanted =
                QColor::fromRgba(selected ? t.colors.primary : t.colors.onSurfaceVariant);
            EXPECT_EQ(icon->property("color").value<QColor>(), wanted);
            EXPECT_EQ(label->property("color").value<QColor>(), wanted);
            EXPECT_DOUBLE_EQ(icon->property("size").toDouble(), 24);
            EXPECT_EQ(label->property("font").value<QFont>().pixelSize(), 11);
            // Where a selection pill would stand (56 by 28 around the icon), only the bar shows
            // beside the glyph itself.
            const QRectF glyph = ui::sceneRect(icon);
            const QRect beside = QRect(int(glyph.center().x()) - 28, int(glyph.top()), 14, 24);
            EXPECT_GT(ui::shareOfColour(frame, beside, bar, 3), 0.95);
            // The glyph is drawn in its colour.
            EXPECT_GT(ui::shareOfColour(frame, glyph.toAlignedRect(), wanted, 24), 0.05);
        }
    }
    std::vector<data::LibraryItem> items(std::initializer_list<const char*> ids) {
        std::vector<data::LibraryItem> list;
        for (const char* id : ids) {
            list.push_back(*world.item(id));
        }
        return list;
    }

    MulticastBus bus;
    Device device{bus, QStringLiteral("id-desk"), u8("书房电脑")};
    LibraryWorld world;
    std::unique_ptr<app::Preferences> preferences;
    std::shared_ptr<EmptyScan> scan = std::make_shared<EmptyScan>();
    ui::UiWindow window{QSize(1280, 720)};
    app::ShellPresenter* presenter = nullptr;
};

} // namespace quorel::test::shell
