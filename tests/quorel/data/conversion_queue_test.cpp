// The conversion queue over the real engine and plug-in: order, repeats, cancellation at every
// step, refused output, a store that fails mid-queue, and the start-up sweep.

#include "data/leftover_sweep.h"
#include "data/library_errors.h"
#include "media_library_support.h"

namespace quorel::data::test {
namespace {

// The exact error text an item carries after a cancellation, whether it was still waiting or
// already converting; the tests compare it byte for byte.
constexpr const char* kCancelled = "已取消转换，原文件已保留。";
// The exact error text a failed item carries when its finished output is refused; SpoilingBackend
// below provokes it.
constexpr const char* kBadOutput = "转换输出未通过 FLAC / 48 kHz / 16-bit / 双声道校验。";

// What the listeners saw: the order items started converting, whether two ever ran at once,
// and the progress values.
struct QueueWatch {
    // Ids in the order they were seen converting; an id is appended only when it differs from the
    // last entry, so the many changed signals during one job record it once.
    std::vector<std::string> started;
    // Sticky: once any single changed signal saw two or more items converting together, it stays
    // true.
    bool overlapped = false;
    // conversionProgress() sampled at every changed signal, in signal order.
    std::vector<double> progress;

    // Call before the requests to be watched; the lambda captures this and the controller by
    // reference, so both must outlive the connection.
    void attach(LibraryController& controller) {
        QObject::connect(&controller, &LibraryController::changed, [this, &controller] {
            // Counted afresh at each signal, from the controller's current item list.
            int converting = 0;
            for (const auto& item : controller.items()) {
                if (item.status == LibraryStatus::converting) {
                    ++converting;
                    if (started.empty() || started.back() != item.id) {
                        started.push_back(item.id);
                    }
                }
            }
            overlapped = overlapped || converting > 1;
            progress.push_back(controller.conversionProgress());
        });
    }
};

// Four items, one already ready: repeated requests, the ready item and an unknown id must add
// nothing, and the other three must convert in request order, one at a time.
TEST(ConversionQueue, RunsOneAtATimeInRequestOrderAndIgnoresRepeats) {
    MediaLibrary library;
    const std::string a = library.addItem("flac44k.flac");
    const std::string b = library.addItem("mono22k.wav");
    const std::string c = library.addItem("tone.m4a");
    const std::string ready = library.addItem("canonical.flac");
    library.start();
    // Inspecting the canonical FLAC first makes it ready, so the later request for it exercises
    // the already-ready path.
    awaitTask(library.controller->inspectItem(ready));
    ASSERT_EQ(library.item(ready).status, LibraryStatus::ready);

    QueueWatch watch;
    watch.attach(*library.controller);
    library.controller->requestConversion(a);
    library.controller->requestConversion(b);
    library.controller->requestConversion(a); // already queued or running: nothing
    library.controller->requestConversion(c);
    library.controller->requestConversion(b);
    library.controller->requestConversion(ready); // ready with its copy: nothing
    // An unknown id must be ignored without throwing or touching any item.
    library.controller->requestConversion("no-such-item");
    // Checked at once: a request marks a waiting item queued before any conversion work runs.
    EXPECT_EQ(library.item(b).status, LibraryStatus::queued);
    EXPECT_EQ(library.item(ready).status, LibraryStatus::ready);
    ASSERT_TRUE(library.waitForQueue());

    // Exactly three entries: the repeats of a and b caused no second runs.
    EXPECT_EQ(watch.started, (std::vector<std::string>{a, b, c}));
    EXPECT_FALSE(watch.overlapped);
    for (const auto& id : {a, b, c}) {
        const LibraryItem item = library.item(id);
        EXPECT_EQ(item.status, LibraryStatus::ready) << item.error.value_or("");
        ASSERT_TRUE(item.playablePath);
        EXPECT_EQ(fs::path(*item.playablePath).parent_path(), library.repository->playable());
        // rfind from position 0 can only match at the start, so this checks that the copy's file
        // name begins with the item id and a dash.
        EXPECT_EQ(fs::path(*item.playablePath).filename().string().rfind(id + "-", 0), 0u);
        EXPECT_TRUE(isCanonicalCopy(*item.playablePath));
        ASSERT_TRUE(item.metadata);
        EXPECT_TRUE(item.metadata->isCanonical() && item.metadata->verified);
        // What the store holds is what memory shows.
        for (const auto& stored : library.repository->loadItems()) {
            if (stored.id == id) {
                EXPECT_EQ(stored, item);
            }
        }
    }
    // The final notice names the last item converted, c, by its title, the stem of tone.m4a.
    EXPECT_EQ(library.controller->notice().toStdString(), "“tone”转换完成，原文件已保留。");
    // Progress returns to 0 when the queue is empty; the recorded values must reach exactly 1.0,
    // end at 0.0 and never leave the range 0 to 1.
    EXPECT_EQ(library.controller->conversionProgress(), 0.0);
    ASSERT_FALSE(watch.progress.empty());
    EXPECT_EQ(watch.progress.back(), 0.0);
    EXPECT_NE(std::find(watch.progress.begin(), watch.progress.end(), 1.0), watch.progress.end());
    for (double p : watch.progress) {
        EXPECT_TRUE(p >= 0.0 && p <= 1.0) << p;
    }
    // Nothing remains in temp, and playable holds exactly the three new copies, since the ready
    // item gained no copy.
    EXPECT_TRUE(filesIn(library.repository->temporary()).empty());
    EXPECT_EQ(filesIn(library.repository->playable()).size(), 3u);
}

// Cancelling a waiting item, an engine job and a plug-in extraction: each item goes back to
// needsConversion with the text and leaves no file in temp or playable.
TEST(ConversionQueue, CancelWhileWaitingDuringTheEngineJobAndDuringExtraction) {
    MediaLibrary library;
    const std::string engineJob = library.addItem("long.wav");
    const std::string waiting = library.addItem("flac44k.flac");
    const std::string extraction = library.addItem("long.m4a");
    library.start();
    auto& controller = *library.controller;
    const fs::path temp = library.repository->temporary();
    // True when any file in temp ends with the given suffix; the suffix tells which step of a
    // conversion is under way.
    auto tempHas = [&](const std::string& tail) {
        for (const auto& name : filesIn(temp)) {
            if (name.size() >= tail.size() && name.substr(name.size() - tail.size()) == tail) {
                return true;
            }
        }
        return false;
    };

    controller.requestConversion(engineJob);
    controller.requestConversion(waiting);
    // The waiting item never started, so its status and text change synchronously, before any
    // event loop turn.
    controller.cancelConversion(waiting);
    EXPECT_EQ(library.item(waiting).status, LibraryStatus::needsConversion);
    EXPECT_EQ(library.item(waiting).error, kCancelled);

    // A .flac in temp means the engine job for the long WAV is writing its output, so the cancel
    // below lands mid-job.
    ASSERT_TRUE(quorel::test::spinUntil([&] { return tempHas(".flac"); }, 20000));
    controller.cancelConversion(engineJob);
    ASSERT_TRUE(library.waitForQueue());
    EXPECT_EQ(library.item(engineJob).status, LibraryStatus::needsConversion);
    EXPECT_EQ(library.item(engineJob).error, kCancelled);
    EXPECT_FALSE(library.item(engineJob).playablePath);
    // The partial engine output was removed along with the job.
    EXPECT_TRUE(filesIn(temp).empty());

    controller.requestConversion(extraction);
    // A .source.wav in temp marks the plug-in extraction step of the M4A, before its engine job.
    ASSERT_TRUE(quorel::test::spinUntil([&] { return tempHas(".source.wav"); }, 20000));
    controller.cancelConversion(extraction);
    ASSERT_TRUE(library.waitForQueue());
    EXPECT_EQ(library.item(extraction).status, LibraryStatus::needsConversion);
    EXPECT_EQ(library.item(extraction).error, kCancelled);
    EXPECT_TRUE(filesIn(temp).empty());
    EXPECT_TRUE(filesIn(library.repository->playable()).empty());

    // A cancelled item can be asked for again and then converts.
    controller.requestConversion(waiting);
    ASSERT_TRUE(library.waitForQueue());
    EXPECT_EQ(library.item(waiting).status, LibraryStatus::ready);
    // The queue restarts from a cancelled item and progress is back at 0 when it drains.
    EXPECT_EQ(controller.conversionProgress(), 0.0);
}

// Converts with the engine, then spoils the output into a 44.1 kHz FLAC.
class SpoilingBackend : public MediaBackend {
public:
    explicit SpoilingBackend(MediaBackend& real) : real_(real) {}
    // Passes straight through, so the controller's check of the output sees the real properties of
    // the spoiled file.
    QCoro::Task<AudioMetadata> inspect(std::string path, bool verify) override {
        QCoro::Task<AudioMetadata> inspecting = real_.inspect(path, verify);
        co_return co_await inspecting;
    }
    QCoro::Task<> convert(std::string source, std::string target,
                          std::shared_ptr<ConversionToken> token,
                          std::function<void(double)> onProgress) override {
        // The real conversion with the same token and progress callback, so cancellation and
        // progress behave as usual before the spoiling step.
        QCoro::Task<> converting = real_.convert(source, target, token, onProgress);
        co_await converting;
        const std::string spoiled = target + ".44k.flac";
        // sox resamples the finished output to 44100 Hz into a sibling file, which then replaces
        // the target under the same name.
        quorel::test::runCommand({"sox", target, "-r", "44100", spoiled});
        fs::rename(spoiled, target);
    }

private:
    MediaBackend& real_;
};

TEST(ConversionQueue, AWrongOutputIsRefusedAndLeavesNothing) {
    MediaLibrary library;
    const std::string id = library.addItem("mono22k.wav");
    SpoilingBackend spoiling(library.backend);
    // A controller of its own over the spoiling backend, instead of library.start(), which would
    // use the real one.
    LibraryController controller(spoiling, *library.repository);
    awaitTask(controller.initialize());
    controller.requestConversion(id);
    // Waits for the single item to leave queued and converting, whatever final status it reaches.
    ASSERT_TRUE(quorel::test::spinUntil(
        [&] {
            return controller.items().front().status != LibraryStatus::queued &&
                   controller.items().front().status != LibraryStatus::converting;
        },
        30000));
    const LibraryItem item = controller.items().front();
    EXPECT_EQ(item.status, LibraryStatus::failed);
    EXPECT_EQ(item.error, kBadOutput);
    // The refused output is neither recorded nor left in temp or playable.
    EXPECT_FALSE(item.playablePath);
    EXPECT_TRUE(filesIn(library.repository->temporary()).empty());
    EXPECT_TRUE(filesIn(library.repository->playable()).empty());
    awaitTask(controller.close());
}

TEST(ConversionQueue, AStoreFailureMidQueueStopsItCleanlyAndItRunsAgain) {
    MediaLibrary library;
    const std::string a = library.addItem("flac44k.flac");
    const std::string b = library.addItem("mono22k.wav");
    const std::string c = library.addItem("tone.mp3");
    library.start();
    auto& controller = *library.controller;
    {
        auto peer = library.peer();
        // The trigger aborts any row update that would record ready or failed, so the first
        // finished conversion cannot be stored while updates to other statuses, such as queued,
        // still go through.
        peer.exec("CREATE TRIGGER refuse_results BEFORE UPDATE ON library WHEN "
                  "json_extract(NEW.data, '$.status') IN ('ready', 'failed') "
                  "BEGIN SELECT RAISE(ABORT, 'disk refuses'); END");
    }
    controller.requestConversion(a);
    controller.requestConversion(b);
    controller.requestConversion(c);
    ASSERT_TRUE(quorel::test::spinUntil(
        [&] { return controller.notice().startsWith("转换队列已停止："); }, 30000));
    // Lets the stopped queue settle after the notice appears, so the checks below see its final
    // state.
    quorel::test::spinFor(200);
    // The notice carries SQLite's own abort message from the trigger.
    EXPECT_NE(controller.notice().toStdString().find("disk refuses"), std::string::npos)
        << controller.notice().toStdString();
    EXPECT_TRUE(filesIn(library.repository->temporary()).empty());
    EXPECT_TRUE(filesIn(library.repository->playable()).empty());
    // Progress is reset even though the queue stopped with items left.
    EXPECT_EQ(controller.conversionProgress(), 0.0);
    // The rest waits, queued, for the next request.
    EXPECT_EQ(library.item(b).status, LibraryStatus::queued);
    EXPECT_EQ(library.item(c).status, LibraryStatus::queued);

    library.peer().exec("DROP TRIGGER refuse_results");
    controller.requestConversion(a); // a has no token left, so it is taken again
    ASSERT_TRUE(library.waitForQueue());
    // All three finish once the store accepts results again, each with a canonical copy.
    for (const auto& id : {a, b, c}) {
        EXPECT_EQ(library.item(id).status, LibraryStatus::ready) << id;
        EXPECT_TRUE(isCanonicalCopy(library.item(id).playablePath.value_or("")));
    }
    EXPECT_EQ(filesIn(library.repository->playable()).size(), 3u);
}

TEST(Inspection, AnOriginalGoneMissingMakesTheItemUnavailableAndIsForgotten) {
    MediaLibrary library;
    const std::string id = library.addItem("flac44k.flac");
    library.start();
    // start() lists an item whose original exists among the available originals.
    ASSERT_TRUE(library.controller->availableOriginals().contains(id));
    fs::remove(library.item(id).originalPath);
    // Re-inspecting after the original is deleted is what notices it is gone.
    awaitTask(library.controller->inspectItem(id));
    const LibraryItem item = library.item(id);
    EXPECT_EQ(item.status, LibraryStatus::unavailable);
    EXPECT_TRUE(item.error && !item.error->empty());
    // The id is dropped from the available set, not only marked in the row.
    EXPECT_FALSE(library.controller->availableOriginals().contains(id));
    // What the store holds is what memory shows.
    EXPECT_EQ(library.repository->loadItems().front(), item);

    // After close it does nothing at all.
    awaitTask(library.controller->close());
    awaitTask(library.controller->inspectItem(id));
    EXPECT_EQ(library.item(id), item);
}

TEST(StartUpSweep, RemovesOurLeftoversOnlyAndOnlyInTheOwningInstance) {
    MediaLibrary library;
    const std::string kept = library.addItem("mono22k.wav");
    const fs::path temp = library.repository->temporary();
    const fs::path originals = library.repository->originals();
    const fs::path playable = library.repository->playable();
    // Two well-formed ids that no row uses, to build names in the sweep's own patterns.
    const std::string u1 = "0b6f2b8e-4b4f-4d8e-9a3e-0d6c1f9e2a11";
    const std::string u2 = "7d3c9a10-1111-4abc-8def-0123456789ab";
    auto touch = [](const fs::path& path) { quorel::test::writeBytes(path.string(), {1, 2, 3}); };
    struct Case {
        fs::path path;
        bool survives;
    };
    // Each case is a file and whether the sweep must leave it: temp keeps only names outside the
    // own patterns, originals keeps files named after a row's id, and playable keeps only files a
    // row names.
    const std::vector<Case> cases = {
        {temp / (u1 + ".import-part"), false},
        {temp / (u1 + "-" + u2 + ".flac"), false},
        {temp / (u1 + "-" + u2 + ".flac.source.wav"), false},
        {temp / "notes.txt", true},               // not one of our names
        {temp / (u1 + ".import-part.bak"), true}, // nor this
        {originals / (u1 + ".mp3"), false},       // no row has this id
        {originals / (kept + ".flac"), true},     // the item's id
        {playable / (u1 + "-" + u2 + ".flac"), false},
        {playable / (kept + "-" + u2 + ".flac"), false}, // its id, but no row names the file
    };
    for (const auto& c : cases) {
        touch(c.path);
    }
    // A directory with an own-looking name must survive, so the sweep removes only files.
    fs::create_directory(temp / (u1 + ".import-part.d"));
    library.start();
    EXPECT_TRUE(library.controller->ownsDataFolder());
    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(c.path), c.survives) << c.path;
    }
    EXPECT_TRUE(fs::exists(library.item(kept).originalPath));
    EXPECT_TRUE(fs::is_directory(temp / (u1 + ".import-part.d")));

    // A second instance on the same folder neither sweeps nor fails.
    touch(temp / (u1 + ".import-part"));
    // Shares the repository with the still-open first controller, so it must not own the folder.
    LibraryController second(library.backend, *library.repository);
    awaitTask(second.initialize());
    EXPECT_FALSE(second.ownsDataFolder());
    EXPECT_TRUE(fs::exists(temp / (u1 + ".import-part")));
    // A non-owner still loads the items.
    EXPECT_EQ(second.items().size(), 1u);
    awaitTask(second.close());

    // Once the owner has closed, the folder is free again.
    awaitTask(library.controller->close());
    // Resetting first lets start() build a new controller, which takes ownership and sweeps the
    // leftover the second instance left alone.
    library.controller.reset();
    library.start();
    EXPECT_TRUE(library.controller->ownsDataFolder());
    EXPECT_FALSE(fs::exists(temp / (u1 + ".import-part")));
}

// The sweep's own names are id.import-part, id-id.flac and id-id.flac.source.wav, with hex digits
// in either case; another extension, a non-hex character, a missing id or any further suffix is
// not ours.
TEST(StartUpSweep, OwnTemporaryNames) {
    const std::string u = "0b6f2b8e-4b4f-4d8e-9a3e-0d6c1f9e2a11";
    const struct {
        std::string name;
        bool ours;
    } cases[] = {
        {u + ".import-part", true},
        {u + "-" + u + ".flac", true},
        {u + "-" + u + ".flac.source.wav", true},
        {u + ".flac", false},
        {u + "-" + u + ".wav", false},
        {"A" + u.substr(1) + "-" + u + ".flac", true}, // capitals are hexadecimal too
        {"z" + u.substr(1) + ".import-part", false},
        {".import-part", false},
        {u + "-" + u + ".flac.source.wav.tmp", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isOwnTemporaryName(c.name), c.ours) << c.name;
    }
}

} // namespace
} // namespace quorel::data::test
