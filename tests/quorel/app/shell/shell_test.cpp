#include "session_test_support.h"
#include "ui_probes.h"
#include "ui_window.h"

#include "app/application_look.h"
#include "app/shell_inputs.h"
#include "app/shell_presenter.h"
#include "app/shell_status.h"

#include <QQuickItem>
#include <gtest/gtest.h>

namespace {

using namespace quorel;
using namespace quorel::test;
namespace ui = quorel::test::ui;

TEST(ShellTexts, StatusRoleAndBannerTables) {
    struct Status {
        SessionPhase phase;
        bool awaiting;
        bool selection;
        const char* text;
        bool busy;
    };
    const Status statuses[] = {
        {SessionPhase::disconnected, true, false, "等待接受", true},
        {SessionPhase::disconnected, false, false, "未连接", false},
        {SessionPhase::standby, false, true, "待选主控", false},
        {SessionPhase::standby, false, false, "已连接", false},
        {SessionPhase::preparing, false, false, "正在准备", true},
        {SessionPhase::scheduled, false, false, "即将播放", false},
        {SessionPhase::playing, false, false, "同步播放中", false},
    };
    for (const auto& c : statuses) {
        EXPECT_EQ(app::shellStatusText(c.phase, c.awaiting, c.selection), QString::fromUtf8(c.text));
        EXPECT_EQ(app::shellStatusBusy(c.phase, c.awaiting), c.busy) << c.text;
    }
    struct Role {
        bool master;
        bool selection;
        bool inGroup;
        const char* text;
    };
    const Role roles[] = {
        {true, true, true, "主控待确认"},
        {true, false, true, "主控设备"},
        {false, false, false, "本机"},
        {false, true, false, "本机"},
        {false, false, true, "跟随设备"},
    };
    for (const auto& c : roles) {
        EXPECT_EQ(app::shellRoleText(c.master, c.selection, c.inGroup), QString::fromUtf8(c.text));
    }
    struct Banner {
        std::optional<QString> error;
        std::optional<QString> notice;
        const char* kind;
        const char* text;
    };
    const Banner banners[] = {
        {QStringLiteral("断开"), QStringLiteral("已加入"), "error", "断开"},
        {std::nullopt, QStringLiteral("已加入"), "notice", "已加入"},
        {QString(), QStringLiteral("已加入"), "notice", "已加入"},
        {std::nullopt, std::nullopt, "", ""},
    };
    for (const auto& c : banners) {
        const auto b = app::shellBanner(c.error, c.notice);
        EXPECT_EQ(b.kind, QString::fromUtf8(c.kind));
        EXPECT_EQ(b.text, QString::fromUtf8(c.text));
    }
}

class ShellWindow : public testing::Test {
protected:
    void SetUp() override {
        app::installApplicationLook();
        window.engine().addImportPath(QStringLiteral("qrc:/qt/qml"));
        app::ShellInputs inputs;
        inputs.session = device.session.get();
        app::ShellInputsHolder::of(window.engine()).set(inputs);
        ASSERT_TRUE(window.load(QUrl(QStringLiteral("qrc:/qt/qml/Quorel/App/QuorelApp.qml"))))
            << window.lastErrors();
        presenter = window.root()->findChild<app::ShellPresenter*>(QStringLiteral("shellPresenter"));
        ASSERT_NE(presenter, nullptr);
    }
    QQuickItem* item(const char* name) {
        return ui::findItem(window.root(), QString::fromUtf8(name));
    }
    MulticastBus bus;
    Device device{bus, QStringLiteral("id-desk"), QStringLiteral("书房电脑")};
    ui::UiWindow window{QSize(1280, 720)};
    app::ShellPresenter* presenter = nullptr;
};

TEST_F(ShellWindow, DesktopHasTheSideBarAndMobileTheNavigationBarSplitAt860) {
    struct Case {
        int width;
        bool mobile;
    };
    for (const Case c : {Case{1280, false}, Case{860, false}, Case{859, true}, Case{400, true}}) {
        window.resize(QSize(c.width, 720));
        const QImage frame = window.grab();
        SCOPED_TRACE(c.width);
        QQuickItem* sidebar = item("desktop-sidebar");
        QQuickItem* navigation = item("mobileNavigationBar");
        ASSERT_NE(sidebar, nullptr);
        ASSERT_NE(navigation, nullptr);
        EXPECT_EQ(ui::effectivelyVisible(sidebar), !c.mobile);
        EXPECT_EQ(ui::effectivelyVisible(navigation), c.mobile);
        EXPECT_EQ(presenter->mobile(), c.mobile);
        if (c.mobile) {
            const QRectF bar = ui::sceneRect(navigation);
            EXPECT_NEAR(bar.height(), 66, 0.5);
            EXPECT_NEAR(bar.bottom(), 720, 0.5);
        } else {
            const QRectF bar = ui::sceneRect(sidebar);
            EXPECT_NEAR(bar.width(), 208, 0.5);
            // The brand tile in the primary colour.
            const QRectF tile = ui::sceneRect(item("sidebarBrandTile"));
            EXPECT_GT(ui::shareOfColour(frame, tile.toAlignedRect().adjusted(2, 2, -2, -2),
                                        frame.pixelColor(tile.toAlignedRect().topLeft() +
                                                         QPoint(3, 18))),
                      0.5);
        }
        EXPECT_EQ(item("headerStatus")->property("text").toString(), QString::fromUtf8("未连接"));
        const auto issues = ui::textItemsNotPlain(window.view().contentItem());
        EXPECT_TRUE(issues.empty()) << ui::describe(issues);
    }
    window.resize(QSize(1280, 720));
    window.saveScreenshot("shell-desktop");
}

TEST_F(ShellWindow, HeaderAndRoleFollowTheSessionAndPagesSwitch) {
    EXPECT_EQ(item("sidebarDeviceName")->property("text").toString(), QString::fromUtf8("书房电脑"));
    EXPECT_EQ(item("sidebarDeviceRole")->property("text").toString(), QString::fromUtf8("本机"));
    runTask(device->createRoom());
    ASSERT_TRUE(waitUntil([&] {
        return item("headerStatus")->property("text").toString() == QString::fromUtf8("已连接");
    }));
    EXPECT_EQ(item("sidebarDeviceRole")->property("text").toString(), QString::fromUtf8("主控设备"));
    EXPECT_TRUE(presenter->inGroup());

    EXPECT_EQ(presenter->pageIndex(), 0);
    for (int page : {3, 2, 1, 0}) {
        presenter->selectPage(page);
        EXPECT_EQ(presenter->pageIndex(), page);
    }
    presenter->selectPage(7);
    EXPECT_EQ(presenter->pageIndex(), 0) << "an index outside the pages is ignored";
}

} // namespace
