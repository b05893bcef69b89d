// The shell over the real controllers: a session on loopback, a library and repository in a
// temporary folder, the preview over a scripted port and the preferences in that repository,
// handed over through the window's inputs exactly as the start-up does.
#include "shell_window.h"

#include "app/shell_status.h"

#include <filesystem>

namespace {

using namespace quorel::test::shell;

// Checks the pure text functions from app/shell_status without a window. Each table row gives the
// inputs and the expected string, so a new case is one more row. The busy flag decides the
// header's spinner, as the awaiting-join test shows.
TEST(ShellTexts, StatusRoleAndBannerTables) {
    struct Status {
        SessionPhase phase;
        bool awaiting;
        bool selection;
        const char* text;
        bool busy;
    };
    // The awaiting flag appears only with the disconnected phase and the selection flag only with
    // standby, so these rows say nothing about how either flag acts in other phases. In that
    // phase, awaiting switches the text to "等待接受" and makes it busy; preparing is the only other
    // busy phase.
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
        EXPECT_EQ(app::shellStatusText(c.phase, c.awaiting, c.selection), u8(c.text));
        // The row's expected text labels a busy-flag failure, since the rows have no other name.
        EXPECT_EQ(app::shellStatusBusy(c.phase, c.awaiting), c.busy) << c.text;
    }
    struct Role {
        bool master;
        bool selection;
        bool inGroup;
        const char* text;
    };
    // The two rows with neither master nor group both give "本机", so selection alone changes
    // nothing. Only master plus selection gives "主控待确认", and a non-master in a group gives "跟随设备".
    const Role roles[] = {
        {true, true, true, "主控待确认"}, {true, false, true, "主控设备"},
        {false, false, false, "本机"},    {false, true, false, "本机"},
        {false, false, true, "跟随设备"},
    };
    for (const auto& c : roles) {
        EXPECT_EQ(app::shellRoleText(c.master, c.selection, c.inGroup), u8(c.text));
    }
    struct Banner {
        std::optional<QString> error;
        std::optional<QString> notice;
        const char* kind;
        const char* text;
    };
    // The error wins whenever it is non-empty. The third row shows that a present but empty error
    // counts as none, so the notice shows. With both absent, kind and text are both empty, which
    // the banner test reads as no banner.
    const Banner banners[] = {
        {u8("断开"), u8("已加入"), "error", "断开"},
        {std::nullopt, u8("已加入"), "notice", "已加入"},
        {QString(), u8("已加入"), "notice", "已加入"},
        {u8("断开"), std::nullopt, "error", "断开"},
        {std::nullopt, std::nullopt, "", ""},
    };
    for (const auto& c : banners) {
        const auto b = app::shellBanner(c.error, c.notice);
        EXPECT_EQ(b.kind, u8(c.kind));
        EXPECT_EQ(b.text, u8(c.text));
    }
}

// One window is resized through four widths. 860 must still lay out as desktop and 859 as mobile.
// The header height, the sizes of the side and navigation bars, and the page area's edges are
// checked against the rendered frame.
TEST_F(ShellWindow, DesktopAndMobileLayoutsSplitAt860WithPlainTextEverywhere) {
    // Two theme variants differ only in the mobile flag. The navigation bar is checked against the
    // mobile one, while surface colours use the desktop one in both layouts, so those colours must
    // match across the variants.
    const auto light = app::quorelTheme(app::Brightness::light, app::ThemeAccent::forest, false);
    const auto lightMobile =
        app::quorelTheme(app::Brightness::light, app::ThemeAccent::forest, true);
    struct Case {
        int width;
        bool mobile;
        const char* screenshot;
    };
    // The widths straddle the breakpoint: 1280 and 860 are desktop, 859 and 400 mobile. Each
    // screenshot is named after its case.
    for (const Case c : {Case{1280, false, "shell-desktop"}, Case{860, false, "shell-860"},
                         Case{859, true, "shell-859"}, Case{400, true, "shell-mobile"}}) {
        SCOPED_TRACE(c.width);
        window.resize(QSize(c.width, 720));
        // Crossing the breakpoint flips theme().mobile(), so the frame is grabbed only after any
        // theme animation has ended.
        const QImage frame = settledFrame();
        QQuickItem* sidebar = item("desktop-sidebar");
        QQuickItem* navigation = item("mobileNavigationBar");
        ASSERT_NE(sidebar, nullptr);
        ASSERT_NE(navigation, nullptr);
        EXPECT_EQ(ui::effectivelyVisible(sidebar), !c.mobile);
        EXPECT_EQ(ui::effectivelyVisible(navigation), c.mobile);
        EXPECT_EQ(presenter->mobile(), c.mobile);
        EXPECT_EQ(theme().mobile(), c.mobile) << "the window's theme follows the layout";
        // The header's leading text changes with the layout: "奎若" on mobile and "局域网" on desktop.
        EXPECT_EQ(text("headerLead"), c.mobile ? u8("奎若") : u8("局域网"));
        EXPECT_EQ(text("headerStatus"), u8("未连接"));
        const QRectF header = ui::sceneRect(item("shellHeader"));
        const QRectF area = ui::sceneRect(item("shellPageArea"));
        EXPECT_NEAR(header.height(), 52, 0.5);
        if (c.mobile) {
            const QRectF bar = ui::sceneRect(navigation);
            EXPECT_NEAR(bar.height(), 66, 0.5);
            // The bar's bottom equals the window height of 720, so it is pinned to the bottom
            // edge. The next checks put the header at x 0 and make the page area end exactly where
            // the bar starts.
            EXPECT_NEAR(bar.bottom(), 720, 0.5);
            EXPECT_NEAR(header.left(), 0, 0.5);
            EXPECT_NEAR(area.bottom(), bar.top(), 0.5);
            expectNavigationBar(frame, lightMobile);
            // The hairline above the bar, half a pixel in the outline-variant colour.
            EXPECT_FALSE(
                ui::coloursClose(ui::colourAt(frame, bar.topLeft().toPoint() + QPoint(5, 0)),
                                 QColor::fromRgba(lightMobile.colors.surfaceContainerLowest), 2));
        } else {
            const QRectF bar = ui::sceneRect(sidebar);
            EXPECT_NEAR(bar.width(), 208, 0.5);
            EXPECT_NEAR(bar.height(), 720, 0.5);
            // The header starts where the 208-pixel side bar ends.
            EXPECT_NEAR(header.left(), 208, 0.5);
            // The side bar's free space between the first three entries and settings.
            EXPECT_TRUE(ui::coloursClose(ui::colourAt(frame, QPoint(100, 400)),
                                         QColor::fromRgba(light.colors.surfaceContainerLowest)))
                << ui::describe(ui::colourAt(frame, QPoint(100, 400)));
            // The tile is inset by 2 pixels so that its antialiased rim does not count. More than
            // half of the remaining pixels must be the primary colour.
            const QRect tile = ui::sceneRect(item("sidebarBrandTile")).toAlignedRect();
            EXPECT_GT(ui::shareOfColour(frame, tile.adjusted(2, 2, -2, -2),
                                        QColor::fromRgba(light.colors.primary)),
                      0.5);
            // The shown page's entry: the primary colour at 8 % over the side bar.
            const QRect entry = ui::sceneRect(item("navItem0")).toAlignedRect();
            // The sample is taken 8 pixels in from the entry's right edge and 6 down, inside the
            // tinted background near its top-right corner.
            const QColor tinted =
                ui::colourAt(frame, entry.topLeft() + QPoint(entry.width() - 8, 6));
            // A tolerance of 2 means even an 8 % tint must measurably differ from the side bar.
            // The same spot on navItem2, a page not shown, must match the side bar exactly.
            EXPECT_FALSE(
                ui::coloursClose(tinted, QColor::fromRgba(light.colors.surfaceContainerLowest), 2))
                << ui::describe(tinted);
            EXPECT_TRUE(ui::coloursClose(
                ui::colourAt(frame, ui::sceneRect(item("navItem2")).toAlignedRect().topRight() +
                                        QPoint(-8, 6)),
                QColor::fromRgba(light.colors.surfaceContainerLowest)));
        }
        // The header and the page area on the window's surface colour.
        EXPECT_TRUE(
            ui::coloursClose(ui::colourAt(frame, header.topRight().toPoint() + QPoint(-3, 3)),
                             QColor::fromRgba(light.colors.surface)));
        // Resizing never changes the page, and the shell starts on index 0, the devices page.
        EXPECT_EQ(shownPage(), QStringLiteral("devicesPage"));
        // The whole scene is scanned, so any text item in any layout that is not plain text fails
        // the case.
        const auto issues = ui::textItemsNotPlain(window.view().contentItem());
        EXPECT_TRUE(issues.empty()) << ui::describe(issues);
        window.saveScreenshot(c.screenshot);
    }
}

// The preferences are changed after the shell has loaded, so the shell must repaint live, first on
// desktop and then on mobile.
TEST_F(ShellWindow, DarkModeAndAnotherAccentRepaintTheShell) {
    preferences->setTheme(app::ThemeMode::dark);
    preferences->setThemeAccent(app::ThemeAccent::rose);
    const auto dark = app::quorelTheme(app::Brightness::dark, app::ThemeAccent::rose, false);
    const auto darkMobile = app::quorelTheme(app::Brightness::dark, app::ThemeAccent::rose, true);
    // Guards the test itself: if rose and forest shared a primary colour in dark mode, the tile
    // check below could not tell that the accent changed.
    ASSERT_NE(dark.colors.primary,
              app::quorelTheme(app::Brightness::dark, app::ThemeAccent::forest).colors.primary);
    QImage frame = settledFrame();
    EXPECT_TRUE(theme().dark());
    EXPECT_TRUE(ui::coloursClose(ui::colourAt(frame, QPoint(100, 400)),
                                 QColor::fromRgba(dark.colors.surfaceContainerLowest)))
        << ui::describe(ui::colourAt(frame, QPoint(100, 400)));
    const QRect tile = ui::sceneRect(item("sidebarBrandTile")).toAlignedRect();
    EXPECT_GT(ui::shareOfColour(frame, tile.adjusted(2, 2, -2, -2),
                                QColor::fromRgba(dark.colors.primary)),
              0.5);
    const QRectF header = ui::sceneRect(item("shellHeader"));
    EXPECT_TRUE(ui::coloursClose(ui::colourAt(frame, header.topRight().toPoint() + QPoint(-3, 3)),
                                 QColor::fromRgba(dark.colors.surface)));
    window.saveScreenshot("shell-dark-rose");

    // At 400 wide the shell is mobile, so clickPage picks navDestination items.
    window.resize(QSize(400, 800));
    frame = settledFrame();
    expectNavigationBar(frame, darkMobile);
    clickPage(2);
    ASSERT_TRUE(waitUntil([&] { return presenter->pageIndex() == 2; }));
    // Checked again after the selection moves to index 2: the primary colour must follow the
    // selected destination.
    expectNavigationBar(settledFrame(), darkMobile);
    window.saveScreenshot("shell-dark-rose-mobile");
}

// The inputs can be withdrawn and handed over again after load. The shell must drop the session's
// texts when they go and pick them up again when they return.
TEST_F(ShellWindow, InputsHandedOverLaterOrWithdrawnReachTheShell) {
    auto& holder = app::ShellInputsHolder::of(window.engine());
    // A copy is kept so that the same controllers can be handed back after the empty inputs.
    const app::ShellInputs given = holder.inputs();
    // With empty inputs there is no session, so the device name clears and the status falls back
    // to "未连接".
    holder.set({});
    EXPECT_TRUE(waitUntil([&] { return text("sidebarDeviceName").isEmpty(); }));
    EXPECT_EQ(text("headerStatus"), u8("未连接"));
    app::ShellInputs again = given;
    // The surface is left out of the second handover, yet the device name returns, so the name
    // does not come from that field.
    again.surface = nullptr;
    holder.set(again);
    EXPECT_TRUE(waitUntil([&] { return text("sidebarDeviceName") == u8("书房电脑"); }));
}

TEST_F(ShellWindow, HeaderAndRoleFollowTheSessionIncludingAWaitingJoin) {
    EXPECT_EQ(text("sidebarDeviceName"), u8("书房电脑"));
    EXPECT_EQ(text("sidebarDeviceRole"), u8("本机"));
    EXPECT_TRUE(presenter->previewAllowed());

    // This device asks to join another master: "等待接受" with the spinner, no preview.
    Device master{bus, QStringLiteral("id-hall"), u8("客厅电脑")};
    // A second device on the same bus becomes master. This device then joins it over loopback at
    // the master's server port.
    runTask(master->createRoom());
    runTask(device->join(QStringLiteral("127.0.0.1"), master->serverPort()));
    // Joining proceeds asynchronously, so the test polls until the header reports the waiting
    // state.
    ASSERT_TRUE(waitUntil([&] { return text("headerStatus") == u8("等待接受"); }));
    EXPECT_TRUE(ui::effectivelyVisible(item("headerSpinner")));
    EXPECT_FALSE(ui::effectivelyVisible(item("headerDot")));
    EXPECT_FALSE(presenter->previewAllowed());
    window.saveScreenshot("shell-awaiting");

    // The master can approve only once the join request has reached it.
    ASSERT_TRUE(waitUntil([&] { return !master->pendingJoins().empty(); }));
    master->approveJoin(device->device().id());
    ASSERT_TRUE(waitUntil([&] { return text("headerStatus") == u8("已连接"); }));
    EXPECT_EQ(text("sidebarDeviceRole"), u8("跟随设备"));
    EXPECT_FALSE(ui::effectivelyVisible(item("headerSpinner")));
    EXPECT_TRUE(presenter->inGroup());
    // As a follower, this device may not select resources for playing on the library page.
    EXPECT_FALSE(features::library::LibraryInputsHolder::of(window.engine()).canSelectResources());
    // In a group the dot and the status take the primary colour.
    const QImage frame = settledFrame();
    const auto light = app::quorelTheme(app::Brightness::light, app::ThemeAccent::forest, false);
    const QRect dot = ui::sceneRect(item("headerDot")).toAlignedRect();
    // The dot is small and round, so the check uses a colour tolerance of 20 and asks for only 20
    // % of its box.
    EXPECT_GT(ui::shareOfColour(frame, dot, QColor::fromRgba(light.colors.primary), 20), 0.2);

    // Leaving and then creating a room makes this device the master, which restores the library's
    // play rights.
    runTask(device->leave());
    runTask(device->createRoom());
    ASSERT_TRUE(waitUntil([&] { return text("sidebarDeviceRole") == u8("主控设备"); }));
    EXPECT_TRUE(features::library::LibraryInputsHolder::of(window.engine()).canSelectResources())
        << "the library page's play rights follow the session";
}

// The banner is hidden at first. A notice shows in the primary container colour, and an error
// replaces it in the error container colour. Closing clears both messages in the session itself.
// On mobile the banner spans the window.
TEST_F(ShellWindow, BannerShowsTheErrorOverTheNoticeAndClosingClearsBoth) {
    EXPECT_FALSE(ui::effectivelyVisible(item("shellBanner")));
    // Creating a room makes the session post a notice, which the banner shows.
    runTask(device->createRoom());
    ASSERT_TRUE(waitUntil([&] { return presenter->bannerKind() == QStringLiteral("notice"); }));
    const auto light = app::quorelTheme(app::Brightness::light, app::ThemeAccent::forest, false);
    QImage frame = window.grab();
    QRect box = ui::sceneRect(item("shellBanner")).toAlignedRect();
    EXPECT_GT(ui::shareOfColour(frame, box.adjusted(4, 4, -4, -4),
                                QColor::fromRgba(light.colors.primaryContainer)),
              0.5);
    // 208 is the side bar's width, so the banner starts 16 pixels past it.
    EXPECT_NEAR(box.left(), 208 + 16, 1) << "set in from the window's edges on desktop";

    // An error (a name the session refuses) wins over the notice; long texts stop at 3 lines.
    device->rename(QString(65, QChar(u'名')));
    ASSERT_TRUE(waitUntil([&] { return presenter->bannerKind() == QStringLiteral("error"); }));
    // The banner shows the session's own error text unchanged.
    EXPECT_EQ(text("shellBannerText"), device->error().value_or(QString()));
    frame = window.grab();
    box = ui::sceneRect(item("shellBanner")).toAlignedRect();
    EXPECT_GT(ui::shareOfColour(frame, box.adjusted(4, 4, -4, -4),
                                QColor::fromRgba(light.colors.errorContainer)),
              0.5);
    // The line cap is read from the text item's maximumLineCount property, not from the rendered
    // lines.
    EXPECT_EQ(item("shellBannerText")->property("maximumLineCount").toInt(), 3);

    // Hovering the close button shows its tip; every text stays plain.
    QTest::mouseMove(&window.view(), ui::sceneRect(item("shellBannerClose")).center().toPoint());
    ASSERT_TRUE(waitUntil([&] { return ui::effectivelyVisible(item("shellBannerTooltip")); }));
    // The tooltip's text sits in its first child item.
    EXPECT_EQ(item("shellBannerTooltip")->childItems().value(0)->property("text").toString(),
              u8("关闭提示"));
    const auto issues = ui::textItemsNotPlain(window.view().contentItem());
    EXPECT_TRUE(issues.empty()) << ui::describe(issues);
    window.saveScreenshot("shell-banner-error");

    // Closing the banner clears the error and the notice in the session, not just the view, as the
    // next two checks show.
    click(item("shellBannerClose"));
    ASSERT_TRUE(waitUntil([&] { return presenter->bannerKind().isEmpty(); }));
    EXPECT_FALSE(device->error().has_value());
    EXPECT_FALSE(device->notice().has_value());
    EXPECT_FALSE(ui::effectivelyVisible(item("shellBanner")));

    // On mobile the banner spans the full width.
    device->rename(QString(65, QChar(u'名')));
    ASSERT_TRUE(waitUntil([&] { return !presenter->bannerKind().isEmpty(); }));
    window.resize(QSize(400, 800));
    // Grabbing the window lets the new layout take effect before the banner's width is measured.
    window.grab();
    EXPECT_NEAR(ui::sceneRect(item("shellBanner")).width(), 400, 0.5);
}

// Each step starts a preview on the "from" page, then switches pages. Leaving the library page
// (index 1) must stop the preview. Staying on the library page, or switching between other pages,
// leaves it running.
TEST_F(ShellWindow, PagesSwitchAndLeavingTheLibraryStopsThePreview) {
    struct Step {
        int from;
        int to;
        bool stops;
        const char* page;
    };
    const Step steps[] = {
        {0, 3, false, "settingsPage"}, {1, 2, true, "playbackPage"}, {1, 1, false, "libraryPage"},
        {1, 0, true, "devicesPage"},   {1, 3, true, "settingsPage"}, {2, 1, false, "libraryPage"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.from) + "->" + std::to_string(s.to));
        clickPage(s.from);
        ASSERT_TRUE(waitUntil([&] { return presenter->pageIndex() == s.from; }));
        // Preview is allowed again before every step, so that each step can start it.
        world.canPreview = true;
        world.preview->refreshAllowed();
        // settle waits for the play task, and the key check confirms that a preview is really
        // running before the switch.
        preview::test::settle(world.preview->play(*world.item("loose")));
        ASSERT_TRUE(world.preview->key().has_value());
        clickPage(s.to);
        ASSERT_TRUE(waitUntil([&] { return shownPage() == u8(s.page); }));
        EXPECT_EQ(presenter->pageIndex(), s.to);
        if (s.stops) {
            EXPECT_TRUE(waitUntil([&] { return !world.preview->key().has_value(); }));
        } else {
            // When no stop is expected, 50 ms gives a wrongful stop time to happen before the key
            // is checked.
            runFor(std::chrono::milliseconds(50));
            EXPECT_TRUE(world.preview->key().has_value()) << "the preview was left alone";
        }
        // Each step ends with the preview stopped, so the next step starts clean.
        preview::test::settle(world.preview->stop());
    }
    // The settings page sits in the scrolling column, the library page scrolls itself.
    clickPage(3);
    ASSERT_TRUE(waitUntil([&] { return shownPage() == QStringLiteral("settingsPage"); }));
    EXPECT_TRUE(ui::effectivelyVisible(item("shellPageColumn")));
    const auto issues = ui::textItemsNotPlain(window.view().contentItem());
    EXPECT_TRUE(issues.empty()) << "settings page: " << ui::describe(issues);
    window.saveScreenshot("shell-settings");
    clickPage(1);
    ASSERT_TRUE(waitUntil([&] { return shownPage() == QStringLiteral("libraryPage"); }));
    // The library page is shown by the list holder, so the scrolling column is hidden.
    EXPECT_FALSE(ui::effectivelyVisible(item("shellPageColumn")));
    EXPECT_TRUE(ui::effectivelyVisible(item("libraryList")));
    EXPECT_NEAR(ui::sceneRect(item("libraryList")).height(),
                ui::sceneRect(item("shellPageArea")).height(), 0.5)
        << "the list page fills the area instead of a scrolling column";
}

// The settings column and the library list each keep their own scroll offset across page switches.
// The window is only 300 pixels tall so that both can scroll.
TEST_F(ShellWindow, ScrollPositionsAreKeptPerPage) {
    // Short enough that the settings page and the library list both scroll.
    for (int i = 0; i < 30; ++i) {
        // Thirty more ready audio items make the library list taller than the area.
        world.seed({"more" + std::to_string(i), "More " + std::to_string(i), "audio",
                    LibraryStatus::ready});
    }
    // Restarting lets the library pick up the newly seeded items.
    world.restart();
    window.resize(QSize(1280, 300));
    presenter->selectPage(3);
    ASSERT_TRUE(waitUntil([&] { return shownPage() == QStringLiteral("settingsPage"); }));
    auto* column = qobject_cast<QQuickItem*>(item("shellPageColumn"));
    ASSERT_TRUE(waitUntil([&] { return column->property("contentHeight").toDouble() > 400; }));
    // The offset is set only once the area reports scrollSettled.
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    column->setProperty("contentY", 120.0);

    presenter->selectPage(1);
    ASSERT_TRUE(waitUntil([&] { return shownPage() == QStringLiteral("libraryPage"); }));
    QQuickItem* list = item("libraryList");
    ASSERT_TRUE(waitUntil([&] { return list->property("contentHeight").toDouble() > 600; }));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    // The list's origin may be nonzero, so its offset is set and later compared relative to
    // originY. For example, an origin of 10 makes contentY 210.
    const double origin = list->property("originY").toDouble();
    list->setProperty("contentY", origin + 200.0);

    presenter->selectPage(3);
    ASSERT_TRUE(waitUntil([&] { return shownPage() == QStringLiteral("settingsPage"); }));
    // The column is looked up again after the switch instead of reusing the earlier pointer.
    column = item("shellPageColumn");
    EXPECT_TRUE(waitUntil([&] { return column->property("contentY").toDouble() == 120.0; }))
        << column->property("contentY").toDouble();
    presenter->selectPage(1);
    ASSERT_TRUE(waitUntil([&] { return shownPage() == QStringLiteral("libraryPage"); }));
    list = item("libraryList");
    EXPECT_TRUE(waitUntil([&] {
        return list->property("contentY").toDouble() - list->property("originY").toDouble() ==
               200.0;
    })) << list->property("contentY").toDouble();
}

// The shared message queue must show a library notice once per new text. The same text twice in a
// row is shown once; after a different text, it shows again.
TEST_F(ShellWindow, EachNewLibraryNoticeIsShownOnce) {
    quorel::test::TempDir sources;
    int made = 0;
    auto importOne = [&] {
        // The counter gives each import a new file name and different bytes.
        const std::string path = (sources.path() / ("n" + std::to_string(made) + ".wav")).string();
        quorel::test::writeBytes(path,
                                 std::vector<unsigned char>(64, static_cast<unsigned char>(made)));
        ++made;
        runTask(
            world.library->importFiles({{std::filesystem::path(path).filename().string(), path}}));
    };
    importOne();
    const QString added = world.library->notice();
    ASSERT_FALSE(added.isEmpty());
    // The count is the shown message, if any, plus those waiting.
    ASSERT_TRUE(waitUntil([&] { return messagesShownOrWaiting() == 1; }));
    EXPECT_EQ(app::SharedUi::of(window.engine()).messages().text(), added);
    importOne();
    // The second import leaves the same notice text, which must not be queued again.
    ASSERT_EQ(world.library->notice(), added);
    runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(messagesShownOrWaiting(), 1) << "the same text twice in a row is shown once";

    // A different text in between lets it show again.
    const std::string missing = (sources.path() / "missing.wav").string();
    // Importing a file that does not exist yields a different notice, which breaks the run of
    // repeats.
    runTask(world.library->importFiles({{"missing.wav", missing}}));
    ASSERT_NE(world.library->notice(), added);
    ASSERT_TRUE(waitUntil([&] { return messagesShownOrWaiting() == 2; }));
    importOne();
    // After the different text, the repeated "added" text counts again, making three.
    EXPECT_TRUE(waitUntil([&] { return messagesShownOrWaiting() == 3; }));
}

// Play requests from the library go through the inputs' onPlay and onPlaylist callbacks, with
// copies removed on disk to make items unplayable.
TEST_F(ShellWindow, PlayingFromTheLibrary) {
    const auto& onPlay =
        features::library::LibraryInputsHolder::of(window.engine()).inputs().onPlay;
    const auto& onPlaylist =
        features::library::LibraryInputsHolder::of(window.engine()).inputs().onPlaylist;
    ASSERT_TRUE(onPlay && onPlaylist);
    clickPage(1);
    ASSERT_TRUE(waitUntil([&] { return presenter->pageIndex() == 1; }));

    // A single loose item whose copy is missing: refused, the page stays.
    std::filesystem::remove(*world.item("loose")->playablePath);
    try {
        runTask(onPlay(*world.item("loose")));
        ADD_FAILURE() << "played an item without its copy";
    } catch (const Failure& failure) {
        EXPECT_EQ(QString::fromStdString(failure.message()), u8("资源不可播放，请先检测或转换。"));
    }
    EXPECT_EQ(presenter->pageIndex(), 1);
    EXPECT_FALSE(device->track().has_value());

    // The third of a group of five, the fourth's copy failing validation: the queue starts at
    // the third with the fourth skipped, and the now-playing page is shown.
    std::filesystem::remove(*world.item("g4")->playablePath);
    world.canPreview = true;
    world.preview->refreshAllowed();
    // A preview runs first, to show that playing stops it.
    preview::test::settle(world.preview->play(*world.item("g1")));
    runTask(onPlay(*world.item("g3")));
    EXPECT_FALSE(world.preview->key().has_value()) << "the preview stops before playing";
    ASSERT_TRUE(device->track().has_value());
    EXPECT_EQ(device->track()->id(), QStringLiteral("g3"));
    std::vector<QString> queued;
    for (const auto& track : device->queue()) {
        queued.push_back(track.id());
    }
    // The queue keeps the group order, so g3 is third and g5 directly follows it.
    EXPECT_EQ(queued, (std::vector<QString>{"g1", "g2", "g3", "g5"}));
    EXPECT_EQ(device->skippedCount(), 1);
    EXPECT_EQ(presenter->pageIndex(), 2);
    EXPECT_TRUE(waitUntil([&] { return shownPage() == QStringLiteral("playbackPage"); }));

    // A list with a vanished item and an unplayable one goes on without them.
    clickPage(1);
    ASSERT_TRUE(waitUntil([&] { return presenter->pageIndex() == 1; }));
    // The list starts as g1, g2 and g5. g2 is then removed from the library, and the stale g4 is
    // inserted after g1, giving g1, g4, g2 and g5 with index 2 on the vanished g2.
    std::vector<data::LibraryItem> list = items({"g1", "g2", "g5"});
    runTask(world.library->remove("g2"));
    ASSERT_EQ(world.item("g2"), nullptr);
    list.insert(list.begin() + 1, *world.item("g4"));
    runTask(onPlaylist(list, 2));
    ASSERT_TRUE(device->track().has_value());
    queued.clear();
    for (const auto& track : device->queue()) {
        queued.push_back(track.id());
    }
    // Only g1 and g5 remain playable, so the queue holds just those two and the page switches to
    // playback.
    EXPECT_EQ(queued, (std::vector<QString>{"g1", "g5"}));
    EXPECT_EQ(presenter->pageIndex(), 2);

    // Nothing playable: no current track, so the page stays.
    runTask(device->endPlayback());
    clickPage(1);
    ASSERT_TRUE(waitUntil([&] { return presenter->pageIndex() == 1; }));
    // Neither g4 nor loose has its copy, so nothing plays and the page stays on the library.
    runTask(onPlaylist(items({"g4", "loose"}), 0));
    EXPECT_FALSE(device->track().has_value());
    EXPECT_EQ(presenter->pageIndex(), 1);
}

// openScanPage opens the scan page over the whole shell and resolves with its answer once it
// closes. The library page stays underneath.
TEST_F(ShellWindow, TheScanPageIsAFullPageRoute) {
    const auto& open =
        features::library::LibraryInputsHolder::of(window.engine()).inputs().openScanPage;
    ASSERT_TRUE(open);
    clickPage(1);
    ASSERT_TRUE(waitUntil([&] { return presenter->pageIndex() == 1; }));
    // The empty answer closes the page through the back button, which resolves to none. "manual"
    // finishes the scan through the presenter with that text.
    for (const char* answer : {"", "manual"}) {
        SCOPED_TRACE(answer);
        // The outer optional tells whether the task has finished, and the inner one holds the
        // page's answer.
        std::optional<std::optional<QString>> result;
        auto opening = [&]() -> QCoro::Task<> {
            QCoro::Task<std::optional<QString>> task = open(std::string("g"));
            result = co_await std::move(task);
        };
        // The task is kept running without being awaited, so the page can be driven while it is
        // open.
        QCoro::Task<> running = opening();
        ASSERT_TRUE(waitUntil([&] { return item("scanPage") != nullptr; }));
        QQuickItem* page = item("scanPage");
        EXPECT_EQ(page->property("initialGroupId").toString(), QStringLiteral("g"));
        EXPECT_EQ(ui::sceneRect(page), QRectF(0, 0, 1280, 720)) << "over the whole shell";
        // Grabbing the window renders frames until the page has run its scan at least once.
        EXPECT_TRUE(waitUntil([&] {
            window.grab(0);
            return scan->scans >= 1;
        }));
        // A second request while it is open answers none at once.
        EXPECT_EQ(runTask(open(std::nullopt)), std::nullopt);
        if (*answer == '\0') {
            click(item("scanBackButton"));
        } else {
            presenter->finishScan(u8(answer));
        }
        ASSERT_TRUE(waitUntil([&] { return result.has_value() && item("scanPage") == nullptr; }));
        EXPECT_EQ(*result, *answer == '\0' ? std::nullopt : std::optional<QString>(u8(answer)));
        EXPECT_EQ(shownPage(), QStringLiteral("libraryPage")) << "the library page stayed below";
        // The scan counter is reset so that the next round's wait needs a fresh scan.
        scan->scans = 0;
    }
}

} // namespace
