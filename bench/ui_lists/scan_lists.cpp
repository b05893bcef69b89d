// The scan page's section: the page shown in an offscreen 1280 x 720 window, sorted by name, with
// 100,000 found entries. 1,000 batches of 100 entries handed to the page one after another (the
// time the UI thread spends on each, the events it causes included) against the same entries in
// one batch; switches of the order; search keystrokes. A switch and a keystroke include the frame
// after them.

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <random>
#include <sys/resource.h>
#include <vector>

#include "data/data_folder_lock.h"
#include "data/library_controller.h"
#include "data/library_repository.h"
#include "features/library/scan_page_controller.h"
#include "features/library/scan_page_inputs.h"
#include "library_test_support.h"
#include "ui_lists_support.h"
#include "ui_probes.h"
#include "ui_window.h"

namespace quorel::bench::ui {

namespace {

using quorel::test::awaitTask;
namespace probes = quorel::test::ui;

// The batched scan hands over kBatches slices of kPerBatch, 100,000 entries, and the single scan
// hands over the same entries at once.
constexpr int kBatches = 1000;
constexpr int kPerBatch = 100;
constexpr int kEntries = kBatches * kPerBatch;

// Returns empty metadata and finishes conversions at once; the scan page needs no media work.
class NoBackend : public data::MediaBackend {
public:
    QCoro::Task<data::AudioMetadata> inspect(std::string, bool) override {
        co_return data::AudioMetadata{};
    }
    QCoro::Task<> convert(std::string, std::string, std::shared_ptr<data::ConversionToken>,
                          std::function<void(double)>) override {
        co_return;
    }
};

// Hands its batches to the page one after another, timing each hand-over with the events it
// causes.
class TimedSource : public features::library::ScanPageSource {
public:
    // Each scan moves out these batches and clears the vector, so it must be refilled before every
    // scan, as scanWith does.
    std::vector<data::MediaScanBatch> batches;
    std::vector<double> times;
    // Minor page faults over the whole hand-over (outside the timed stretches): memory the
    // allocator handed back to the system is touched anew, and the one-batch figure swings with
    // it.
    long faults = 0;

    // Ignores the folders and flags and the result of onBatch; it hands over whatever batches were
    // set beforehand.
    QCoro::Task<> scan(std::vector<std::string>, std::vector<std::string>,
                       std::function<bool(data::MediaScanBatch)> onBatch, bool) override {
        // Cleared first so times holds only this scan's hand-overs.
        times.clear();
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        for (auto& batch : batches) {
            const auto start = Clock::now();
            onBatch(std::move(batch));
            // Processing events inside the timed stretch charges each batch with the work it
            // queued.
            QCoreApplication::processEvents();
            times.push_back(millisSince(start));
        }
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        // The fault count covers the whole loop, including the untimed steps between batches.
        faults = after.ru_minflt - before.ru_minflt;
        batches.clear();
        co_return;
    }
    // Nothing runs in the background, so cancel has nothing to stop and copyTo does nothing.
    void cancel() noexcept override {}
    QCoro::Task<> copyTo(data::MediaScanEntry, std::string) override { co_return; }
};

std::vector<data::MediaScanEntry> makeEntries() {
    // The fixed seed gives the same entries in every run and every process.
    std::mt19937 random(20261216);
    const char* words[] = {"夜曲",  "live",     "Track", "demo",     "mix",   "春",
                           "Intro", "remaster", "雨",    "acoustic", "Theme", "终章"};
    const char* kinds[] = {".mp3", ".flac", ".mkv", ".wav", ".mp4", ".m4a"};
    std::vector<data::MediaScanEntry> out;
    out.reserve(size_t(kEntries));
    for (int i = 0; i < kEntries; ++i) {
        // Up to 400 × 30 = 12,000 distinct folders.
        const std::string folder = "/home/user/Music/artist " + std::to_string(random() % 400) +
                                   "/album " + std::to_string(random() % 30);
        const std::string name = std::string(words[random() % 12]) + " " +
                                 std::to_string(random() % 100000) + " " + words[random() % 12] +
                                 kinds[random() % 6];
        data::MediaScanEntry entry;
        entry.locator = folder + "/" + name;
        entry.key = entry.locator;
        entry.name = name;
        // Indices with i % 6 equal to 2 or 4 are video: 33,333 of the 100,000 entries.
        entry.category = (i % 6 == 2 || i % 6 == 4) ? "video" : "audio";
        entry.directory = folder;
        // The +1 keeps every size between 1 and 50,000,000, never zero.
        entry.size = int64_t(random() % 50'000'000) + 1;
        entry.modifiedMs = 1'700'000'000'000 + int64_t(random() % 1'000'000'000);
        out.push_back(std::move(entry));
    }
    return out;
}

// The page item must carry the objectName scanPage and a controller property for show.
const QByteArray kHost = R"(
import QtQuick
import Quorel.App
Rectangle {
    color: Theme.colors.surface
    ScanPage { anchors.fill: parent }
}
)";

// Each Shown has its own TimedSource, so per-batch times and faults stay apart between the batched
// and single runs.
struct Shown {
    std::shared_ptr<TimedSource> source = std::make_shared<TimedSource>();
    std::unique_ptr<probes::UiWindow> window;
    features::library::ScanPageController* page = nullptr;
};

// A page in its window, its first (empty) scan done.
void show(Shown& shown, data::LibraryController& library) {
    shown.window = std::make_unique<probes::UiWindow>(QSize{1280, 720});
    shown.window->engine().addImportPath(QStringLiteral("qrc:/qt/qml"));
    features::library::ScanPageInputs inputs;
    inputs.library = &library;
    auto source = shown.source;
    inputs.makeSource = [source] { return source; };
    features::library::ScanPageInputsHolder::of(shown.window->engine()).set(inputs);
    if (!shown.window->loadQml(kHost)) {
        fail("the scan page did not load: " + shown.window->lastErrors());
    }
    shown.window->grab(0);
    QQuickItem* item = probes::findItem(shown.window->root(), QStringLiteral("scanPage"));
    shown.page = item ? item->property("controller").value<features::library::ScanPageController*>()
                      : nullptr;
    if (shown.page == nullptr) {
        fail("no scan page controller");
    }
    // The first scan sees an empty batch list, so it finishes after handing over nothing.
    awaitTask(shown.page->scanTask());
}

// The UI time of the whole scan; the batches' times stay in the source.
double scanWith(Shown& shown, std::vector<data::MediaScanBatch> batches) {
    // Set before the scan task is awaited, because TimedSource reads them while the scan runs.
    shown.source->batches = std::move(batches);
    awaitTask(shown.page->scanTask());
    shown.window->grab(0);
    // The frame is rendered first, then the page must list all 100,000 entries.
    if (shown.page->count() != kEntries) {
        fail("the scan page lists " + std::to_string(shown.page->count()) + " entries");
    }
    // Sums only the per-batch hand-overs, leaving out the frame and the waiting.
    double total = 0;
    for (const double t : shown.source->times) {
        total += t;
    }
    return total;
}

} // namespace

void scanLists(Ratios& ratios, int runs) {
    QTemporaryDir folder;
    NoBackend backend;
    // The lock lives until the function returns, covering every scan.
    const data::DataFolderLock lock(folder.path().toStdString());
    if (!lock.held()) {
        fail("cannot lock the data folder " + folder.path().toStdString());
    }
    auto repository = awaitTask(data::LibraryRepository::open(folder.path().toStdString()));
    data::LibraryController library(backend, *repository);
    awaitTask(library.initialize());
    std::printf("scan page: %d entries, shown at 1280 x 720, sorted by name\n", kEntries);

    const auto entries = makeEntries();
    std::vector<data::MediaScanBatch> batches;
    for (int b = 0; b < kBatches; ++b) {
        data::MediaScanBatch batch;
        // Batch b holds entries b × 100 through b × 100 + 99 in order; batch 3, for example,
        // starts at entry 300.
        batch.entries.assign(entries.begin() + b * kPerBatch,
                             entries.begin() + (b + 1) * kPerBatch);
        batches.push_back(std::move(batch));
    }
    data::MediaScanBatch whole;
    whole.entries = entries;

    std::vector<double> batchedTotals;
    std::vector<double> singleTotals;
    std::vector<double> perBatch;
    // Keeps the last batched page alive for the sort and search parts; the other pages are
    // destroyed at the end of each iteration.
    Shown last;
    for (int run = 0; run < runs; ++run) {
        Shown batched;
        show(batched, library);
        // batches is passed by value, so it stays full for the next run.
        batchedTotals.push_back(scanWith(batched, batches));
        perBatch.insert(perBatch.end(), batched.source->times.begin(), batched.source->times.end());
        Shown single;
        show(single, library);
        singleTotals.push_back(scanWith(single, {whole}));
        std::printf("  run %d: %d batches %.0f ms (%ld faults), one batch %.0f ms (%ld faults)\n",
                    run + 1, kBatches, batchedTotals.back(), batched.source->faults,
                    singleTotals.back(), single.source->faults);
        if (run + 1 == runs) {
            last = std::move(batched);
        }
    }
    const double batchedTotal = median(batchedTotals);
    const double singleTotal = median(singleTotals);
    std::printf("%d batches of %d: UI time median %.0f ms (goal <= 3000), per batch p95 %.2f ms "
                "(goal <= 10), max %.1f ms over %zu batches; one batch %.0f ms; ratio %.2f (goal "
                "<= 3)\n",
                kBatches, kPerBatch, batchedTotal, percentile(perBatch, 0.95), maximum(perBatch),
                perBatch.size(), singleTotal, batchedTotal / singleTotal);
    // For example, 2,400 ms batched against 1,000 ms single gives 2.4, under the goal of 3.
    ratios.add("scan_batches_over_one", batchedTotal / singleTotal);

    // Order switches, each with its frame. Each round starts from the name order.
    std::vector<double> sorts;
    for (int run = 0; run < runs; ++run) {
        // The six switches end on name, so the next round starts from name order again.
        for (const char* order : {"size", "recent", "name", "recent", "size", "name"}) {
            const auto start = Clock::now();
            last.page->setSort(QString::fromLatin1(order));
            last.window->grab(0);
            sorts.push_back(millisSince(start));
        }
    }
    std::printf("sort switch with %d entries: median %.1f ms, max %.1f ms over %zu switches (goal "
                "<= 150 ms)\n",
                kEntries, median(sorts), maximum(sorts), sorts.size());
    ratios.add("scan_sort_max_over_goal", maximum(sorts) / 150);

    // Keystrokes: a word typed and deleted again, each key with its frame.
    std::vector<double> keys;
    std::vector<double> keysAlone;
    // Seven characters give seven growing queries and then seven shrinking ones, the last one
    // empty: 14 keys per run.
    const QString typed = QString::fromUtf8("live 12");
    for (int run = 0; run < runs; ++run) {
        for (int n = 1; n <= typed.size(); ++n) {
            const auto start = Clock::now();
            last.page->setQuery(typed.left(n));
            // Both series share one start, so keysAlone leaves out the frame and keys includes it.
            keysAlone.push_back(millisSince(start));
            last.window->grab(0);
            keys.push_back(millisSince(start));
        }
        for (int n = int(typed.size()) - 1; n >= 0; --n) {
            const auto start = Clock::now();
            last.page->setQuery(typed.left(n));
            keysAlone.push_back(millisSince(start));
            last.window->grab(0);
            keys.push_back(millisSince(start));
        }
    }
    // The last query is empty, so every entry must be visible again.
    if (last.page->entries()->visibleCount() != kEntries) {
        fail("the cleared search does not list every entry");
    }
    std::printf("search keystroke with %d entries: p95 %.1f ms, median %.1f ms, max %.1f ms over "
                "%zu keys (goal p95 <= 60 ms); without the frame median %.1f ms\n",
                kEntries, percentile(keys, 0.95), median(keys), maximum(keys), keys.size(),
                median(keysAlone));
    ratios.add("scan_key_p95_over_goal", percentile(keys, 0.95) / 60);

    // The page and its window are destroyed before the library controller closes.
    last = Shown();
    awaitTask(library.close());
    repository->close();
}

} // namespace quorel::bench::ui
