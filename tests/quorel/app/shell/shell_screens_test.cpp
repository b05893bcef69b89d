// Every page of the shell as a user of a playing group sees it: this device the master of a group
// of two playing a list, the session's banner shown, every collapsible section open, at the
// desktop size and at a phone's size. Screenshots of each are kept under ui-screenshots/; the
// probes check what the eye would: popups inside the window, open sections inside their cards,
// every button reachable beside the banner, messages never over the banner.
#include "shell_window.h"

#include <map>
#include <set>

namespace {

using namespace quorel::test::shell;
using quorel::audio::PlaybackAudioState;

const char* const kDisclosureKeys[] = {
    "devices-desktop-local-output",
    "devices-mobile-local-output",
    "devices-desktop-nearby",
    "devices-mobile-nearby",
    "devices-mobile-addresses",
    "playback-desktop-members",
    "playback-mobile-members",
    "playback-desktop-diagnostics",
    "playback-mobile-diagnostics",
    "settings-desktop-playback-information",
    "settings-mobile-playback-information",
};

struct Page {
    int index;
    const char* name;
    const char* object;
};
const Page kPages[] = {{0, "devices", "devicesPage"},
                       {1, "library", "libraryPage"},
                       {2, "playback", "playbackPage"},
                       {3, "settings", "settingsPage"}};

class ShellScreens : public ShellWindow {
protected:
    void seedMore() override {
        // Enough rows to scroll, and rows of every kind the list draws.
        world.seed({"failed",
                    "转换失败的一段很长很长的录音标题，长到要换行才能放下",
                    "audio",
                    LibraryStatus::failed,
                    std::nullopt,
                    std::nullopt,
                    {},
                    "无法转换此文件：解码器报告数据损坏，请换一个文件或重新导出后再试。"});
        world.seed({"video", "一段视频", "video", LibraryStatus::needsConversion});
        world.seed({"gone", "找不到原件的资源", "audio", LibraryStatus::unavailable});
        world.seed({"checking", "正在检测的资源", "audio", LibraryStatus::checking});
        for (int i = 0; i < 10; ++i) {
            world.seed({"more" + std::to_string(i), "More " + std::to_string(i), "audio",
                        LibraryStatus::ready});
        }
    }
    void beforeLoad() override {
        auto& view = app::SharedUi::of(window.engine()).viewState();
        for (const char* key : kDisclosureKeys) {
            view.setExpanded(QString::fromLatin1(key), true);
        }
    }

    // This device the master of a group of two, playing the group "晨间" from its first item,
    // with the session's notice in the banner.
    void formPlayingGroup() {
        ASSERT_TRUE(quorel::test::formGroup(device, {&member}));
        const auto& onPlaylist =
            features::library::LibraryInputsHolder::of(window.engine()).inputs().onPlaylist;
        runTask(onPlaylist(items({"g1", "g2", "g3", "g4", "g5"}), 0));
        ASSERT_TRUE(device->taskId().has_value());
        ASSERT_TRUE(waitUntil([&] {
            return device->phase() == SessionPhase::scheduled &&
                   member->phase() == SessionPhase::scheduled;
        }));
        const std::string task = device->taskId()->toStdString();
        device.port.report(PlaybackAudioState::playing, task);
        member.port.report(PlaybackAudioState::playing, task);
        ASSERT_TRUE(waitUntil([&] {
            return device->phase() == SessionPhase::playing &&
                   member->phase() == SessionPhase::playing;
        }));
        if (presenter->bannerKind().isEmpty()) {
            // A refused name leaves the session's error, which the banner shows.
            device->rename(QString(65, QChar(u'名')));
        }
        ASSERT_TRUE(waitUntil([&] { return !presenter->bannerKind().isEmpty(); }));
        // As the program's preview rule does: no local preview while in a group.
        world.canPreview = false;
        world.preview->refreshAllowed();
        dismissMessages();
    }
    void dismissMessages() {
        auto& messages = app::SharedUi::of(window.engine()).messages();
        while (messages.showing()) {
            messages.dismiss();
        }
        window.grab(0);
    }
    void show(const Page& page) {
        presenter->selectPage(page.index);
        ASSERT_TRUE(waitUntil([&] { return shownPage() == QString::fromLatin1(page.object); }));
        ASSERT_TRUE(waitUntil([&] { return settled(); }));
        dismissMessages();
        window.grab(150);
    }
    QQuickItem* shownPageItem() {
        for (const char* holder : {"shellListPage", "shellColumnPage"}) {
            QQuickItem* loader = item(holder);
            if (auto* page =
                    loader != nullptr ? loader->property("item").value<QQuickItem*>() : nullptr) {
                return page;
            }
        }
        return nullptr;
    }
    // The flickable that scrolls the shown page: the page column or the page's own list.
    QQuickItem* pageScroller() {
        QQuickItem* column = item("shellPageColumn");
        return ui::effectivelyVisible(column) ? column : item("libraryList");
    }
    void scrollTo(double fraction) {
        QQuickItem* scroller = pageScroller();
        const double origin = scroller->property("originY").toDouble();
        const double room =
            std::max(0.0, scroller->property("contentHeight").toDouble() - scroller->height());
        scroller->setProperty("contentY", origin + fraction * room);
        window.grab(60);
        // A list lays out its rows as they come into view; once more at the new extent.
        const double roomNow =
            std::max(0.0, scroller->property("contentHeight").toDouble() - scroller->height());
        if (roomNow != room) {
            scroller->setProperty("contentY",
                                  scroller->property("originY").toDouble() + fraction * roomNow);
            window.grab(60);
        }
    }
    std::string label(const Page& page, QSize size) {
        return std::string(page.name) + "-" + std::to_string(size.width()) + "x" +
               std::to_string(size.height());
    }

    // Every button of the page can be brought into the page area and pressed there: at some
    // scroll position it lies wholly inside the area, clear of the banner, and a press at its
    // centre meets the button itself.
    void expectEveryButtonReachable(const Page& page) {
        const QRectF area = ui::sceneRect(item("shellPageArea"));
        const QRectF banner = ui::sceneRect(item("shellBanner"));
        ASSERT_TRUE(ui::effectivelyVisible(item("shellBanner")));
        EXPECT_LE(area.bottom(), banner.top() + 0.5) << "the page area ends above the banner";
        std::map<std::string, bool> reached;
        // Rows are reused while a list scrolls: a button is known by its name and its label.
        const auto key = [](QQuickItem* button) {
            return button->objectName().toStdString() + "|" +
                   button->property("label").toString().toStdString() +
                   button->property("text").toString().toStdString();
        };
        std::set<std::string> names;
        const int steps = 8;
        for (int step = 0; step <= steps; ++step) {
            scrollTo(double(step) / steps);
            for (QQuickItem* button : ui::buttonsUnder(shownPageItem())) {
                const QRectF box = ui::sceneRect(button);
                if (box.isEmpty()) {
                    continue;
                }
                names.insert(key(button));
                if (!ui::containsRect(area, box)) {
                    continue;
                }
                // Sub-pixel rounding aside (the area clips at the banner's edge).
                EXPECT_FALSE(box.adjusted(0.5, 0.5, -0.5, -0.5).intersects(banner))
                    << page.name << ": " << button->objectName().toStdString() << " at "
                    << ui::describe(box) << " under the banner " << ui::describe(banner);
                QQuickItem* hit = ui::topmostItemAt(window.view().contentItem(), box.center());
                EXPECT_TRUE(ui::isWithin(hit, button))
                    << page.name << ": a press on " << button->objectName().toStdString() << " at "
                    << ui::describe(box) << " meets "
                    << (hit ? hit->metaObject()->className() : "nothing") << " "
                    << (hit ? hit->objectName().toStdString() : "");
                reached[key(button)] = true;
            }
        }
        for (const std::string& name : names) {
            EXPECT_TRUE(reached[name]) << page.name << ": " << name << " is never fully shown";
        }
        scrollTo(0);
    }

    // On the desktop a page longer than its area shows the theme's scroll bar: 5 thick with
    // rounded ends, its thumb the muted colour at 25 %.
    void expectScrollBar(const Page& page, const QImage& frame) {
        QQuickItem* scroller = pageScroller();
        const bool overflows =
            scroller->property("contentHeight").toDouble() > scroller->height() + 1;
        QQuickItem* bar = nullptr;
        for (QQuickItem* found : ui::findItems(window.root(), QStringLiteral("pageScrollBar"))) {
            if (ui::effectivelyVisible(found)) {
                bar = found;
            }
        }
        EXPECT_EQ(bar != nullptr, overflows) << page.name;
        if (bar == nullptr) {
            return;
        }
        QQuickItem* thumb = ui::findItem(bar, QStringLiteral("scrollThumb"));
        ASSERT_NE(thumb, nullptr);
        const QRectF box = ui::sceneRect(thumb);
        EXPECT_DOUBLE_EQ(box.width(), 5) << page.name;
        EXPECT_GE(thumb->property("radius").toDouble(), 2.5) << page.name;
        const QColor shown = ui::colourAt(frame, box.center().toPoint());
        const QColor wanted = ui::over(theme().colors()->value("scrollThumb").value<QColor>(),
                                       theme().colors()->value("surface").value<QColor>());
        EXPECT_TRUE(ui::coloursClose(shown, wanted, 4))
            << page.name << ": " << ui::describe(shown) << " for " << ui::describe(wanted);
    }

    // Every open collapsible section keeps what it holds inside its card, set in from its edges.
    void expectDisclosuresInsideTheirCards(const Page& page) {
        int open = 0;
        for (QQuickItem* body : ui::findItems(shownPageItem(), QStringLiteral("disclosureBody"))) {
            if (!ui::effectivelyVisible(body)) {
                continue;
            }
            ++open;
            // The card is the body's layout's section.
            QQuickItem* card = body->parentItem()->parentItem();
            const QRectF cardBox = ui::sceneRect(card);
            const QRectF inner = cardBox.adjusted(12, 0, -12, -8);
            std::vector<QQuickItem*> stack{body};
            while (!stack.empty()) {
                QQuickItem* at = stack.back();
                stack.pop_back();
                for (QQuickItem* child : at->childItems()) {
                    if (!ui::effectivelyVisible(child)) {
                        continue;
                    }
                    stack.push_back(child);
                    const QRectF box = ui::sceneRect(child);
                    if (box.isEmpty() || !child->flags().testFlag(QQuickItem::ItemHasContents)) {
                        continue;
                    }
                    EXPECT_TRUE(ui::containsRect(inner, box))
                        << page.name << ": " << child->metaObject()->className() << " "
                        << child->objectName().toStdString() << " at " << ui::describe(box)
                        << " outside its card " << ui::describe(cardBox);
                }
            }
        }
        if (page.index == 2 || page.index == 3) {
            EXPECT_GE(open, 1) << page.name << " has its sections open";
        }
    }

    // Opens a popup through `open`, then expects every popup item inside the window.
    void expectPopupInsideWindow(const char* what, const std::function<void()>& open,
                                 const char* entry) {
        SCOPED_TRACE(what);
        open();
        ASSERT_TRUE(waitUntil([&] {
            window.grab(0);
            return ui::effectivelyVisible(ui::findItem(window.view().contentItem(), u8(entry)));
        })) << what
            << " did not open";
        window.grab(400); // past the opening transition
        const QRectF windowBox(QPointF(0, 0), QSizeF(window.view().size()));
        const auto popups = ui::openPopupItems(window.root());
        ASSERT_FALSE(popups.empty());
        for (QQuickItem* popup : popups) {
            EXPECT_TRUE(ui::containsRect(windowBox, ui::sceneRect(popup)))
                << what << ": " << ui::describe(ui::sceneRect(popup));
        }
        QQuickItem* chosen = ui::findItem(window.view().contentItem(), u8(entry));
        EXPECT_TRUE(ui::containsRect(windowBox, ui::sceneRect(chosen)))
            << what << ": " << entry << " at " << ui::describe(ui::sceneRect(chosen));
        window.saveScreenshot(what);
        // A popup's item belongs to its popup object.
        for (QQuickItem* popup : popups) {
            QMetaObject::invokeMethod(popup->parent(), "close");
        }
        waitUntil([&] {
            window.grab(0);
            return ui::openPopupItems(window.root()).empty();
        });
    }
    QQuickItem* shownItem(const char* name) {
        for (QQuickItem* found : ui::findItems(window.root(), u8(name))) {
            if (ui::effectivelyVisible(found)) {
                return found;
            }
        }
        return nullptr;
    }
    // The lowest shown item of that name inside the page area.
    QQuickItem* lowestShown(const char* name) {
        const QRectF area = ui::sceneRect(item("shellPageArea"));
        QQuickItem* lowest = nullptr;
        for (QQuickItem* found : ui::findItems(window.root(), u8(name))) {
            const QRectF box = ui::sceneRect(found);
            if (ui::effectivelyVisible(found) && ui::containsRect(area, box) &&
                (lowest == nullptr || box.top() > ui::sceneRect(lowest).top())) {
                lowest = found;
            }
        }
        return lowest;
    }

    Device member{bus, QStringLiteral("id-hall"), u8("客厅电脑")};
};

TEST_F(ShellScreens, EveryPageAtBothSizesWithAGroupPlayingABannerAndTheSectionsOpen) {
    formPlayingGroup();
    for (const QSize size : {QSize(1280, 720), QSize(420, 820)}) {
        SCOPED_TRACE(size.width());
        window.resize(size);
        waitUntil([&] { return !theme().animating(); });
        for (const Page& page : kPages) {
            SCOPED_TRACE(page.name);
            show(page);
            const QImage frame = window.grab();
            window.saveScreenshot(label(page, size));
            if (!presenter->mobile()) {
                expectScrollBar(page, frame);
            }
            expectDisclosuresInsideTheirCards(page);
            expectEveryButtonReachable(page);
            scrollTo(1);
            window.saveScreenshot(label(page, size) + "-end");
            const auto issues = ui::textItemsNotPlain(window.view().contentItem());
            EXPECT_TRUE(issues.empty()) << ui::describe(issues);
        }

        // The devices page: the member's menu opens once, inside the window.
        show(kPages[0]);
        auto* devices = shownPageItem()->property("presenter").value<QObject*>();
        ASSERT_NE(devices, nullptr);
        expectPopupInsideWindow(("devices-member-menu-" + std::to_string(size.width())).c_str(),
                                [&] {
                                    QMetaObject::invokeMethod(
                                        devices, "openMemberMenu",
                                        Q_ARG(QString, member->device().id()));
                                },
                                "removeMemberItem");

        // The library page: the lowest row's menu, scrolled to the end.
        show(kPages[1]);
        scrollTo(1);
        expectPopupInsideWindow(
            ("library-lowest-row-menu-" + std::to_string(size.width())).c_str(),
            [&] { click(ui::findItem(lowestShown("libraryRow"), u8("rowMenuButton"))); },
            "choice-remove");

        // The scan page over the shell: its "加入分组" list at the bottom edge.
        const auto& openScan =
            features::library::LibraryInputsHolder::of(window.engine()).inputs().openScanPage;
        std::optional<std::optional<QString>> result;
        auto opening = [&]() -> QCoro::Task<> {
            QCoro::Task<std::optional<QString>> task = openScan(std::nullopt);
            result = co_await std::move(task);
        };
        QCoro::Task<> running = opening();
        ASSERT_TRUE(waitUntil([&] { return item("scanPage") != nullptr; }));
        window.grab(200);
        window.saveScreenshot("scan-" + std::to_string(size.width()) + "x" +
                              std::to_string(size.height()));
        expectPopupInsideWindow(("scan-group-list-" + std::to_string(size.width())).c_str(),
                                [&] { click(shownItem("groupChoice")); }, "menuOption-");
        presenter->finishScan(QString());
        ASSERT_TRUE(waitUntil([&] { return result.has_value() && item("scanPage") == nullptr; }));
    }
}

// Every page's content, the library's list included, stands at the same place: at most 1160
// wide, centred in the page area, the same margins on every page.
TEST_F(ShellScreens, EveryPagesContentSharesOneSpan) {
    for (const QSize size : {QSize(1280, 720), QSize(1920, 1080), QSize(420, 820)}) {
        SCOPED_TRACE(size.width());
        window.resize(size);
        std::optional<QRectF> first;
        for (const Page& page : kPages) {
            SCOPED_TRACE(page.name);
            show(page);
            QQuickItem* title = shownItem("pageHeadingTitle");
            ASSERT_NE(title, nullptr);
            // The heading spans the content's width.
            const QRectF heading = ui::sceneRect(title->parentItem());
            const QRectF area = ui::sceneRect(item("shellPageArea"));
            EXPECT_LE(heading.width(), 1160.5);
            EXPECT_NEAR(heading.center().x(), area.center().x(), 1);
            EXPECT_GE(heading.left() - area.left(), presenter->mobile() ? 16 : 32);
            if (!first) {
                first = heading;
            } else {
                EXPECT_NEAR(heading.left(), first->left(), 0.5) << "as the devices page";
                EXPECT_NEAR(heading.width(), first->width(), 0.5) << "as the devices page";
            }
        }
    }
}

// On a short desktop window every page scrolls, and every one shows the theme's scroll bar.
TEST_F(ShellScreens, EveryPageThatScrollsShowsTheThemesScrollBar) {
    formPlayingGroup();
    window.resize(QSize(1280, 420));
    for (const bool dark : {false, true}) {
        preferences->setTheme(dark ? app::ThemeMode::dark : app::ThemeMode::light);
        waitUntil([&] { return !theme().animating(); });
        for (const Page& page : kPages) {
            SCOPED_TRACE(testing::Message() << page.name << (dark ? " dark" : " light"));
            show(page);
            QQuickItem* scroller = pageScroller();
            ASSERT_GT(scroller->property("contentHeight").toDouble(), scroller->height());
            expectScrollBar(page, window.grab());
        }
    }
    window.saveScreenshot("scroll-bar-settings-dark");
}

// The member's menu on a master with one member, in the dark theme: one "移出播放组", beside
// the member's own row, on both forms of the page.
TEST_F(ShellScreens, TheMembersMenuShowsOnceBesideItsRow) {
    preferences->setTheme(app::ThemeMode::dark);
    ASSERT_TRUE(quorel::test::formGroup(device, {&member}));
    for (const QSize size : {QSize(1280, 720), QSize(420, 820)}) {
        SCOPED_TRACE(size.width());
        window.resize(size);
        show(kPages[0]);
        auto* devices = shownPageItem()->property("presenter").value<QObject*>();
        QMetaObject::invokeMethod(devices, "openMemberMenu", Q_ARG(QString, member->device().id()));
        ASSERT_TRUE(waitUntil([&] {
            window.grab(0);
            return !ui::openPopupItems(window.root()).empty();
        }));
        window.grab(400);
        std::vector<QQuickItem*> shown;
        for (QQuickItem* entry :
             ui::findItems(window.view().contentItem(), QStringLiteral("removeMemberItem"))) {
            if (ui::effectivelyVisible(entry)) {
                shown.push_back(entry);
            }
        }
        ASSERT_EQ(shown.size(), 1u) << "one menu entry for the one member";
        QQuickItem* row = nullptr;
        for (QQuickItem* found :
             ui::findItems(window.root(), "memberRow-" + member->device().id())) {
            if (ui::effectivelyVisible(found)) {
                row = found;
            }
        }
        ASSERT_NE(row, nullptr);
        const QRectF rowBox = ui::sceneRect(row);
        const QRectF entryBox = ui::sceneRect(shown.front());
        EXPECT_LT(std::abs(entryBox.center().y() - rowBox.center().y()), rowBox.height() + 44)
            << "the menu stands by its member's row " << ui::describe(rowBox) << ", not at "
            << ui::describe(entryBox);
        window.saveScreenshot("devices-member-menu-dark-" + std::to_string(size.width()));
        QMetaObject::invokeMethod(devices, "closeMemberMenu");
    }
}

// A transient message floats over the page area, never over the banner or the navigation bar;
// a second one waits for the first.
TEST_F(ShellScreens, MessagesStandClearOfTheBannerOneAtATime) {
    formPlayingGroup();
    auto& messages = app::SharedUi::of(window.engine()).messages();
    for (const QSize size : {QSize(1280, 720), QSize(420, 820)}) {
        SCOPED_TRACE(size.width());
        window.resize(size);
        show(kPages[1]);
        messages.show(u8("第一条消息"));
        messages.show(u8("第二条消息"));
        window.grab(100);
        std::vector<QQuickItem*> bubbles;
        for (QQuickItem* found :
             ui::findItems(window.view().contentItem(), QStringLiteral("transientMessage"))) {
            if (ui::effectivelyVisible(found)) {
                bubbles.push_back(found);
            }
        }
        ASSERT_EQ(bubbles.size(), 1u) << "two messages never show together";
        const QRectF bubble = ui::sceneRect(bubbles.front());
        EXPECT_FALSE(bubble.intersects(ui::sceneRect(item("shellBanner"))))
            << ui::describe(bubble) << " over the banner";
        EXPECT_TRUE(ui::containsRect(ui::sceneRect(item("shellPageArea")), bubble))
            << ui::describe(bubble);
        if (presenter->mobile()) {
            EXPECT_FALSE(bubble.intersects(ui::sceneRect(item("mobileNavigationBar"))));
        }
        window.saveScreenshot("message-over-library-" + std::to_string(size.width()));
        dismissMessages();
    }
}

} // namespace
