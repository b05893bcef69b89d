// The library page's section: a library of 50,000 items against 1,000, through the real
// LibraryController, LibraryPresenter and LibraryPage QML.

#include <QCoro/QCoroTimer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <optional>

#include "data/data_folder_lock.h"
#include "data/library_controller.h"
#include "data/library_errors.h"
#include "data/library_repository.h"
#include "features/library/library_inputs.h"
#include "features/library/library_presenter.h"
#include "library_test_support.h"
#include "ui_lists_support.h"
#include "ui_probes.h"
#include "ui_window.h"

namespace quorel::bench::ui {

namespace {

using data::AudioMetadata;
using data::LibraryItem;
using data::LibraryStatus;
using quorel::test::awaitTask;
namespace probes = quorel::test::ui;

// The large library size; the first-frame ratio divides its median by the small one's, and the
// cleared search must list exactly this many rows.
constexpr int kLarge = 50000;
constexpr int kSmall = 1000;

// Inspection is never asked for; a conversion hands its progress callback to the benchmark and
// runs until cancelled.
class TickBackend : public data::MediaBackend {
public:
    // Returns fixed metadata and ignores both arguments.
    QCoro::Task<AudioMetadata> inspect(std::string, bool) override {
        co_return AudioMetadata{"wav", 44100, 2, 16, 1000, true};
    }
    // Keeps the progress callback in tick so the benchmark can call it synchronously, one step at
    // a time, without the conversion ever reporting progress itself.
    QCoro::Task<> convert(std::string, std::string, std::shared_ptr<data::ConversionToken> token,
                          std::function<void(double)> progress) override {
        tick = progress;
        // Each pass waits on a 5 ms timer, so the coroutine yields to the event loop and notices
        // cancellation within about one timer period.
        while (!token->cancelled) {
            QTimer timer;
            timer.start(5);
            co_await timer;
        }
        // Cleared before throwing so a later test of tick sees no conversion running.
        tick = nullptr;
        // The task ends with data::ConversionCancelled rather than returning normally.
        throw data::ConversionCancelled();
    }
    // Empty until convert starts; the benchmark polls it to learn that the conversion began.
    std::function<void(double)> tick;
};

// Member order matters: folder is built before lock, which reads its path, and backend before
// controller, which is given it. The pointers are destroyed before backend, lock and folder, since
// members are destroyed in reverse order.
struct Library {
    QTemporaryDir folder;
    TickBackend backend;
    // The folder is this run's alone, as the program's is.
    data::DataFolderLock lock{folder.path().toStdString()};
    std::unique_ptr<data::LibraryRepository> repository;
    std::unique_ptr<data::LibraryController> controller;

    explicit Library(int count) {
        // fail prints and exits the process, so nothing below runs without the lock.
        if (!lock.held()) {
            fail("cannot lock the data folder " + folder.path().toStdString());
        }
        repository = awaitTask(data::LibraryRepository::open(folder.path().toStdString()));
        std::vector<LibraryItem> items;
        items.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            LibraryItem item;
            // Ids run from item-0 to item-(count-1), so each is unique.
            item.id = "item-" + std::to_string(i);
            item.title = "曲目 " + std::to_string(i);
            item.originalName = item.title + ".flac";
            // Only the path is set; no file is written under the originals folder here.
            item.originalPath = (repository->originals() / (item.id + ".flac")).string();
            // Every index divisible by 7 is video: 0, 7, 14 and so on, 7,143 of the 50,000 items.
            item.category = i % 7 == 0 ? "video" : "audio";
            // Every third item is ready and gets a playable path; item 1, for example, needs
            // conversion since 1 % 3 is 1.
            item.status = i % 3 == 0 ? LibraryStatus::ready : LibraryStatus::needsConversion;
            if (item.status == LibraryStatus::ready) {
                item.playablePath = item.originalPath;
            }
            // The last number cycles over 300 values from 60,000 to 359,000; item 5 gets 65,000.
            item.metadata = AudioMetadata{"flac", 48000, 2, 16, 1000 * (60 + i % 300), true};
            // The minute is i % 60, the hour advances every 60 items, the day every 1,440 and the
            // month every 40,000, so item 41,000 lands in the second month.
            item.importedAt = {2024, 1 + i / 40000 % 12, 1 + i / 1440 % 28, i / 60 % 24, i % 60, 0,
                               0};
            items.push_back(std::move(item));
        }
        // All items are saved before the controller is built and initialized.
        repository->saveGroupAssignments(items);
        controller = std::make_unique<data::LibraryController>(backend, *repository);
        awaitTask(controller->initialize());
    }
    // Closes the controller before the repository it was given.
    ~Library() {
        awaitTask(controller->close());
        repository->close();
    }
};

// The page item must carry the objectName libraryPage and a presenter property for presenterOf,
// and its list must be named libraryList for scroll.
const QByteArray kPageHost = R"(
import QtQuick
import Quorel.App
Rectangle {
    color: Theme.colors.surface
    LibraryPage { anchors.fill: parent }
}
)";

// The reference: the same model in a list of one-rectangle delegates.
const QByteArray kReferenceHost = R"(
import QtQuick
Rectangle {
    ListView {
        objectName: "libraryList"
        anchors.fill: parent
        model: rowsModel
        delegate: Rectangle { width: ListView.view.width; height: 64; color: index % 2 ? "#eeeeee" : "#ffffff" }
    }
}
)";

// Builds a new 1280 x 720 window on each call. When the result is discarded, the page is destroyed
// at the end of the calling statement.
std::unique_ptr<probes::UiWindow> openPage(Library& library, double* firstFrameMs = nullptr) {
    auto window = std::make_unique<probes::UiWindow>(QSize{1280, 720});
    window->engine().addImportPath(QStringLiteral("qrc:/qt/qml"));
    features::library::LibraryPageInputs inputs;
    inputs.library = library.controller.get();
    // The inputs are set on the engine before loadQml so the page finds the controller while it is
    // created.
    features::library::LibraryInputsHolder::of(window->engine()).set(inputs);
    // The first-frame time covers both the QML load and the first rendered frame.
    const auto start = Clock::now();
    if (!window->loadQml(kPageHost)) {
        fail("the library page did not load: " + window->lastErrors());
    }
    // The timing stops only after this frame is rendered.
    window->grab(0);
    if (firstFrameMs != nullptr) {
        *firstFrameMs = millisSince(start);
    }
    return window;
}

features::library::LibraryPresenter* presenterOf(probes::UiWindow& window) {
    // Fails unless an item named libraryPage exists and its presenter property holds a
    // LibraryPresenter.
    QQuickItem* page = probes::findItem(window.root(), QStringLiteral("libraryPage"));
    auto* presenter =
        page ? page->property("presenter").value<features::library::LibraryPresenter*>() : nullptr;
    if (presenter == nullptr) {
        fail("no presenter");
    }
    return presenter;
}

// Frame times of scrolling down by `step` pixels per frame.
std::vector<double> scroll(probes::UiWindow& window, int frames, double step) {
    // Both hosts name their ListView libraryList, so the page and the reference share this
    // function.
    QQuickItem* list = probes::findItem(window.root(), QStringLiteral("libraryList"));
    if (list == nullptr) {
        fail("no list");
    }
    std::vector<double> times;
    // Starts from the current offset, so repeated calls keep moving down: the second 60-frame call
    // at step 97 begins at 5,820.
    double y = list->property("contentY").toDouble();
    for (int i = 0; i < frames; ++i) {
        y += step;
        const auto start = Clock::now();
        list->setProperty("contentY", y);
        window.grab(0);
        times.push_back(millisSince(start));
    }
    // Compares against one call's distance, 60 × 97 × 0.9 = 5,238 pixels, so a list that stayed
    // put fails.
    if (list->property("contentY").toDouble() < step * frames * 0.9) {
        fail("the list did not scroll");
    }
    return times;
}

} // namespace

void libraryLists(Ratios& ratios, int runs) {
    // Both libraries are built once and reused by every first-frame run.
    Library large(kLarge);
    Library small(kSmall);
    std::printf("library page: %d items against %d\n", kLarge, kSmall);

    // First frames, alternating; one warm-up of each first (type loading, caches).
    openPage(large);
    openPage(small);
    std::vector<double> firstLarge;
    std::vector<double> firstSmall;
    for (int run = 0; run < runs; ++run) {
        double ms = 0;
        // Large and small alternate within each run so drift over time affects both series alike.
        openPage(large, &ms);
        firstLarge.push_back(ms);
        openPage(small, &ms);
        firstSmall.push_back(ms);
        std::printf("  first frame run %d: %d items %.1f ms, %d items %.1f ms\n", run + 1, kLarge,
                    firstLarge.back(), kSmall, firstSmall.back());
    }
    // A ratio of medians: for example, 300 ms against 200 ms gives 1.5.
    const double firstRatio = median(firstLarge) / median(firstSmall);
    std::printf("first frame: median %.1f ms (%d items) vs %.1f ms (%d items), ratio %.3f "
                "(goal <= 1.5 and <= 400 ms)\n",
                median(firstLarge), kLarge, median(firstSmall), kSmall, firstRatio);
    ratios.add("library_first_frame", firstRatio);

    // Scrolling: the page against one-rectangle delegates over the same model.
    auto page = openPage(large);
    features::library::LibraryPresenter* presenter = presenterOf(*page);
    std::vector<double> ours;
    std::vector<double> reference;
    for (int run = 0; run < runs; ++run) {
        const auto mine = scroll(*page, 60, 97);
        ours.insert(ours.end(), mine.begin(), mine.end());
        // A fresh reference window per run starts at the top, while the page keeps scrolling from
        // where the previous run stopped. Both show the same rows model.
        probes::UiWindow plain({1280, 720});
        plain.engine().rootContext()->setContextProperty(QStringLiteral("rowsModel"),
                                                         presenter->rows());
        if (!plain.loadQml(kReferenceHost)) {
            fail("the reference list did not load");
        }
        plain.grab(0);
        const auto theirs = scroll(plain, 60, 97);
        reference.insert(reference.end(), theirs.begin(), theirs.end());
    }
    std::printf("scrolling %d frames: p95 %.2f ms, max %.2f ms; one-rectangle delegate p95 %.2f "
                "ms, max %.2f ms (goal p95 <= 12 ms, max <= 50 ms)\n",
                int(ours.size()), percentile(ours, 0.95), maximum(ours),
                percentile(reference, 0.95), maximum(reference));
    // The ratio is the page's p95 over the reference's p95.
    ratios.add("library_scroll_p95", percentile(ours, 0.95) / percentile(reference, 0.95));

    // Filter latency: each edit of the search until the next frame.
    const std::vector<QString> queries = {QStringLiteral("曲"),
                                          QStringLiteral("曲目 1"),
                                          QStringLiteral("曲目 12"),
                                          QStringLiteral("曲目 123"),
                                          QString(),
                                          QStringLiteral("9"),
                                          QStringLiteral("99"),
                                          QStringLiteral("999"),
                                          QString(),
                                          QStringLiteral("4"),
                                          QStringLiteral("42"),
                                          QString()};
    std::vector<double> filtering;
    for (int run = 0; run < runs; ++run) {
        for (const auto& query : queries) {
            const auto start = Clock::now();
            presenter->search(query);
            page->grab(0);
            filtering.push_back(millisSince(start));
        }
    }
    // The last query is empty, so every one of the kLarge items must be listed again.
    if (presenter->rows()->rowCount() != kLarge) {
        fail("the cleared search does not list every item");
    }
    std::printf(
        "filter with %d items: p95 %.2f ms, max %.2f ms over %d edits (goal p95 <= 50 ms)\n",
        kLarge, percentile(filtering, 0.95), maximum(filtering), int(filtering.size()));
    // Divided by the 50 ms goal, so 1.0 means exactly at the goal.
    ratios.add("library_filter_p95_over_goal", percentile(filtering, 0.95) / 50);

    // Conversion ticks: the UI's share of each progress step of a shown, converting row.
    const std::string converting = large.controller->itemAt(1).id;
    large.controller->requestConversion(converting);
    // Waits up to 200 frames of grab(5) for convert to store its callback.
    for (int wait = 0; wait < 200 && !large.backend.tick; ++wait) {
        page->grab(5);
    }
    if (!large.backend.tick) {
        fail("the conversion did not start");
    }
    // Resets are counted before and after the ticks, so the difference is only what the ticks
    // caused.
    const int resets = presenter->rows()->resets();
    std::vector<double> ticks;
    for (int i = 0; i < 100 * runs; ++i) {
        const auto start = Clock::now();
        // Values cycle every 100 ticks: tick 0 sends 0.005, tick 99 sends 0.995, and tick 100
        // sends 0.005 again.
        large.backend.tick(double(i % 100) / 100.0 + 0.005);
        ticks.push_back(millisSince(start));
        // Only every tenth tick is followed by a frame; the rest time the tick alone.
        if (i % 10 == 0) {
            page->grab(0);
        }
    }
    const int tickResets = presenter->rows()->resets() - resets;
    // The figure counts only if the shown row's bar followed the ticks.
    const double last = double((100 * runs - 1) % 100) / 100.0 + 0.005;
    page->grab(0);
    bool followed = false;
    // One visible rowProgress bar holding that value is enough.
    for (QQuickItem* bar : probes::findItems(page->root(), QStringLiteral("rowProgress"))) {
        followed = followed || (probes::effectivelyVisible(bar) &&
                                std::abs(bar->property("value").toDouble() - last) < 1e-6);
    }
    if (!followed) {
        fail("no shown progress bar followed the ticks");
    }
    // TickBackend's loop runs until its token reports cancelled, then throws.
    large.controller->cancelConversion(converting);
    std::printf("conversion ticks: median %.3f ms, p95 %.3f ms, max %.3f ms per tick, %d resets "
                "(goal <= 2 ms, 0 resets)\n",
                median(ticks), percentile(ticks, 0.95), maximum(ticks), tickResets);
    // Divided by the 2 ms goal.
    ratios.add("library_tick_p95_over_goal", percentile(ticks, 0.95) / 2);
}

} // namespace quorel::bench::ui
