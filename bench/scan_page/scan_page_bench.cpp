// The scan page shown in an offscreen 1280 x 720 window, sorted by name, with 100,000 found
// entries. Figures: 1,000 batches of 100 entries handed to the page one after another (the time
// the UI thread spends on each, events included) against the same entries in one batch; a
// switch of the order; search keystrokes. A switch and a keystroke include the frame after them.
// Goals: total <= 3 s, p95 per batch <= 10 ms, ratio <= 3; sort <= 150 ms; keystroke p95 <= 60 ms.

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickItem>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "app/application_look.h"
#include "bench_support.h"
#include "data/library_controller.h"
#include "data/library_repository.h"
#include "features/library/scan_page_controller.h"
#include "features/library/scan_page_inputs.h"
#include "test_support.h"
#include "ui_application.h"
#include "ui_probes.h"
#include "ui_window.h"

using namespace quorel;
using namespace quorel::bench;
namespace fs = std::filesystem;
namespace ui = quorel::test::ui;

namespace {

// 1,000 batches of 100 give the 100,000 entries that makeEntries builds and scanWith expects the
// page to list.
constexpr int kBatches = 1000;
constexpr int kPerBatch = 100;

// A media backend whose inspect yields empty metadata and whose convert does nothing, enough to
// build the library controller without touching real files.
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
    // Filled by scanWith before each scan and emptied once handed over, so a later scan hands
    // nothing over unless it is refilled.
    std::vector<data::MediaScanBatch> batches;
    std::vector<double> times;

    // The boolean that onBatch returns is not looked at: every batch is handed over regardless.
    QCoro::Task<> scan(std::vector<std::string>, std::vector<std::string>,
                       std::function<bool(data::MediaScanBatch)> onBatch, bool) override {
        times.clear();
        for (auto& batch : batches) {
            const auto start = Clock::now();
            onBatch(std::move(batch));
            // Processing events inside the timed span charges each batch with the queued work it
            // sets off, not just the call itself.
            QCoreApplication::processEvents();
            times.push_back(millisSince(start));
        }
        batches.clear();
        co_return;
    }
    void cancel() noexcept override {}
    QCoro::Task<> copyTo(data::MediaScanEntry, std::string) override { co_return; }
};

std::vector<data::MediaScanEntry> makeEntries() {
    // A fixed seed gives the same 100,000 entries on every run, so the batched page, the single
    // page and successive runs all list identical data.
    std::mt19937 random(20261216);
    const char* words[] = {"夜曲",  "live",     "Track", "demo",     "mix",   "春",
                           "Intro", "remaster", "雨",    "acoustic", "Theme", "终章"};
    const char* kinds[] = {".mp3", ".flac", ".mkv", ".wav", ".mp4", ".m4a"};
    std::vector<data::MediaScanEntry> out;
    out.reserve(size_t(kBatches) * kPerBatch);
    for (int i = 0; i < kBatches * kPerBatch; ++i) {
        const std::string folder = "/home/user/Music/artist " + std::to_string(random() % 400) +
                                   "/album " + std::to_string(random() % 30);
        const std::string name = std::string(words[random() % 12]) + " " +
                                 std::to_string(random() % 100000) + " " + words[random() % 12] +
                                 kinds[random() % 6];
        data::MediaScanEntry entry;
        entry.locator = folder + "/" + name;
        entry.key = entry.locator;
        entry.name = name;
        // Of every six entries those at positions 2 and 4 are video, so one third are video and
        // two thirds audio.
        entry.category = (i % 6 == 2 || i % 6 == 4) ? "video" : "audio";
        entry.directory = folder;
        // Sizes fall between 1 and 50,000,000 bytes, never zero; modification times span
        // 1,000,000,000 ms (about 11.6 days) from a fixed start.
        entry.size = int64_t(random() % 50'000'000) + 1;
        entry.modifiedMs = 1'700'000'000'000 + int64_t(random() % 1'000'000'000);
        out.push_back(std::move(entry));
    }
    return out;
}

// Nearest-rank percentile on a sorted copy: the element at rank ceil(p·n). For 1,000 batch times
// and p 0.95 that is ceil(950) − 1 = index 949; for the 42 keystroke times, ceil(39.9) − 1 = index
// 39.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const size_t index = size_t(std::ceil(p * double(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

// Host QML that lays the scan page over the theme's surface colour so it fills the window.
const QByteArray kHost = R"(
import QtQuick
import Quorel.App
Rectangle {
    color: Theme.colors.surface
    ScanPage { anchors.fill: parent }
}
)";

struct Shown {
    // Created with each Shown; show gives this same object to the page as its source, and scanWith
    // fills its batches.
    std::shared_ptr<TimedSource> source = std::make_shared<TimedSource>();
    std::unique_ptr<ui::UiWindow> window;
    features::library::ScanPageController* page = nullptr;
};

// A page in its window, its first (empty) scan done.
void show(Shown& shown, data::LibraryController& library) {
    shown.window = std::make_unique<ui::UiWindow>(QSize{1280, 720});
    shown.window->engine().addImportPath(QStringLiteral("qrc:/qt/qml"));
    features::library::ScanPageInputs inputs;
    inputs.library = &library;
    auto source = shown.source;
    // Every source the page asks for is this one shared TimedSource, which is how the batches set
    // by scanWith reach the page.
    inputs.makeSource = [source] { return source; };
    // The inputs are set on the window's engine before the QML is loaded, so they are in place
    // when the page is created.
    features::library::ScanPageInputsHolder::of(shown.window->engine()).set(inputs);
    if (!shown.window->loadQml(kHost)) {
        fail("the page did not load: " + shown.window->lastErrors());
    }
    // Draws one frame so the page exists and is laid out before its controller is looked up by
    // object name.
    shown.window->grab(0);
    QQuickItem* item = ui::findItem(shown.window->root(), QStringLiteral("scanPage"));
    shown.page = item->property("controller").value<features::library::ScanPageController*>();
    // The source's batches are still empty here, so this first scan hands the page nothing.
    await(shown.page->scanTask());
}

double scanWith(Shown& shown, std::vector<data::MediaScanBatch> batches, double* p95,
                double* worst) {
    // The batches must be in place before the scan is awaited, since the source hands over only
    // what it holds when its scan runs.
    shown.source->batches = std::move(batches);
    await(shown.page->scanTask());
    // The frame after the last batch is drawn but not counted: total is the sum of the per-batch
    // times only.
    shown.window->grab(0);
    double total = 0;
    for (double t : shown.source->times) {
        total += t;
    }
    if (p95) {
        *p95 = percentile(shown.source->times, 0.95);
    }
    // p95 and worst are optional outputs; the one-batch run passes null for both, its single time
    // being the total.
    if (worst) {
        *worst = *std::max_element(shown.source->times.begin(), shown.source->times.end());
    }
    // The count is checked against all 100,000 entries, so a page that dropped or merged entries
    // cannot pass with a fast time.
    if (shown.page->count() != kBatches * kPerBatch) {
        fail("the page lists " + std::to_string(shown.page->count()) + " entries");
    }
    return total;
}

} // namespace

int main(int argc, char** argv) {
    ui::UiApplication application(argc, argv);
    app::installApplicationLook();
    quorel::test::TempDir folder;
    NoBackend backend;
    // The repository lives in the temporary folder, so each bench run starts from an empty
    // library.
    auto repository = await(data::LibraryRepository::open(folder.path() / "data"));
    data::LibraryController library(backend, *repository);
    await(library.initialize());

    const auto entries = makeEntries();
    std::vector<data::MediaScanBatch> batches;
    for (int b = 0; b < kBatches; ++b) {
        data::MediaScanBatch batch;
        // Batch b gets entries [b·100, (b+1)·100), e.g. batch 3 holds entries 300 to 399, keeping
        // the original order across batches.
        batch.entries.assign(entries.begin() + b * kPerBatch,
                             entries.begin() + (b + 1) * kPerBatch);
        batches.push_back(std::move(batch));
    }
    data::MediaScanBatch whole;
    whole.entries = entries;

    {
        // The entries model alone, without a view.
        features::library::ScanEntriesModel model;
        model.addBatch(entries);
        std::vector<double> alone;
        // Typing "live 12" one character at a time ("l", "li", … , "live 12") on a bare model
        // gives seven timings of the filtering cost with no view and no frame.
        const QString typed = QString::fromUtf8("live 12");
        for (int n = 1; n <= typed.size(); ++n) {
            const auto start = Clock::now();
            model.setQuery(typed.left(n));
            alone.push_back(millisSince(start));
        }
        std::printf("search keystroke on the entries model alone: median %.1f ms\n", median(alone));
    }
    std::vector<double> batchedTotals, singleTotals, p95s, worsts;
    // Three runs, each with new batched and single pages; the printed figures are the medians,
    // i.e. the middle value of the three.
    for (int run = 0; run < 3; ++run) {
        Shown batched;
        show(batched, library);
        double p95 = 0, worst = 0;
        // batches is passed by value, so each run hands over a copy and the originals stay intact
        // for the next run.
        batchedTotals.push_back(scanWith(batched, batches, &p95, &worst));
        p95s.push_back(p95);
        worsts.push_back(worst);
        Shown single;
        show(single, library);
        // The same entries as one batch of 100,000, the baseline for the ratio.
        singleTotals.push_back(scanWith(single, {whole}, nullptr, nullptr));

        // Only the last run's batched page, holding all 100,000 entries, is used for order
        // switches and keystrokes.
        if (run == 2) {
            // Order switches and keystrokes on the batched page, each with its frame.
            std::vector<double> sorts;
            // The page is shown sorted by name, so the first switch is a real change to size; each
            // switch is timed together with the frame that follows it.
            for (const char* order : {"size", "recent", "name", "size", "name"}) {
                const auto start = Clock::now();
                batched.page->setSort(QString::fromLatin1(order));
                batched.window->grab(0);
                sorts.push_back(millisSince(start));
            }
            std::vector<double> frames;
            // Ten frames of the unchanged page give the cost of a frame alone, for comparison with
            // the keystroke times.
            for (int i = 0; i < 10; ++i) {
                const auto start = Clock::now();
                batched.window->grab(0);
                frames.push_back(millisSince(start));
            }
            std::vector<double> keysAlone;
            std::vector<double> keys;
            const QString typed = QString::fromUtf8("live 12");
            // Each round types "live 12" forward (7 keys) then deletes back to the empty query (7
            // keys), so keys gets 42 times over three rounds and keysAlone the 21 forward ones
            // without their frame.
            for (int round = 0; round < 3; ++round) {
                for (int n = 1; n <= typed.size(); ++n) {
                    const auto start = Clock::now();
                    batched.page->setQuery(typed.left(n));
                    keysAlone.push_back(millisSince(start));
                    batched.window->grab(0);
                    keys.push_back(millisSince(start));
                }
                for (int n = typed.size() - 1; n >= 0; --n) {
                    const auto start = Clock::now();
                    batched.page->setQuery(typed.left(n));
                    batched.window->grab(0);
                    keys.push_back(millisSince(start));
                }
            }
            std::printf("sort switch with 100000 entries (with its frame): median %.1f ms, worst "
                        "%.1f ms (goal <= 150 ms)\n",
                        median(sorts), *std::max_element(sorts.begin(), sorts.end()));
            std::printf("search keystroke with 100000 entries (with its frame): p95 %.1f ms, "
                        "median %.1f ms over %zu keys (goal p95 <= 60 ms)\n",
                        percentile(keys, 0.95), median(keys), keys.size());
            std::printf(
                "  of which the list's own work (typing, no frame): median %.1f ms; a frame "
                "of the unchanged page: median %.1f ms\n",
                median(keysAlone), median(frames));
        }
    }
    const double batched = median(batchedTotals);
    const double single = median(singleTotals);
    std::printf("1000 batches of 100 shown sorted by name: UI time %.0f ms total (goal <= 3000), "
                "p95 per batch %.2f ms (goal <= 10), worst batch %.1f ms; medians of 3 runs\n",
                batched, median(p95s), median(worsts));
    std::printf("the same 100000 entries in one batch: %.0f ms\n", single);
    std::printf("ratio batches / one batch: %.2f (goal <= 3)\n", batched / single);
    // The controller built on the repository is closed first, then the repository itself.
    await(library.close());
    repository->close();
    return 0;
}
