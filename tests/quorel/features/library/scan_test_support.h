/*
 * Builds the scan page's test world and the helpers that feed it. ScanWorld opens a real
 * repository and library controller in a temporary folder and puts a preview controller over a
 * scripted port. Its page() hands a ScanPageController its inputs, calling setInitialGroupId
 * before attach. ScriptedSource plays queued ScanScripts one batch per event-loop turn. A
 * generation counter is shared by scan, cancel and copyTo, so a cancel or a newer scan stops older
 * work. The entry and batch helpers make what those scripts carry, and waitFor spins the event
 * loop until a condition holds.
 */
#pragma once

// The scan page's world: a real library (repository in a temporary folder, fixed inspection), a
// scripted scan source that copies real files, scripted shell actions, the shared preview over a
// scripted port, a lifecycle and a message host.

#include <algorithm>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QFuture>
#include <QPromise>
#include <sys/stat.h>

#include "app/components/transient_messages.h"
#include "data/library_controller.h"
#include "data/library_repository.h"
#include "data/media_category.h"
#include "data/modified_time.h"
#include "data/system_media_scan_source.h"
#include "event_loop.h"
#include "features/library/scan_page_controller.h"
#include "features/library/scan_page_source.h"
#include "library_test_support.h"
#include "preview_test_support.h"
#include "quorel_toolkit/lifecycle.h"
#include "test_support.h"

namespace quorel::features::library::test {

namespace fs = std::filesystem;
using quorel::test::awaitTask;

inline QString u(const char* text) {
    return QString::fromUtf8(text);
}

// Holds whatever awaits it until `open`.
class Hold {
public:
    // The promise is started at construction, so futures taken from it stay unfinished until open
    // finishes it, and anything awaiting them waits until then.
    Hold() { promise_->start(); }
    QFuture<void> future() const { return promise_->future(); }
    void open() {
        // Finishing only when not yet finished makes a second open a no-op.
        if (!promise_->future().isFinished()) {
            promise_->finish();
        }
    }
    bool opened() const { return promise_->future().isFinished(); }

private:
    // Shared, so a copied Hold opens the same promise as the original.
    std::shared_ptr<QPromise<void>> promise_ = std::make_shared<QPromise<void>>();
};

// Every inspection reads as a WAV that needs converting.
class FixedBackend : public data::MediaBackend {
public:
    // Ignores the path and flag and returns the same metadata every time, so the library's
    // inspection never depends on file content.
    QCoro::Task<data::AudioMetadata> inspect(std::string, bool) override {
        co_return data::AudioMetadata{"wav", 44100, 2, 16, 1000, true};
    }
    // Conversion finishes at once, writing nothing and never calling the progress callback.
    QCoro::Task<> convert(std::string, std::string, std::shared_ptr<data::ConversionToken>,
                          std::function<void(double)>) override {
        co_return;
    }
};

// One scan as the test wants it: its batches, one per turn of the event loop, then an optional
// hold before it ends, then an optional failure.
struct ScanScript {
    std::vector<data::MediaScanBatch> batches;
    // Null means the scan ends straight after its last batch; otherwise it waits here until the
    // hold is opened.
    std::shared_ptr<Hold> holdBeforeEnd;
    // Rethrown only when the scan runs to its end; a scan stopped early by a cancel or by onBatch
    // never throws it.
    std::exception_ptr failure;
};

// Scan source the tests drive: each scan records its arguments and counts, then plays the next
// queued script. The private generation counter is raised by cancel and by every new scan. Each
// scan or copy compares the value it captured against that counter to notice that it has been
// superseded.
class ScriptedSource : public ScanPageSource {
public:
    QCoro::Task<> scan(std::vector<std::string> excludedPaths,
                       std::vector<std::string> extraFolders,
                       std::function<bool(data::MediaScanBatch)> onBatch,
                       bool requestPermission) override {
        ++scans;
        const int64_t generation = ++generation_;
        // One entry per scan call, in call order, so tests can check what each scan was asked for.
        excluded.push_back(excludedPaths);
        extra.push_back(extraFolders);
        permissions.push_back(requestPermission);
        // Takes the front script, or a copy of fallback when the queue is empty, so fallback
        // serves any number of extra scans unchanged.
        ScanScript script = scripts.empty() ? fallback : scripts.front();
        if (!scripts.empty()) {
            scripts.pop_front();
        }
        for (auto& batch : script.batches) {
            // The one-millisecond sleep hands control back to the event loop, so each batch
            // arrives on a later turn and the page can react, or cancel, in between.
            QCoro::Task<> turn = QCoro::sleepFor(std::chrono::milliseconds(1));
            co_await turn;
            // A cancel or a newer scan has raised the counter since this scan began, so no more
            // batches are delivered.
            if (generation != generation_) {
                co_return;
            }
            // A false answer from onBatch also ends the scan early, skipping the hold and the
            // failure.
            if (!onBatch(std::move(batch))) {
                co_return;
            }
        }
        if (script.holdBeforeEnd) {
            QFuture<void> waiting = script.holdBeforeEnd->future();
            co_await waiting;
        }
        if (script.failure) {
            std::rethrow_exception(script.failure);
        }
    }
    void cancel() noexcept override {
        ++cancels;
        // Raising the generation is all cancel does; a running scan sees it at its next batch, and
        // a copy through the check it passes to copyScannedEntry.
        ++generation_;
    }
    // A real copy of the entry's file, refusing one that changed since it was found.
    QCoro::Task<> copyTo(data::MediaScanEntry entry, std::string target) override {
        // Captured before the waits, so a cancel or a new scan during the sleep or the copy hold
        // makes the check below report a change.
        const int64_t generation = generation_;
        QCoro::Task<> turn = QCoro::sleepFor(std::chrono::milliseconds(1));
        co_await turn;
        // When set, every copy waits here until the test opens copyHold, so a test can act on the
        // page while a copy is pending.
        if (copyHold) {
            QFuture<void> waiting = copyHold->future();
            co_await waiting;
        }
        // The lambda turns true once the counter differs from the value captured at the start of
        // this copy.
        data::copyScannedEntry(entry, target, [&] { return generation != generation_; });
    }

    // Consumed front first, one per scan call.
    std::deque<ScanScript> scripts;
    ScanScript fallback;
    // One hold for all copies; opening it releases every pending copy together.
    std::shared_ptr<Hold> copyHold;
    int scans = 0;
    int cancels = 0;
    std::vector<std::vector<std::string>> excluded;
    std::vector<std::vector<std::string>> extra;
    std::vector<bool> permissions;

private:
    int64_t generation_ = 0;
};

// Shell actions that append "open <name>" or "reveal <name>" to calls, then finish on a later
// event-loop turn, throwing failure if one was set when the call was made.
class ScriptedActions : public ScanSourceActions {
public:
    QCoro::Task<> open(data::MediaScanEntry entry) override {
        calls.push_back("open " + entry.name);
        return answer();
    }
    QCoro::Task<> reveal(data::MediaScanEntry entry) override {
        calls.push_back("reveal " + entry.name);
        return answer();
    }
    std::vector<std::string> calls;
    std::exception_ptr failure;

private:
    QCoro::Task<> answer() {
        // Copied before the sleep, so setting or clearing failure after a call starts does not
        // change that call's outcome.
        std::exception_ptr failing = failure;
        QCoro::Task<> turn = QCoro::sleepFor(std::chrono::milliseconds(1));
        co_await turn;
        if (failing) {
            std::rethrow_exception(failing);
        }
    }
};

// The entry a scan makes of an existing file.
inline data::MediaScanEntry existingEntry(const fs::path& path) {
    // stat reads the file's current size and modification time, so the entry matches what a scan
    // would see of the file now.
    struct stat status {};
    ::stat(path.c_str(), &status);
    data::MediaScanEntry entry;
    entry.locator = path.string();
    // The key is the locator itself, so two entries for one path share a key.
    entry.key = entry.locator;
    entry.name = path.filename().string();
    // A path that mediaCategory cannot place is filed as audio.
    entry.category = data::mediaCategory(entry.locator).value_or("audio");
    entry.directory = path.parent_path().string();
    entry.size = int64_t(status.st_size);
    entry.modifiedMs = data::modifiedMs(status);
    return entry;
}

// A real file of `bytes` bytes and the entry a scan makes of it.
inline data::MediaScanEntry fileEntry(const fs::path& path, size_t bytes) {
    // Creates missing parent folders, so tests can name nested paths directly.
    fs::create_directories(path.parent_path());
    {
        // Content of its own, so that no two files are duplicates.
        std::string content = std::to_string(std::hash<std::string>{}(path.string()));
        // The first resize pads with 'q' up to bytes and the second cuts down to bytes, so the
        // file is exactly bytes long. With a 20-digit hash, bytes = 100 gives the digits and 80
        // 'q's, and bytes = 5 keeps only the first 5 digits.
        content.resize(std::max(bytes, content.size()), 'q');
        content.resize(bytes);
        std::ofstream out(path, std::ios::binary);
        out << content;
    }
    // Called after the block has closed the stream, so stat sees the written size.
    return existingEntry(path);
}

// An entry that names no file, for lists that are only looked at.
inline data::MediaScanEntry listedEntry(const std::string& path, int64_t size = 100,
                                        int64_t modifiedMs = 1000) {
    // Nothing is read from disk; size and modifiedMs come straight from the arguments.
    data::MediaScanEntry entry;
    entry.locator = path;
    entry.key = path;
    entry.name = fs::path(path).filename().string();
    entry.category = data::mediaCategory(path).value_or("audio");
    entry.directory = fs::path(path).parent_path().string();
    entry.size = size;
    entry.modifiedMs = modifiedMs;
    return entry;
}

// Splits entries into consecutive batches of perBatch and puts errors on the last one. For
// example, 250 entries at 100 per batch give batches of 100, 100 and 50, with the errors on the
// batch of 50.
inline std::vector<data::MediaScanBatch> batchesOf(const std::vector<data::MediaScanEntry>& all,
                                                   size_t perBatch = 100,
                                                   std::vector<std::string> errors = {}) {
    std::vector<data::MediaScanBatch> batches;
    for (size_t i = 0; i < all.size(); i += perBatch) {
        data::MediaScanBatch batch;
        batch.entries.assign(all.begin() + long(i),
                             all.begin() + long(std::min(all.size(), i + perBatch)));
        batches.push_back(std::move(batch));
    }
    // An empty list still yields one batch, so the errors have a place and the script delivers at
    // least one turn.
    if (batches.empty()) {
        batches.emplace_back();
    }
    batches.back().errors = std::move(errors);
    return batches;
}

// Member order matters: folder is built first and destroyed last, so the data files outlive
// everything using them. The repository is declared before the library controller that refers to
// it.
struct ScanWorld {
    quorel::test::TempDir folder;
    FixedBackend backend;
    std::unique_ptr<data::LibraryRepository> repository;
    std::unique_ptr<data::LibraryController> library;
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    // Points at the actions made by the latest makeActions call; null until the page asks for any.
    ScriptedActions* actions = nullptr;
    // Owned by preview; kept raw so tests can script the port after ownership has moved.
    preview::test::ScriptedPort* port = nullptr;
    preview::test::RecordingFocus focus;
    // Read through a lambda rather than copied, so a later change is seen on the next call.
    bool canPreview = true;
    std::unique_ptr<preview::PreviewController> preview;
    toolkit::Lifecycle lifecycle;
    QObject messageParent;
    app::TransientMessages messages{&messageParent};
    // Each message text that became current while showing, in order.
    std::vector<QString> shown;

    ScanWorld() {
        // The repository lives under folder/data, the same path inputs() reports as dataFolder.
        repository = awaitTask(data::LibraryRepository::open(folder.path() / "data"));
        library = std::make_unique<data::LibraryController>(backend, *repository);
        awaitTask(library->initialize());
        auto owned = std::make_unique<preview::test::ScriptedPort>();
        // The raw pointer is taken before ownership moves into the controller.
        port = owned.get();
        preview = std::make_unique<preview::PreviewController>(
            focus.acquire(), std::move(owned), [this] { return canPreview; }, focus.release());
        // Records only while a message is showing, so clearing the current message adds nothing.
        QObject::connect(&messages, &app::TransientMessages::currentChanged, [this] {
            if (messages.showing()) {
                shown.push_back(messages.text());
            }
        });
    }
    ~ScanWorld() {
        // Closes in reverse order of opening: preview first, then the library, and the repository
        // it depends on last.
        preview::test::settle(preview->close());
        awaitTask(library->close());
        repository->close();
    }

    ScanPageInputs inputs() {
        ScanPageInputs in;
        in.library = library.get();
        in.dataFolder = (folder.path() / "data").string();
        // Every call hands out the same shared source, so its scripts and counters carry over
        // across scans and pages.
        in.makeSource = [this] { return std::static_pointer_cast<ScanPageSource>(source); };
        // Each call makes fresh actions and repoints actions at them, so tests reach only the
        // newest.
        in.makeActions = [this] {
            auto made = std::make_unique<ScriptedActions>();
            actions = made.get();
            return std::unique_ptr<ScanSourceActions>(std::move(made));
        };
        in.preview = preview.get();
        in.lifecycle = &lifecycle;
        return in;
    }

    // A page controller attached to this world; `groupId` is the library page's selection.
    std::unique_ptr<ScanPageController> page(const QString& groupId = QString()) {
        auto controller = std::make_unique<ScanPageController>();
        controller->setInitialGroupId(groupId);
        controller->attach(inputs(), &messages);
        return controller;
    }

    // Where tests put real media files, beside the data folder.
    fs::path media() const { return folder.path() / "media"; }
};

// Runs the event loop until `done` holds (at most `ms`).
template <typename Predicate>
bool waitFor(Predicate done, int ms = 10000) {
    // Returns whether done held before the time ran out.
    return quorel::test::spinUntil(done, ms);
}

} // namespace quorel::features::library::test
