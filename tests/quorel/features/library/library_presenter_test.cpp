// The library page's presenter over the real controllers: filters, play-list rules, the batch
// selection, group dialogs, imports, hidden previews and removals.

#include <QQmlEngine>
#include <gtest/gtest.h>

#include "library_world.h"

namespace quorel::features::library::test {
namespace {

using preview::test::settle;
using preview::test::spinUntil;
using quorel::test::awaitTask;
using V = std::vector<std::string>;
namespace fs = std::filesystem;

// Exercises the library presenter against a seeded LibraryWorld of five items in two groups,
// checking filter results, which items each play-list press sends, how the batch selection
// survives or empties, group dialog texts and errors, import routing, when a hidden preview stops,
// and removal order. Each test gets a fresh fixture: SetUp seeds groups and items, starts the
// world, and only then attaches the presenter to the world's inputs, its message queue and the
// engine's inputs holder. Asynchronous presenter work is waited on with awaitTask or spinUntil
// before anything is asserted. Store failures are provoked by adding sqlite triggers through the
// sqlite3 command line.
QString u(const char* text) {
    return QString::fromUtf8(text);
}

// Members are destroyed in reverse order, so the presenter goes first and the engine, which owns
// the holder the presenter was attached to, goes last.
class LibraryPresenterTest : public ::testing::Test {
public: // the case tables reach the fixture through a reference
    // Oldest first: c, a (group g1, c before a), b, d (only its file name says "file"), e (video).
    void SetUp() override {
        // The third argument is the group's position; 晨间 comes before 夜晚.
        world.group("g1", "晨间", 0);
        world.group("g2", "夜晚", 1);
        // Seeding order sets age, so the unfiltered list shows the newest first: e, d, b, a, c.
        world.seed({"c", "Coffee", "audio", LibraryStatus::ready, "g1"});
        world.seed({"a", "Alpha", "audio", LibraryStatus::needsConversion, "g1"});
        world.seed({"b", "Beta", "audio", LibraryStatus::ready});
        // Delta has no group, and its file name is the only place the word "file" appears, so a
        // title search for "file" must find nothing.
        world.seed({"d", "Delta", "audio", LibraryStatus::needsConversion, std::nullopt,
                    std::nullopt, "file-name.wav"});
        world.seed({"e", "Echo film", "video", LibraryStatus::ready});
        world.start();
        // Attaching after start lets the presenter see the seeded items and groups from the first
        // rows it builds.
        presenter.attach(world.inputs(), &world.messages, &holder());
    }
    LibraryInputsHolder& holder() { return LibraryInputsHolder::of(engine); }
    // Blocks until the filter task finishes, so rows reflect the new group, category and query
    // before the caller asserts.
    void filter(const char* group, const char* category = "all", const char* query = "") {
        awaitTask(presenter.changeFiltersTask({u(group), u(category), u(query)}, false));
    }
    V shown() { return presenter.rows()->ids(); }
    // Copies the presenter's QString ids, in selection order, into std::strings so they compare
    // directly with V literals.
    V selection() {
        V ids;
        for (const auto& id : presenter.selectedIds()) {
            ids.push_back(id.toStdString());
        }
        return ids;
    }
    // ASSERT_EQ inside a void helper returns only from this helper; the calling test carries on
    // after a failure.
    void previewing(const std::string& id) {
        settle(world.preview->play(*world.item(id)));
        ASSERT_EQ(presenter.previewKey().toStdString(), id);
    }

    QQmlEngine engine;
    LibraryWorld world;
    LibraryPresenter presenter;
};

TEST_F(LibraryPresenterTest, FilterTable) {
    struct Case {
        const char* group;
        const char* category;
        const char* query;
        V rows;
        const char* picker;
    };
    const std::vector<Case> table = {
        {"all", "all", "", {"e", "d", "b", "a", "c"}, "all"},
        {"ungrouped", "all", "", {"e", "d", "b"}, "ungrouped"},
        // A group lists its members in group order.
        {"g1", "all", "", {"c", "a"}, "g1"},
        {"g2", "all", "", {}, "g2"},
        // A group that does not exist lists the ungrouped items and shows as "未分组".
        {"gone", "all", "", {"e", "d", "b"}, "ungrouped"},
        {"all", "video", "", {"e"}, "all"},
        {"all", "audio", "", {"d", "b", "a", "c"}, "all"},
        {"g1", "video", "", {}, "g1"},
        // Any part of the title, any case; never the file name.
        {"all", "all", "ET", {"b"}, "all"},
        {"all", "all", "file", {}, "all"},
        {"all", "all", "", {"e", "d", "b", "a", "c"}, "all"},
    };
    // Cases run on one presenter, each applying its filters over the previous ones; the final case
    // returns to the defaults to show the list restores fully.
    for (const auto& c : table) {
        filter(c.group, c.category, c.query);
        EXPECT_EQ(shown(), c.rows) << c.group << "/" << c.category << "/" << c.query;
        EXPECT_EQ(presenter.pickerValue(), u(c.picker)) << c.group;
        // The model's row count must agree with the id list, not just its contents.
        EXPECT_EQ(presenter.rows()->rowCount(), static_cast<int>(c.rows.size()));
    }
}

TEST_F(LibraryPresenterTest, PlayListRules) {
    // Grants the play right; without it the play tasks are not expected to reach the world.
    holder().setCanSelectResources(true);
    // A group plays all of its members from the first, whatever the filters hide.
    filter("g1", "all", "Alpha");
    EXPECT_EQ(shown(), V{"a"});
    EXPECT_EQ(presenter.playListLabel(), u("播放本组"));
    // The query shows only a, yet the group play sends both members in group order, c then a.
    awaitTask(presenter.playListTask());
    // Otherwise exactly the visible rows.
    filter("all", "audio", "");
    EXPECT_EQ(presenter.playListLabel(), u("播放此列表"));
    awaitTask(presenter.playListTask());
    // Query "e" matches Echo film, Delta and Beta among the ungrouped items (Coffee and Alpha
    // match too but sit in g1), so this play sends e, d, b.
    filter("ungrouped", "all", "e");
    awaitTask(presenter.playListTask());
    EXPECT_EQ(world.playlists, (std::vector<V>{{"c", "a"}, {"d", "b", "a", "c"}, {"e", "d", "b"}}));
    // An empty list cannot be played.
    filter("g2");
    EXPECT_FALSE(presenter.playListEnabled());
    // With nothing listed the task records no play list, so the count stays at three.
    awaitTask(presenter.playListTask());
    EXPECT_EQ(world.playlists.size(), 3u);
}

TEST_F(LibraryPresenterTest, NoSecondPlayWhileOneRuns) {
    holder().setCanSelectResources(true);
    // Keeps the first play running until releasePlays is set, so the presses below land while it
    // is in progress.
    world.holdPlays = true;
    presenter.playItem("b");
    ASSERT_TRUE(spinUntil([&] { return presenter.playRunning(); }));
    EXPECT_TRUE(presenter.playListEnabled());
    // The list's button and the rows' "播放" (and on mobile their ready line) stay: the list's
    // button follows its list alone, the rows' the play right alone.
    EXPECT_TRUE(presenter.rowActions("ready", false).value("playEnabled").toBool());
    EXPECT_TRUE(presenter.rowActions("ready", true).value("playEnabled").toBool());
    EXPECT_TRUE(presenter.rowActions("ready", true).value("readyLine").toBool());
    EXPECT_TRUE(presenter.rowActions("ready", true).value("showActionArea").toBool());
    // Presses meanwhile are ignored.
    presenter.playItem("e");
    presenter.playList();
    world.releasePlays = true;
    ASSERT_TRUE(spinUntil([&] { return !presenter.playRunning(); }));
    EXPECT_EQ(world.plays, V{"b"});
    EXPECT_TRUE(world.playlists.empty());
    EXPECT_TRUE(presenter.playListEnabled());
    EXPECT_TRUE(presenter.rowActions("ready", false).value("playEnabled").toBool());
}

// Steps run in order, each starting from the selection the previous step left.
TEST_F(LibraryPresenterTest, SelectionLifecycle) {
    struct Step {
        const char* what;
        std::function<void(LibraryPresenterTest&)> act;
        V selection;
    };
    const std::vector<Step> steps = {
        {"managing on", [](auto& t) { t.presenter.toggleManaging(); }, {}},
        {"select two",
         [](auto& t) {
             t.presenter.setSelected("d", true);
             t.presenter.setSelected("b", true);
         },
         {"d", "b"}},
        {"category keeps it", [](auto& t) { t.filter("all", "video"); }, {"d", "b"}},
        {"search keeps it", [](auto& t) { t.filter("all", "all", "x"); }, {"d", "b"}},
        {"select all adds the visible rows",
         [](auto& t) {
             t.filter("all", "all", "");
             // Select-all appends the visible rows not yet chosen after d and b, giving d, b, e,
             // a, c.
             t.presenter.selectAllVisible();
         },
         {"d", "b", "e", "a", "c"}},
        {"a removed item leaves it",
         [](auto& t) { awaitTask(t.world.library->remove("e")); },
         {"d", "b", "a", "c"}},
        {"unselect one", [](auto& t) { t.presenter.setSelected("a", false); }, {"d", "b", "c"}},
        {"deleting a group keeps it",
         [](auto& t) {
             // Choosing g2 is itself a picker change and empties d, b, c; b is then the only
             // selection when g2 is deleted.
             t.presenter.chooseGroup("g2");
             t.presenter.setSelected("b", true);
             t.presenter.confirmDeleteGroup("g2");
             // Deleting the chosen group makes the filter fall back to ungrouped once the deletion
             // completes.
             ASSERT_TRUE(spinUntil([&] { return t.presenter.groupFilter() == "ungrouped"; }));
         },
         {"b"}},
        {"a group picker change empties it",
         [](auto& t) {
             t.presenter.setSelected("d", true);
             t.presenter.chooseGroup("g1");
         },
         {}},
        {"a completed move empties it",
         [](auto& t) {
             t.presenter.chooseGroup("all");
             t.presenter.setSelected("d", true);
             // The move puts d into g1, which the final check after the loop confirms.
             awaitTask(t.presenter.moveToTask(t.presenter.selectedIds(), "g1"));
         },
         {}},
        {"a saved group becomes the filter and empties it",
         [](auto& t) {
             t.presenter.setSelected("b", true);
             // An empty return means the save succeeded; the new group then becomes the filter.
             EXPECT_EQ(t.presenter.saveGroup(QString(), u("新组")), QString());
         },
         {}},
        {"managing off empties it",
         [](auto& t) {
             t.presenter.chooseGroup("all");
             t.presenter.setSelected("b", true);
             // Turning managing off clears the selection and leaves managing off for the check
             // after the loop.
             t.presenter.toggleManaging();
         },
         {}},
    };
    for (const auto& step : steps) {
        step.act(*this);
        EXPECT_EQ(selection(), step.selection) << step.what;
        EXPECT_EQ(presenter.selectedCount(), static_cast<int>(step.selection.size())) << step.what;
    }
    EXPECT_FALSE(presenter.managing());
    EXPECT_EQ(world.item("d")->groupId, std::optional<std::string>("g1"));
}

TEST_F(LibraryPresenterTest, GroupDialogTexts) {
    std::vector<QString> titles;
    // Records each dialog title so the test can tell which menu choices opened a dialog.
    QObject::connect(
        &presenter, &LibraryPresenter::groupDialogRequested,
        [&](const QString&, const QString& title, const QString&) { titles.push_back(title); });
    // No group is chosen yet, so rename emits no dialog.
    presenter.chooseGroupMenu("rename");
    EXPECT_TRUE(titles.empty()) << "rename needs a selected group";
    presenter.chooseGroupMenu("create");
    // A name of only spaces counts as empty after trimming and gets the length message.
    EXPECT_EQ(presenter.saveGroup(QString(), u("   ")), u("分组名称请输入 1–40 个字。"));
    // Forty-one characters is one over the limit.
    EXPECT_EQ(presenter.saveGroup(QString(), QString(41, QChar(u'长'))),
              u("分组名称请输入 1–40 个字。"));
    // 晨间 is already the name of g1.
    EXPECT_EQ(presenter.saveGroup(QString(), u("晨间")), u("已经有同名分组，请换一个名称。"));
    EXPECT_EQ(presenter.groupFilter(), u("all")) << "a refused name changes nothing";

    // A database failure shows under the field too.
    const auto refused = quorel::test::runCommand(
        {"sqlite3", world.repository->databaseFile().string(),
         "CREATE TRIGGER no_groups BEFORE INSERT ON library_groups BEGIN SELECT RAISE(FAIL, "
         "'refused'); END;"});
    ASSERT_EQ(refused.exitCode, 0) << refused.output;
    const QString failure = presenter.saveGroup(QString(), u("新组"));
    EXPECT_FALSE(failure.isEmpty());
    EXPECT_TRUE(failure.contains(u("refused"))) << failure.toStdString();
    // Dropping the trigger lets the next save succeed.
    quorel::test::runCommand(
        {"sqlite3", world.repository->databaseFile().string(), "DROP TRIGGER no_groups;"});

    // A new group becomes the filter at once and lists nothing.
    EXPECT_EQ(presenter.saveGroup(QString(), u("  新组 ")), QString());
    ASSERT_TRUE(presenter.groupSelected());
    EXPECT_EQ(world.library->groupById(presenter.groupFilter().toStdString())->name, "新组");
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(presenter.rows()->rowCount(), 0);
    // A group is now chosen, so rename opens its dialog as the second recorded title.
    presenter.chooseGroupMenu("rename");
    EXPECT_EQ(titles, (std::vector<QString>{u("新建分组"), u("重命名分组")}));
    const auto menu = presenter.groupMenu();
    ASSERT_EQ(menu.size(), 3);
    EXPECT_EQ(menu[2].toMap().value("label").toString(), u("删除分组"));
}

TEST_F(LibraryPresenterTest, DeletingTheSelectedGroupListsItsItemsAsUngrouped) {
    presenter.chooseGroup("g1");
    QString title;
    QString text;
    QObject::connect(&presenter, &LibraryPresenter::deleteGroupRequested,
                     [&](const QString&, const QString& t, const QString& m) {
                         title = t;
                         text = m;
                     });
    // The delete request names the chosen group in its title.
    presenter.chooseGroupMenu("delete");
    EXPECT_EQ(title, u("删除“晨间”？"));
    EXPECT_EQ(text, u("组内资源会移到“未分组”，音频文件会保留。已经开始的播放列表不受影响。"));
    presenter.confirmDeleteGroup("g1");
    ASSERT_TRUE(spinUntil([&] { return presenter.groupFilter() == "ungrouped"; }));
    // All five items now show under the ungrouped filter, in the same newest-first order.
    EXPECT_EQ(shown(), (V{"e", "d", "b", "a", "c"}));
    EXPECT_EQ(presenter.pickerValue(), u("ungrouped"));
    EXPECT_EQ(presenter.groups()->rowCount(), 3) << "全部资源, 未分组, 夜晚";
}

TEST_F(LibraryPresenterTest, ImportChoicesAndTheManualPick) {
    const fs::path one = world.folder.path() / "one.wav";
    const fs::path two = world.folder.path() / "two.mp3";
    // Two readable local files of 40 and 50 bytes.
    quorel::test::writeBytes(one.string(), std::vector<unsigned char>(40, 1));
    quorel::test::writeBytes(two.string(), std::vector<unsigned char>(50, 2));
    // The middle URL is not a local file, so it cannot be read; that yields the partial-failure
    // message while the other two still import.
    world.pickAnswer = {QUrl::fromLocalFile(QString::fromStdString(one.string())),
                        QUrl(QStringLiteral("https://example.invalid/three.wav")),
                        QUrl::fromLocalFile(QString::fromStdString(two.string()))};
    awaitTask(presenter.chooseImportTask("manual"));
    // Five seeded items plus the two readable files gives seven.
    ASSERT_TRUE(spinUntil([&] { return world.library->itemCount() == 7; }));
    EXPECT_EQ(world.picks, 1);
    EXPECT_EQ(world.messages.text(), u("部分文件无法读取，请选择已下载到设备的文件。"));
    EXPECT_EQ(world.library->itemAt(0).title, "two");
    EXPECT_EQ(world.library->itemAt(1).title, "one");

    // The scan page gets the selected group as its target, none otherwise; "manual" picks.
    world.pickAnswer.clear();
    world.scanAnswer = std::nullopt;
    awaitTask(presenter.chooseImportTask("scan"));
    presenter.chooseGroup("g1");
    // From here each scan press returns "manual", which opens the picker, so picks reach three in
    // total.
    world.scanAnswer = u("manual");
    awaitTask(presenter.chooseImportTask("scan"));
    presenter.chooseGroup("ungrouped");
    awaitTask(presenter.chooseImportTask("scan"));
    EXPECT_EQ(world.scanOpens, (std::vector<std::optional<std::string>>{
                                   std::nullopt, std::string("g1"), std::nullopt}));
    EXPECT_EQ(world.picks, 3) << "each \"manual\" answer opened the picker";
}

TEST_F(LibraryPresenterTest, AHiddenPreviewStops) {
    previewing("a");
    // Moving it within what is shown keeps it.
    presenter.chooseGroup("g1");
    ASSERT_TRUE(spinUntil([&] { return presenter.groupFilter() == "g1"; }));
    // Moving another item, c, leaves a shown, so its preview continues.
    awaitTask(presenter.moveToTask({"c"}, "g2"));
    EXPECT_EQ(presenter.previewKey(), u("a"));
    // Filtering it away stops it.
    filter("g1", "video");
    EXPECT_TRUE(presenter.previewKey().isEmpty());
    // Moving it out of the shown group stops it.
    filter("g1");
    previewing("a");
    // An empty group id moves a out of every group, so it leaves the g1 list.
    awaitTask(presenter.moveToTask({"a"}, QString()));
    EXPECT_TRUE(presenter.previewKey().isEmpty());
}

TEST_F(LibraryPresenterTest, RemovingThePreviewedItemStopsThePreviewFirst) {
    previewing("b");
    QString title;
    QString text;
    QObject::connect(&presenter, &LibraryPresenter::removeRequested,
                     [&](const QString&, const QString& t, const QString& m) {
                         title = t;
                         text = m;
                     });
    presenter.chooseItemMenu("b", "remove");
    EXPECT_EQ(title, u("移出资源库？"));
    EXPECT_EQ(text, u("移除“Beta”及应用内的播放副本。你最初选择的源文件保持不变。"));
    bool stoppedFirst = false;
    // Counts earlier stops so the handler can tell a stop issued by this removal.
    const int stopsBefore = world.port->count("stop");
    QObject::connect(
        world.library.get(), &data::LibraryController::itemRemoved, [&](const QString&, int) {
            // Evaluated when the removal is signalled: the preview must already be cleared and a
            // new stop sent by then.
            stoppedFirst = !world.preview->key() && world.port->count("stop") > stopsBefore;
        });
    awaitTask(presenter.confirmRemoveTask("b"));
    EXPECT_EQ(world.item("b"), nullptr);
    EXPECT_TRUE(stoppedFirst);
}

TEST_F(LibraryPresenterTest, DirectActionsShowTheirFailure) {
    // A store that refuses every write: convert and up/down fail with a text, not a crash.
    const auto refused = quorel::test::runCommand(
        {"sqlite3", world.repository->databaseFile().string(),
         "CREATE TRIGGER no_update BEFORE UPDATE ON library BEGIN SELECT RAISE(FAIL, 'refused'); "
         "END; CREATE TRIGGER no_insert BEFORE INSERT ON library BEGIN SELECT RAISE(FAIL, "
         "'refused'); END;"});
    ASSERT_EQ(refused.exitCode, 0) << refused.output;
    std::vector<QString> shownMessages;
    // Each message is recorded and dismissed at once, so the next failure can show its own text.
    QObject::connect(&world.messages, &app::TransientMessages::currentChanged, [&] {
        if (world.messages.showing()) {
            shownMessages.push_back(world.messages.text());
            world.messages.dismiss();
        }
    });
    // Converting d needs an update, which the trigger refuses.
    presenter.runStatusAction("d", "convert");
    ASSERT_TRUE(spinUntil([&] { return shownMessages.size() == 1; }));
    // Moving a up also writes to library and is refused.
    presenter.chooseItemMenu("a", "up");
    ASSERT_TRUE(spinUntil([&] { return shownMessages.size() == 2; }));
    for (const auto& message : shownMessages) {
        EXPECT_TRUE(message.contains(u("refused"))) << message.toStdString();
    }
    // The refused conversion leaves d's status as it was.
    EXPECT_EQ(world.item("d")->status, LibraryStatus::needsConversion);
}

} // namespace
} // namespace quorel::features::library::test
