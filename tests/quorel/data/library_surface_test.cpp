// The library's surface for screens: library order over the oldest-first store, the id -> index
// map through every edit, the typed change signals, positions within a group and the groups
// model.

#include <filesystem>

#include <QCoro/QCoroTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include "data/library_controller.h"
#include "data/library_errors.h"
#include "data/library_groups_model.h"
#include "data/library_repository.h"
#include "library_test_support.h"
#include "test_support.h"

namespace quorel::data {
namespace {

namespace fs = std::filesystem;
using test::awaitTask;

// Every file reads as a WAV; a conversion runs until it is cancelled.
class FixedBackend : public MediaBackend {
public:
    // Every inspection returns the same fixed metadata whatever the path, so imports never depend
    // on real decoding.
    QCoro::Task<AudioMetadata> inspect(std::string, bool) override {
        co_return AudioMetadata{"wav", 44100, 2, 16, 1000, true};
    }
    // Never finishes on its own. It polls the token every 10 ms through a coroutine timer and ends
    // only by throwing ConversionCancelled once the token is cancelled. Until then, a converting
    // item stays in that state.
    QCoro::Task<> convert(std::string, std::string, std::shared_ptr<ConversionToken> token,
                          std::function<void(double)>) override {
        while (!token->cancelled) {
            // A fresh single-shot wait per pass; the timer lives only for that iteration.
            QTimer timer;
            timer.start(10);
            co_await timer;
        }
        throw ConversionCancelled();
    }
};

// Builds a repository, optionally seeds rows, then starts a controller whose signals are written
// to log as text lines. The tests assert on that log and on the order the controller exposes.
class LibrarySurfaceTest : public ::testing::Test {
public: // the case tables reach the fixture through a reference
    // Each test gets a fresh repository. The controller is created later in start(), so tests can
    // seed rows first.
    void SetUp() override { repository = awaitTask(LibraryRepository::open(dir.path())); }
    void TearDown() override {
        // close() is asynchronous, so it is awaited here, before the controller and then the
        // repository are destroyed as members.
        if (controller) {
            awaitTask(controller->close());
        }
    }

    // Seeded oldest first: "a" is the oldest.
    void seed(const std::vector<std::string>& ids, std::optional<std::string> groupId = {}) {
        for (const auto& id : ids) {
            LibraryItem value;
            value.id = id;
            value.title = id;
            value.originalPath = (repository->originals() / (id + ".wav")).string();
            // A 16-byte file is written so every seeded item's original exists on disk.
            test::writeBytes(value.originalPath, std::vector<unsigned char>(16, 7));
            value.originalName = id + ".wav";
            value.status = LibraryStatus::needsConversion;
            // The counter rises across all seed calls, so the last time field strictly increases:
            // "a" gets 0, "b" gets 1, and so on. Later ids are therefore newer.
            value.importedAt = {2024, 1, 1, 0, 0, 0, seeded++};
            value.groupId = groupId;
            // seeded has already been incremented above, so grouped members get orders 1, 2, … in
            // seed order.
            value.groupOrder = groupId ? seeded : 0;
            value.sourceKeys = {"[\"/src/" + id + "\",16,1]"};
            repository->save(value);
        }
    }
    void start() {
        // The controller is handed the fixture's backend and repository, both of which are
        // declared before it and destroyed after it.
        controller = std::make_unique<LibraryController>(backend, *repository);
        awaitTask(controller->initialize());
        // Signals are connected only after initialize(), so the log records edits and nothing from
        // loading.
        const auto record = [this](const char* name) {
            // Each indexed signal is logged as "name id index", e.g. "removed c 2".
            return [this, name](const QString& id, int index) {
                log.push_back(std::string(name) + " " + id.toStdString() + " " +
                              std::to_string(index));
            };
        };
        QObject::connect(controller.get(), &LibraryController::itemInserted, record("inserted"));
        QObject::connect(controller.get(), &LibraryController::itemReplaced, record("replaced"));
        QObject::connect(controller.get(), &LibraryController::itemRemoved, record("removed"));
        QObject::connect(controller.get(), &LibraryController::itemsRegrouped,
                         [this](const QStringList& ids) {
                             log.push_back("regrouped " + ids.join(',').toStdString());
                         });
        const auto plain = [this](const char* name) {
            return [this, name] { log.push_back(name); };
        };
        QObject::connect(controller.get(), &LibraryController::groupsChanged, plain("groups"));
        QObject::connect(controller.get(), &LibraryController::sourceKeysChanged, plain("keys"));
        QObject::connect(controller.get(), &LibraryController::itemCountChanged, plain("count"));
        QObject::connect(controller.get(), &LibraryController::noticeChanged, plain("notice"));
    }
    // Library order through the non-copying access, checked against the copy and the index map.
    std::vector<std::string> order() {
        // Walks the index-based access and checks, for each position, that indexOf and itemById
        // agree with it. The view and the copy must then list the same ids in the same order.
        std::vector<std::string> ids;
        for (int i = 0; i < controller->itemCount(); ++i) {
            ids.push_back(controller->itemAt(i).id);
            EXPECT_EQ(controller->indexOf(ids.back()), i);
            EXPECT_EQ(controller->itemById(ids.back()), &controller->itemAt(i));
        }
        std::vector<std::string> viewed;
        for (const auto& item : controller->itemsView()) {
            viewed.push_back(item.id);
        }
        std::vector<std::string> copied;
        for (const auto& item : controller->items()) {
            copied.push_back(item.id);
        }
        EXPECT_EQ(viewed, ids);
        EXPECT_EQ(copied, ids);
        return ids;
    }
    // True if the line appears anywhere in the log, regardless of position.
    bool logged(const std::string& line) const {
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    test::TempDir dir;
    FixedBackend backend;
    std::unique_ptr<LibraryRepository> repository;
    std::unique_ptr<LibraryController> controller;
    std::vector<std::string> log;
    // Shared by seed() and start's callers so import times keep rising across separate seed calls.
    int seeded = 0;
};

TEST_F(LibrarySurfaceTest, LibraryOrderAndIndexesFollowImportsAndRemovals) {
    // Seeded oldest first, "a" to "d".
    seed({"a", "b", "c", "d"});
    start();
    // The controller lists newest first, the reverse of seeding.
    EXPECT_EQ(order(), (std::vector<std::string>{"d", "c", "b", "a"}));
    EXPECT_EQ(controller->indexOf("nobody"), -1);
    EXPECT_EQ(controller->itemById("nobody"), nullptr);

    const fs::path picked = dir.path() / "new song.wav";
    test::writeBytes(picked.string(), std::vector<unsigned char>(64, 3));
    awaitTask(controller->importFiles({{"new song.wav", picked.string()}}));
    const auto afterImport = order();
    ASSERT_EQ(afterImport.size(), 5u);
    // The imported item's id is generated, so it is read back from position 0.
    const std::string fresh = afterImport[0];
    EXPECT_EQ(controller->itemAt(0).title, "new song");
    // The import first appears at index 0, then its inspection replaces it at that same index.
    EXPECT_TRUE(logged("inserted " + fresh + " 0"));
    EXPECT_TRUE(logged("replaced " + fresh + " 0")) << "its inspection replaces it in place";
    EXPECT_TRUE(logged("count"));
    EXPECT_TRUE(logged("keys"));
    EXPECT_TRUE(logged("notice"));

    log.clear();
    awaitTask(controller->remove("c"));
    EXPECT_EQ(order(), (std::vector<std::string>{fresh, "d", "b", "a"}));
    // c sat at index 2 (fresh, d, c, …). Removing it emits the removal, then the count, then the
    // source keys, and no notice.
    EXPECT_EQ(log, (std::vector<std::string>{"removed c 2", "count", "keys"}));
    awaitTask(controller->remove("a"));
    awaitTask(controller->remove(fresh));
    EXPECT_EQ(order(), (std::vector<std::string>{"d", "b"}));
}

TEST_F(LibrarySurfaceTest, EachEditSaysWhatChanged) {
    seed({"a", "b"});
    start();
    struct Case {
        const char* what;
        std::function<void(LibrarySurfaceTest&)> edit;
        std::vector<std::string> expected;
    };
    // The cases run in order on one shared controller, each depending on the previous ones. Once a
    // has moved down it is last, so moving it again emits nothing. In library order b is index 0
    // and a is index 1, hence "replaced a 1". Deleting the group reports its members in group
    // order b,a before the group change.
    const std::vector<Case> cases = {
        {"create a group", [](auto& t) { t.controller->createGroup("组一"); }, {"groups"}},
        {"rename it",
         [](auto& t) { t.controller->renameGroup(t.controller->groupList()[0].id, "组二"); },
         {"groups"}},
        {"move both into it",
         [](auto& t) {
             // Both items go into the single group created by the first case.
             t.controller->moveItemsToGroup({"a", "b"}, t.controller->groupList()[0].id);
         },
         {"regrouped a,b"}},
        {"move one down",
         [](auto& t) { t.controller->moveItemInGroup("a", 1); },
         {"regrouped b,a"}},
        {"move the last further down: nothing",
         [](auto& t) { t.controller->moveItemInGroup("a", 1); },
         {}},
        {"convert the older one",
         [](auto& t) { t.controller->requestConversion("a"); },
         {"replaced a 1"}},
        {"queue the newer one behind it",
         [](auto& t) { t.controller->requestConversion("b"); },
         {"replaced b 0"}},
        {"cancel it while waiting",
         [](auto& t) { t.controller->cancelConversion("b"); },
         {"replaced b 0"}},
        {"delete the group",
         [](auto& t) { t.controller->deleteGroup(t.controller->groupList()[0].id); },
         {"regrouped b,a", "groups"}},
    };
    for (const auto& c : cases) {
        // Cleared per case so each comparison sees only that edit's signals.
        log.clear();
        c.edit(*this);
        // The queued conversion may already run; only its first signals belong to the edit.
        std::vector<std::string> seen(log.begin(),
                                      log.begin() + std::min(log.size(), c.expected.size()));
        EXPECT_EQ(seen, c.expected) << c.what;
    }
    // None of the group edits or conversions changed library order.
    EXPECT_EQ(order(), (std::vector<std::string>{"b", "a"}));
}

TEST_F(LibrarySurfaceTest, PositionsWithinAGroupFollowRegrouping) {
    seed({"x"});
    start();
    const std::string group = controller->createGroup("组").id;
    controller->moveItemsToGroup({"x"}, group);
    // A GroupPosition here is {index, count}: the lone member x is 0 of 1, so it is both first and
    // last.
    EXPECT_EQ(controller->positionInGroup("x"), (GroupPosition{0, 1}));
    EXPECT_TRUE(controller->positionInGroup("x").first());
    EXPECT_TRUE(controller->positionInGroup("x").last());

    // A scanned import into the group appends members.
    const fs::path folder = dir.path() / "scan";
    fs::create_directories(folder);
    std::vector<MediaScanEntry> entries;
    for (const char* name : {"one.wav", "two.wav"}) {
        // Each file is filled with the first letter of its name, so the two scanned files differ
        // in content.
        test::writeBytes((folder / name).string(),
                         std::vector<unsigned char>(32, static_cast<unsigned char>(name[0])));
        entries.push_back(awaitTask(MediaScanEntry::fromFile((folder / name).string())));
    }
    // Copies each entry's locator straight to the target; cancel() does nothing because the copy
    // completes immediately.
    class CopySource : public MediaScanSource {
    public:
        void cancel() noexcept override {}
        QCoro::Task<> copyTo(MediaScanEntry entry, std::string target) override {
            fs::copy_file(entry.locator, target);
            co_return;
        }
    };
    const auto result =
        awaitTask(controller->importScanned(entries, std::make_shared<CopySource>(), group));
    // Both entries are imported and appended after x in entry order.
    ASSERT_EQ(result.imported, 2);
    const auto& members = controller->groupMemberIds(group);
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0], "x");
    EXPECT_EQ(controller->itemById(members[1])->title, "one");
    EXPECT_EQ(controller->itemById(members[2])->title, "two");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(controller->positionInGroup(members[static_cast<size_t>(i)]),
                  (GroupPosition{i, 3}));
    }

    const std::string last = members[2];
    // Moving the last member by -2 takes it from index 2 to 0, which pushes x from 0 to 1.
    controller->moveItemInGroup(last, -2);
    EXPECT_EQ(controller->positionInGroup(last), (GroupPosition{0, 3}));
    EXPECT_EQ(controller->positionInGroup("x"), (GroupPosition{1, 3}));
    awaitTask(controller->remove("x"));
    // Removing x closes the gap: the count drops to 2 and the moved member stays at 0.
    EXPECT_EQ(controller->positionInGroup(last), (GroupPosition{0, 2}));
    EXPECT_EQ(controller->groupMemberIds(group).size(), 2u);
    controller->deleteGroup(group);
    // After deletion, former members report a default GroupPosition and the group lists no
    // members.
    EXPECT_EQ(controller->positionInGroup(last), GroupPosition{});
    EXPECT_TRUE(controller->groupMemberIds(group).empty());
}

TEST_F(LibrarySurfaceTest, GroupsModelAppliesChangesWithoutResetting) {
    start();
    LibraryGroupsModel model;
    // Two fixed rows come before any group rows and stay at rows 0 and 1.
    model.setLeading({QVariantMap{{"value", "all"}, {"name", "全部资源"}},
                      QVariantMap{{"value", "ungrouped"}, {"name", "未分组"}}});
    model.setLibrary(controller.get());
    int resets = 0;
    int inserted = 0;
    int removed = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
    // With no groups yet, only the two leading rows exist.
    EXPECT_EQ(model.rowCount(), 2);

    const std::string first = controller->createGroup("甲").id;
    const std::string second = controller->createGroup("乙").id;
    // Each created group adds one row through rowsInserted, appended after the leading rows in
    // creation order.
    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_EQ(inserted, 2);
    EXPECT_EQ(model.valueAt(0), "all");
    EXPECT_EQ(model.nameAt(1), "未分组");
    EXPECT_EQ(model.valueAt(2).toStdString(), first);
    EXPECT_EQ(model.nameAt(3), "乙");
    EXPECT_EQ(model.rowOf(QString::fromStdString(second)), 3);
    EXPECT_EQ(model.rowOf("ungrouped"), 1);
    // A value that matches no row yields -1.
    EXPECT_EQ(model.rowOf("gone"), -1);

    controller->renameGroup(first, "丙");
    // A rename updates the row's name in place.
    EXPECT_EQ(model.nameAt(2), "丙");
    controller->deleteGroup(first);
    // Deletion removes one row, and the later group shifts up from row 3 to row 2.
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(model.valueAt(2).toStdString(), second);
    // No step reset the model; every change arrived as row edits.
    EXPECT_EQ(resets, 0);
}

} // namespace
} // namespace quorel::data
