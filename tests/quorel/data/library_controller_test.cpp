/*
 * Runs LibraryController against a real LibraryRepository kept in a temporary folder, with a media
 * backend that fails the test if it is ever called. The fixture seeds records straight into the
 * repository before start() builds the controller and awaits initialize(), so start-up repairs see
 * them. Checks then read both the controller's memory (current) and the database (stored). peer()
 * opens a second connection on the same file, whose triggers make later writes fail. The change
 * counter shows which calls emit changed and which stay silent.
 */
#include <climits>
#include <filesystem>

#include <QCoro/QCoroTimer>
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "data/library_controller.h"
#include "data/library_errors.h"
#include "library_test_support.h"
#include "test_support.h"

namespace quorel::data {

// Hands tests the controller's token map and _track: a token under an item id makes that item
// count as busy converting, and a tracked task is work that close() must wait for.
struct LibraryControllerTestAccess {
    static std::shared_ptr<ConversionToken> addToken(LibraryController& controller,
                                                     const std::string& id) {
        auto token = std::make_shared<ConversionToken>();
        controller.conversionTokens_[id] = token;
        return token;
    }
    static QCoro::Task<> track(LibraryController& controller, QCoro::Task<> operation) {
        return controller._track(std::move(operation));
    }
};

namespace {

namespace fs = std::filesystem;
using test::awaitTask;

// User-facing texts that the controller stores as item errors or raises for group names; the tests
// compare them verbatim.
constexpr const char* kInterrupted = "上次处理已中断，可重新检测或转换。";
constexpr const char* kOriginalMissing = "原文件不可用，请重新导入。";
constexpr const char* kCopyMissing = "播放副本已丢失，请重新转换。";
constexpr const char* kCopyUnreadable = "播放文件不可读，请重新检测或转换。";
constexpr const char* kNameLength = "分组名称请输入 1–40 个字。";
constexpr const char* kNameTaken = "已经有同名分组，请换一个名称。";

// The library core never inspects or converts in these tests.
class UnusedBackend : public MediaBackend {
public:
    // ADD_FAILURE rather than FAIL, because FAIL expands to a plain return, which a coroutine may
    // not use.
    QCoro::Task<AudioMetadata> inspect(std::string, bool) override {
        ADD_FAILURE() << "inspect called";
        co_return AudioMetadata{};
    }
    QCoro::Task<> convert(std::string, std::string, std::shared_ptr<ConversionToken>,
                          std::function<void(double)>) override {
        ADD_FAILURE() << "convert called";
        co_return;
    }
};

class LibraryControllerTest : public ::testing::Test {
protected:
    // Each test gets a fresh repository in its own temporary folder, so no test sees another's
    // records or files.
    void SetUp() override { repository = awaitTask(LibraryRepository::open(dir.path())); }

    // The default of 16 bytes keeps an original non-empty; callers pass a size only when the size
    // itself is under test.
    std::string original(const std::string& id, size_t bytes = 16) {
        const auto path = repository->originals() / (id + ".wav");
        test::writeBytes(path.string(), std::vector<unsigned char>(bytes, 7));
        return path.string();
    }
    // A size of 0 makes an empty copy, which validateForPlayback rejects as unreadable.
    std::string copy(const std::string& id, size_t bytes = 16) {
        const auto path = repository->playable() / (id + "-copy.flac");
        test::writeBytes(path.string(), std::vector<unsigned char>(bytes, 9));
        return path.string();
    }
    // Writes the record through the repository alone, so the controller learns of it only when it
    // is started. The last importedAt field counts up, giving each seeded item a distinct import
    // time.
    LibraryItem seed(const std::string& id, LibraryStatus status = LibraryStatus::needsConversion,
                     std::optional<std::string> groupId = std::nullopt, int64_t groupOrder = 0) {
        LibraryItem value;
        value.id = id;
        value.title = id;
        value.originalPath = original(id);
        value.originalName = id + ".wav";
        value.status = status;
        value.importedAt = {2024, 1, 1, 0, 0, 0, static_cast<int>(seeded++)};
        value.groupId = std::move(groupId);
        value.groupOrder = groupOrder;
        repository->save(value);
        return value;
    }
    // The counter is connected only after initialize() has finished, so changes made by the
    // start-up repairs are not counted.
    void start() {
        controller = std::make_unique<LibraryController>(backend, *repository);
        awaitTask(controller->initialize());
        QObject::connect(controller.get(), &LibraryController::changed, [this] { ++changes; });
    }
    // A second connection on the same database file: triggers created through it also apply to the
    // controller's own writes.
    SQLite::Database peer() {
        return SQLite::Database(repository->databaseFile().string(), SQLite::OPEN_READWRITE);
    }
    // The result is a reference to stash, so each call overwrites the previous result. On an
    // unknown id the test fails and gets a default item instead.
    const LibraryItem& current(const std::string& id) {
        static LibraryItem none;
        for (const auto& value : controller->items()) {
            if (value.id == id) {
                stash = value;
                return stash;
            }
        }
        ADD_FAILURE() << "no item " << id;
        return none;
    }
    // Reads the record back from the database, so a change kept only in memory shows up as a
    // mismatch.
    LibraryItem stored(const std::string& id) {
        for (const auto& value : repository->loadItems()) {
            if (value.id == id) {
                return value;
            }
        }
        ADD_FAILURE() << "no stored item " << id;
        return {};
    }
    // Pairs of id and position, in the order itemsInGroup returns them.
    std::vector<std::pair<std::string, int64_t>> order(const std::string& groupId) {
        std::vector<std::pair<std::string, int64_t>> out;
        for (const auto& value : controller->itemsInGroup(groupId)) {
            out.emplace_back(value.id, value.groupOrder);
        }
        return out;
    }

    test::TempDir dir;
    UnusedBackend backend;
    std::unique_ptr<LibraryRepository> repository;
    std::unique_ptr<LibraryController> controller;
    int changes = 0;
    int seeded = 0;
    LibraryItem stash;
};

// Unfinished work (converting, queued, checking) becomes needsConversion with kInterrupted and
// loses its copy. A missing original outranks everything and gives unavailable with
// kOriginalMissing. A ready item whose copy vanished goes back to needsConversion with
// kCopyMissing. A ready item that never had a copy, and a failed item, stay as stored.
TEST_F(LibraryControllerTest, StartUpRepairsUnfinishedAndMissingFiles) {
    struct Case {
        const char* id;
        LibraryStatus storedStatus;
        bool originalPresent;
        bool copyPresent; // a playable path is set only when this is not nullopt
        std::optional<bool> hasCopy;
        LibraryStatus status;
        const char* error;
        bool keepsCopy;
    };
    const std::vector<Case> cases = {
        {"converting", LibraryStatus::converting, true, true, true, LibraryStatus::needsConversion,
         kInterrupted, false},
        {"converting-lost", LibraryStatus::converting, false, true, true,
         LibraryStatus::unavailable, kOriginalMissing, false},
        {"queued", LibraryStatus::queued, true, false, std::nullopt, LibraryStatus::needsConversion,
         kInterrupted, false},
        {"checking", LibraryStatus::checking, true, false, std::nullopt,
         LibraryStatus::needsConversion, kInterrupted, false},
        {"ready", LibraryStatus::ready, true, true, true, LibraryStatus::ready, nullptr, true},
        {"ready-copy-gone", LibraryStatus::ready, true, false, true, LibraryStatus::needsConversion,
         kCopyMissing, false},
        {"ready-original-gone", LibraryStatus::ready, false, true, true, LibraryStatus::unavailable,
         kOriginalMissing, false},
        {"ready-without-copy", LibraryStatus::ready, true, false, std::nullopt,
         LibraryStatus::ready, nullptr, false},
        {"failed", LibraryStatus::failed, true, false, std::nullopt, LibraryStatus::failed, nullptr,
         false},
    };
    for (const auto& c : cases) {
        LibraryItem value = seed(c.id, c.storedStatus);
        if (c.hasCopy) {
            value.playablePath = copy(c.id);
            if (!c.copyPresent) {
                fs::remove(*value.playablePath);
            }
        }
        if (!c.originalPresent) {
            fs::remove(value.originalPath);
        }
        repository->save(value);
    }
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Both memory and store are checked, so a repair must be saved, not just applied in
        // memory.
        for (const auto& value : {current(c.id), stored(c.id)}) {
            EXPECT_EQ(value.status, c.status);
            EXPECT_EQ(value.error, c.error ? std::optional<std::string>(c.error) : std::nullopt);
            EXPECT_EQ(value.playablePath.has_value(), c.keepsCopy);
        }
        EXPECT_EQ(controller->availableOriginals().contains(c.id), c.originalPresent);
    }
}

TEST_F(LibraryControllerTest, StartUpFailsOnAnUnreadableRecord) {
    seed("a");
    // Every record's JSON gets a numeric id; start-up must then throw FormatException rather than
    // skip the record.
    peer().exec("UPDATE library SET data = '{\"id\":1}'");
    controller = std::make_unique<LibraryController>(backend, *repository);
    EXPECT_THROW(awaitTask(controller->initialize()), FormatException);
}

// Names are trimmed, must be 1 to 40 units long, and may not match another group's name ignoring
// case. New groups take the next sort order: 0, then 1.
TEST_F(LibraryControllerTest, GroupNamesAreTrimmedBoundedAndUniqueIgnoringCase) {
    start();
    const auto morning = controller->createGroup("  Morning  ");
    EXPECT_EQ(morning.name, "Morning");
    EXPECT_EQ(morning.sortOrder, 0);
    EXPECT_EQ(repository->loadGroups(), std::vector<LibraryGroup>{morning});
    // Forty CJK characters fill 120 UTF-8 bytes yet are accepted, so length is not counted in
    // bytes.
    std::string forty;
    for (int i = 0; i < 40; ++i) {
        forty += "字";
    }
    const auto evening = controller->createGroup(forty);
    EXPECT_EQ(evening.sortOrder, 1);

    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    // Twenty-one characters that each need two UTF-16 units make 42 units, which is refused, so
    // the limit counts UTF-16 code units.
    std::string emoji21;
    for (int i = 0; i < 21; ++i) {
        emoji21 += "🎵";
    }
    for (const auto& c : {Case{"empty", "", kNameLength}, Case{"blanks", " \t ", kNameLength},
                          Case{"41 characters", std::string(41, 'a'), kNameLength},
                          Case{"42 code units", emoji21, kNameLength},
                          Case{"same name in capitals", "MORNING", kNameTaken},
                          Case{"same name with blanks", " morning", kNameTaken}}) {
        SCOPED_TRACE(c.name);
        try {
            controller->createGroup(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const FormatException& error) {
            EXPECT_EQ(friendlyText(error), c.error);
        }
    }
    EXPECT_EQ(controller->groups().size(), 2u);

    changes = 0;
    // A group may take its own name in other capitals. Taking another group's name throws, and an
    // unknown id is ignored without a change signal.
    controller->renameGroup(morning.id, "MORNING");
    EXPECT_EQ(controller->groupById(morning.id)->name, "MORNING");
    EXPECT_EQ(repository->loadGroups()[0].name, "MORNING");
    EXPECT_EQ(changes, 1);
    EXPECT_THROW(controller->renameGroup(evening.id, "morning"), FormatException);
    controller->renameGroup("no-such-group", "x");
    EXPECT_EQ(changes, 1);
}

// Group g holds a, b, c and d at 0..3, while u belongs to no group. The argument is a relative
// step, clamped to the group's ends.
TEST_F(LibraryControllerTest, MovesWithinAGroupRenumberAndClampWithoutOverflow) {
    for (const auto& [id, position] :
         std::vector<std::pair<std::string, int64_t>>{{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}}) {
        seed(id, LibraryStatus::needsConversion, "g", position);
    }
    seed("u");
    repository->saveGroup({"g", "组", 0});
    start();

    // c sits at 2, and 2 - 5 is clamped to 0; the group is then renumbered 0..3 and saved.
    controller->moveItemInGroup("c", -5);
    using Order = std::vector<std::pair<std::string, int64_t>>;
    EXPECT_EQ(order("g"), (Order{{"c", 0}, {"a", 1}, {"b", 2}, {"d", 3}}));
    EXPECT_EQ(stored("c").groupOrder, 0);
    EXPECT_EQ(stored("b").groupOrder, 2);

    changes = 0;
    // A move of an ungrouped item, a zero step, a step past an end the item already holds, and an
    // unknown id all change nothing and emit nothing.
    controller->moveItemInGroup("u", 1);
    controller->moveItemInGroup("a", 0);
    controller->moveItemInGroup("c", -1);
    controller->moveItemInGroup("missing", 1);
    EXPECT_EQ(changes, 0);

    // Starting from c, b, d, a would make 3 + INT64_MAX overflow; instead a is clamped to the last
    // place, giving c, b, d, a.
    controller->moveItemInGroup("a", INT64_MAX);
    EXPECT_EQ(order("g"), (Order{{"c", 0}, {"b", 1}, {"d", 2}, {"a", 3}}));
    // INT64_MIN is clamped the same way at the top: a, c, b, d. Then c moves one step down: a, b,
    // c, d.
    controller->moveItemInGroup("a", INT64_MIN);
    EXPECT_EQ(order("g"), (Order{{"a", 0}, {"c", 1}, {"b", 2}, {"d", 3}}));
    controller->moveItemInGroup("c", 1);
    EXPECT_EQ(order("g"), (Order{{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}}));
}

// m1 and m2 already sit in g at 1 and 4; a and b are ungrouped.
TEST_F(LibraryControllerTest, MovesIntoAndOutOfGroups) {
    seed("m1", LibraryStatus::ready, "g", 1);
    seed("m2", LibraryStatus::ready, "g", 4);
    seed("a");
    seed("b");
    repository->saveGroup({"g", "组", 0});
    start();

    // Duplicate and unknown ids are skipped, and m1 keeps its place. New members follow the
    // highest position, 4, in request order: a at 5, b at 6.
    controller->moveItemsToGroup({"a", "b", "a", "missing", "m1"}, std::string("g"));
    using Order = std::vector<std::pair<std::string, int64_t>>;
    EXPECT_EQ(order("g"), (Order{{"m1", 1}, {"m2", 4}, {"a", 5}, {"b", 6}}));
    EXPECT_EQ(stored("b").groupId, "g");
    EXPECT_EQ(stored("b").groupOrder, 6);

    // Ungrouping clears the group and resets the position to 0 in both memory and store.
    controller->moveItemsToGroup({"a", "b"}, std::nullopt);
    for (const auto& id : {"a", "b"}) {
        EXPECT_FALSE(current(id).groupId);
        EXPECT_EQ(current(id).groupOrder, 0);
        EXPECT_FALSE(stored(id).groupId);
    }
    EXPECT_EQ(controller->itemsInGroup(std::nullopt).size(), 2u);

    changes = 0;
    try {
        // A missing target group is refused before anything is written, so a stays ungrouped and
        // no change is emitted.
        controller->moveItemsToGroup({"a"}, std::string("gone"));
        ADD_FAILURE() << "moved into a missing group";
    } catch (const FormatException& error) {
        EXPECT_EQ(friendlyText(error), "分组已不存在，请重新选择。");
    }
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(current("a").groupId);
}

// Positions and sort orders already at INT64_MAX: the next value stays at INT64_MAX instead of
// wrapping to a negative number.
TEST_F(LibraryControllerTest, PositionsAndSortOrdersStayAtTheTopInsteadOfWrapping) {
    seed("last", LibraryStatus::ready, "g", INT64_MAX);
    seed("a");
    seed("b");
    repository->saveGroup({"g", "组", INT64_MAX});
    start();
    // Both new members get INT64_MAX, which was last's position, rather than INT64_MAX + 1 and +
    // 2.
    controller->moveItemsToGroup({"a", "b"}, std::string("g"));
    EXPECT_EQ(current("a").groupOrder, INT64_MAX);
    EXPECT_EQ(current("b").groupOrder, INT64_MAX);
    EXPECT_EQ(stored("b").groupOrder, INT64_MAX);
    const auto group = controller->createGroup("新");
    EXPECT_EQ(group.sortOrder, INT64_MAX);
    // Renumbering a group puts everything back into 0..n-1.
    controller->moveItemInGroup("last", -1);
    for (const auto& member : controller->itemsInGroup(std::string("g"))) {
        EXPECT_GE(member.groupOrder, 0);
        EXPECT_LT(member.groupOrder, 3);
    }
}

// A deleted group's members become ungrouped at position 0, keep their status and keep their
// files.
TEST_F(LibraryControllerTest, DeletingAGroupUngroupsItsMembersInOneTransaction) {
    seed("a", LibraryStatus::ready, "g", 0);
    seed("b", LibraryStatus::failed, "g", 1);
    seed("c", LibraryStatus::ready, "h", 0);
    repository->saveGroup({"g", "一", 0});
    repository->saveGroup({"h", "二", 1});
    start();

    // A refused group deletion stores nothing of the members either, and memory stays as stored.
    peer().exec("CREATE TRIGGER refuse BEFORE DELETE ON library_groups "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The trigger refuses the group's deletion, so the members' updates must be undone with it: b
    // is still in g at 1, in memory and on disk.
    EXPECT_THROW(controller->deleteGroup("g"), DatabaseException);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(controller->groups().size(), 2u);
    EXPECT_EQ(current("b").groupId, "g");
    EXPECT_EQ(stored("b").groupId, "g");
    EXPECT_EQ(stored("b").groupOrder, 1);
    peer().exec("DROP TRIGGER refuse");

    controller->deleteGroup("g");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(controller->groups(), (std::vector<LibraryGroup>{{"h", "二", 1}}));
    EXPECT_EQ(repository->loadGroups(), controller->groups());
    for (const auto& id : {"a", "b"}) {
        EXPECT_FALSE(current(id).groupId);
        EXPECT_EQ(current(id).groupOrder, 0);
        EXPECT_FALSE(stored(id).groupId);
        EXPECT_EQ(stored(id).groupOrder, 0);
    }
    EXPECT_EQ(current("b").status, LibraryStatus::failed);
    EXPECT_TRUE(fs::exists(current("a").originalPath));
    // Deleting a group that no longer exists is silent.
    controller->deleteGroup("g");
    EXPECT_EQ(changes, 1);
}

// The triggers refuse every item update, group insert and group update. Each refused write must
// throw DatabaseException and leave memory as stored, with no change signal.
TEST_F(LibraryControllerTest, FailedWritesLeaveMemoryAsStored) {
    LibraryItem ready = seed("r", LibraryStatus::ready);
    ready.playablePath = copy("r", 0);
    repository->save(ready);
    seed("a");
    repository->saveGroup({"g", "组", 0});
    start();
    auto db = peer();
    db.exec("CREATE TRIGGER refuseItems BEFORE UPDATE ON library "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    db.exec("CREATE TRIGGER refuseGroups BEFORE INSERT ON library_groups "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    db.exec("CREATE TRIGGER refuseRenames BEFORE UPDATE ON library_groups "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");

    // r has an empty copy, so validation tries to mark it unavailable; once that write is refused,
    // r stays ready with its copy path.
    EXPECT_THROW(awaitTask(controller->validateForPlayback("r")), DatabaseException);
    EXPECT_EQ(current("r").status, LibraryStatus::ready);
    EXPECT_TRUE(current("r").playablePath);

    EXPECT_THROW(controller->moveItemsToGroup({"a"}, std::string("g")), DatabaseException);
    EXPECT_FALSE(current("a").groupId);

    EXPECT_THROW(controller->createGroup("新"), DatabaseException);
    EXPECT_EQ(controller->groups().size(), 1u);

    EXPECT_THROW(controller->renameGroup("g", "改"), DatabaseException);
    EXPECT_EQ(controller->groups()[0].name, "组");
    EXPECT_EQ(changes, 0);
}

// Files are deleted only when they truly lie inside the data folder. The "linked" entry in
// originals is a symlink to a folder outside it.
TEST_F(LibraryControllerTest, RemovalDeletesOnlyInsideTheDataFolderAndNeverDuringConversion) {
    test::TempDir outside;
    const std::string outsideFile = outside.file("keep.wav");
    test::writeBytes(outsideFile, {1, 2, 3});
    fs::create_directories(outside.path() / "linked");
    test::writeBytes(outside.file("linked/keep.wav"), {1, 2, 3});
    fs::create_directory_symlink(outside.path() / "linked", repository->originals() / "linked");

    LibraryItem both = seed("both", LibraryStatus::ready);
    both.playablePath = copy("both");
    repository->save(both);
    // Original and copy share one path here, which is deleted once.
    LibraryItem canonical = seed("canonical", LibraryStatus::ready);
    canonical.playablePath = canonical.originalPath;
    repository->save(canonical);
    LibraryItem far = seed("far", LibraryStatus::ready);
    fs::remove(far.originalPath);
    far.originalPath = outsideFile;
    // This path starts with the data folder's text but steps back out through "..", so a purely
    // textual prefix check would accept it.
    far.playablePath = (dir.path() / fs::relative(outsideFile, dir.path())).string();
    repository->save(far);
    LibraryItem viaLink = seed("link");
    fs::remove(viaLink.originalPath);
    // This path lies inside originals by its text, yet resolves through the symlink to the outside
    // file.
    viaLink.originalPath = (repository->originals() / "linked" / "keep.wav").string();
    repository->save(viaLink);
    LibraryItem busy = seed("busy", LibraryStatus::converting);
    start();

    // While a conversion token exists for busy, remove does nothing: no signal, and the file and
    // the record remain.
    LibraryControllerTestAccess::addToken(*controller, "busy");
    changes = 0;
    awaitTask(controller->remove("busy"));
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(fs::exists(busy.originalPath));
    EXPECT_EQ(repository->loadItems().size(), 5u);

    awaitTask(controller->remove("both"));
    EXPECT_FALSE(fs::exists(both.originalPath));
    EXPECT_FALSE(fs::exists(*both.playablePath));
    awaitTask(controller->remove("canonical"));
    EXPECT_FALSE(fs::exists(canonical.originalPath));
    awaitTask(controller->remove("far"));
    awaitTask(controller->remove("link"));
    EXPECT_TRUE(fs::exists(outsideFile));
    EXPECT_TRUE(fs::exists(outside.path() / "linked" / "keep.wav"));
    awaitTask(controller->remove("missing"));

    // Four removals each emit one change; removing an unknown id is silent.
    EXPECT_EQ(changes, 4);
    ASSERT_EQ(controller->items().size(), 1u);
    EXPECT_EQ(controller->items()[0].id, "busy");
    EXPECT_EQ(repository->loadItems().size(), 1u);
    EXPECT_FALSE(controller->availableOriginals().contains("both"));
}

// Validation succeeds only for a ready item with a non-empty copy. Refusing an item that is not
// ready, or an unknown id, changes nothing.
TEST_F(LibraryControllerTest, ValidationTurnsAnEmptyCopyUnavailable) {
    LibraryItem empty = seed("empty", LibraryStatus::ready);
    empty.playablePath = copy("empty", 0);
    repository->save(empty);
    LibraryItem good = seed("good", LibraryStatus::ready);
    good.playablePath = copy("good", 100);
    repository->save(good);
    LibraryItem gone = seed("gone", LibraryStatus::ready);
    gone.playablePath = copy("gone", 100);
    repository->save(gone);
    seed("waiting", LibraryStatus::needsConversion);
    start();

    changes = 0;
    EXPECT_TRUE(awaitTask(controller->validateForPlayback("good")));
    EXPECT_FALSE(awaitTask(controller->validateForPlayback("waiting")));
    EXPECT_FALSE(awaitTask(controller->validateForPlayback("nothing")));
    EXPECT_EQ(changes, 0);

    // The empty copy makes the item unavailable with kCopyUnreadable and drops the copy path, but
    // its original still counts as available.
    EXPECT_FALSE(awaitTask(controller->validateForPlayback("empty")));
    for (const auto& value : {current("empty"), stored("empty")}) {
        EXPECT_EQ(value.status, LibraryStatus::unavailable);
        EXPECT_EQ(value.error, kCopyUnreadable);
        EXPECT_FALSE(value.playablePath);
    }
    EXPECT_TRUE(controller->availableOriginals().contains("empty"));
    EXPECT_EQ(changes, 1);

    // With copy and original both gone, the item turns unavailable and leaves availableOriginals.
    fs::remove(*gone.playablePath);
    fs::remove(gone.originalPath);
    EXPECT_FALSE(awaitTask(controller->validateForPlayback("gone")));
    EXPECT_EQ(current("gone").status, LibraryStatus::unavailable);
    EXPECT_FALSE(controller->availableOriginals().contains("gone"));
}

// close() cancels every token, which sets cancelled and runs onCancel, and leaves the controller
// disposed.
TEST_F(LibraryControllerTest, CloseCancelsWorkAndSilencesListeners) {
    seed("a");
    start();
    auto token = LibraryControllerTestAccess::addToken(*controller, "a");
    bool reached = false;
    token->onCancel = [&] { reached = true; };
    awaitTask(controller->close());
    EXPECT_TRUE(token->cancelled);
    EXPECT_TRUE(reached);
    EXPECT_TRUE(controller->isDisposed());

    // The store is still written, but nobody is told any more.
    changes = 0;
    // After close, writes still reach the store but emit nothing. A second close and a dispose are
    // both accepted.
    const auto group = controller->createGroup("晚");
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(repository->loadGroups(), std::vector<LibraryGroup>{group});
    awaitTask(controller->close());
    controller->dispose();
}

// close() waits for every tracked task, the failing one included: finished at 30 ms, failed at 60
// ms, and only then closed.
TEST_F(LibraryControllerTest, CloseWaitsForTrackedWorkEvenWhenItFails) {
    start();
    using namespace std::chrono_literals;
    std::vector<std::string> events;
    // The lambda captures events by reference; this is safe only because both tasks finish before
    // the test returns.
    auto slow = [&](std::chrono::milliseconds wait, bool fail) -> QCoro::Task<> {
        co_await QCoro::sleepFor(wait);
        events.push_back(fail ? "failed" : "finished");
        if (fail) {
            throw FormatException("坏了");
        }
    };
    auto first = LibraryControllerTestAccess::track(*controller, slow(30ms, false));
    auto second = LibraryControllerTestAccess::track(*controller, slow(60ms, true));
    awaitTask(controller->close());
    events.push_back("closed");
    EXPECT_EQ(events, (std::vector<std::string>{"finished", "failed", "closed"}));
    // The failure is not thrown out of close(); it stays in its own task and surfaces when that
    // task is awaited.
    EXPECT_THROW(awaitTask(std::move(second)), FormatException);
    awaitTask(std::move(first));
}

} // namespace
} // namespace quorel::data
