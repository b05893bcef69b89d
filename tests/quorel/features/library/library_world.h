/*
 * Assembles a library page fixture: opening the world opens a repository in a temporary folder,
 * and seed and group write straight into it. Nothing else runs until start, which builds and
 * initializes the library controller over the fake backend, then a preview controller that owns a
 * scripted port. inputs hands the page callbacks that record plays, playlists, scan opens and
 * picks into public fields, and can hold plays until released. restart and the destructor close
 * the preview before the library, and the destructor closes the repository last.
 */
#pragma once

// The library page's world: a real repository in a temporary folder, a real library controller
// (inspection answers fixed metadata, conversions wait until cancelled), a real preview controller
// over a scripted port, a message host, and recording stand-ins for the shell's play callbacks,
// the scan-page opener and the file picker.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTimer>
#include <QTimer>
#include <QUrl>

#include "app/components/transient_messages.h"
#include "data/library_controller.h"
#include "data/library_errors.h"
#include "data/library_repository.h"
#include "features/library/library_inputs.h"
#include "features/library/library_presenter.h"
#include "library_test_support.h"
#include "preview_test_support.h"
#include "test_support.h"

namespace quorel::features::library::test {

using data::AudioMetadata;
using data::LibraryItem;
using data::LibraryStatus;

// Inspection ignores the path and always returns the same wav metadata, so every check and import
// sees a 61000 ms stereo file.
class WorldBackend : public data::MediaBackend {
public:
    QCoro::Task<AudioMetadata> inspect(std::string, bool) override {
        co_return AudioMetadata{"wav", 44100, 2, 16, 61000, true};
    }
    QCoro::Task<> convert(std::string, std::string, std::shared_ptr<data::ConversionToken> token,
                          std::function<void(double)> progress) override {
        // Progress rises 0.01 per 20 ms tick, so it reaches 0.5 after about a second, and is
        // capped at 0.99. The loop leaves only on cancellation, and then it throws
        // ConversionCancelled, so every conversion here ends cancelled.
        double done = 0;
        while (!token->cancelled) {
            QTimer timer;
            timer.start(20);
            co_await timer;
            done = std::min(0.99, done + 0.01);
            progress(done);
        }
        throw data::ConversionCancelled();
    }
};

// The defaults give an ungrouped audio item that needs conversion and has no metadata or error. An
// empty title or originalName falls back to the id, or to id.wav.
struct Seed {
    std::string id;
    std::string title;
    std::string category = "audio";
    LibraryStatus status = LibraryStatus::needsConversion;
    std::optional<std::string> groupId = std::nullopt;
    std::optional<AudioMetadata> metadata = std::nullopt;
    std::string originalName = {};
    std::optional<std::string> error = std::nullopt;
};

struct LibraryWorld {
    quorel::test::TempDir folder;
    WorldBackend backend;
    std::unique_ptr<data::LibraryRepository> repository;
    std::unique_ptr<data::LibraryController> library;
    // Points into the port that preview owns. It is only valid while preview exists, and start
    // replaces it.
    preview::test::ScriptedPort* port = nullptr;
    std::unique_ptr<preview::PreviewController> preview;
    QObject messageOwner;
    app::TransientMessages messages{&messageOwner};
    bool canPreview = true;
    // Counts seeds; it drives both the import time and the group order.
    int seeded = 0;

    // The stand-ins' records and answers.
    std::vector<std::string> plays;
    std::vector<std::vector<std::string>> playlists;
    // Plays wait for this to be set (when `holdPlays`).
    bool holdPlays = false;
    bool releasePlays = false;
    std::vector<std::optional<std::string>> scanOpens;
    std::optional<QString> scanAnswer;
    int picks = 0;
    std::vector<QUrl> pickAnswer;

    // Opening the repository is awaited here. The controllers wait for start, so seeds land first.
    LibraryWorld() {
        repository = quorel::test::awaitTask(data::LibraryRepository::open(folder.path()));
    }
    // Dependents close first: the preview, then the library, then the repository they both use.
    ~LibraryWorld() {
        if (preview) {
            preview::test::settle(preview->close());
        }
        if (library) {
            quorel::test::awaitTask(library->close());
        }
        repository->close();
    }

    // Writes a 64-byte file under the repository's originals, so every seeded item has a real
    // original on disk.
    std::string original(const std::string& id) {
        const auto path = repository->originals() / (id + ".wav");
        quorel::test::writeBytes(path.string(), std::vector<unsigned char>(64, 5));
        return path.string();
    }
    // Stored before the controller starts; seeded items are oldest first.
    void seed(const Seed& seed) {
        LibraryItem item;
        item.id = seed.id;
        item.title = seed.title.empty() ? seed.id : seed.title;
        item.originalPath = original(seed.id);
        item.originalName = seed.originalName.empty() ? seed.id + ".wav" : seed.originalName;
        item.category = seed.category;
        item.status = seed.status;
        // Spreads the counter over the day, hour, minute and second fields. Seed 0 reads 0:00:00
        // and seed 61 reads 0:01:01, so each seed is one second newer than the one before.
        item.importedAt = {
            2024, 1, 1 + seeded / 86400 % 28, seeded / 3600 % 24, seeded / 60 % 60, seeded % 60, 0};
        ++seeded;
        item.groupId = seed.groupId;
        // Set after the increment, so the first seed gets group order 1.
        item.groupOrder = seeded;
        item.metadata = seed.metadata;
        item.error = seed.error;
        // A ready seed plays from its original; no conversion is needed.
        if (seed.status == LibraryStatus::ready) {
            item.playablePath = item.originalPath;
        }
        repository->save(item);
    }
    void group(const std::string& id, const std::string& name, int64_t order = 0) {
        repository->saveGroup({id, name, order});
    }
    // Closes what runs and starts again over the same folder.
    void restart() {
        if (preview) {
            preview::test::settle(preview->close());
            preview.reset();
        }
        if (library) {
            quorel::test::awaitTask(library->close());
            library.reset();
        }
        start();
    }
    // The library is initialized before the preview is built. The preview's permission reads
    // canPreview on every call, so a test can change it at any time.
    void start() {
        library = std::make_unique<data::LibraryController>(backend, *repository);
        quorel::test::awaitTask(library->initialize());
        auto owned = std::make_unique<preview::test::ScriptedPort>();
        port = owned.get();
        preview = std::make_unique<preview::PreviewController>(
            []() -> QCoro::Task<bool> { co_return true; }, std::move(owned),
            [this] { return canPreview; }, []() -> QCoro::Task<void> { co_return; });
    }
    // Every callback captures this, so the world must outlive any page built from these inputs.
    LibraryPageInputs inputs() {
        LibraryPageInputs in;
        in.library = library.get();
        in.preview = preview.get();
        // The id is recorded before the hold, so a test can see a play while it is still held.
        in.onPlay = [this](LibraryItem item) -> QCoro::Task<void> {
            plays.push_back(item.id);
            while (holdPlays && !releasePlays) {
                QTimer timer;
                timer.start(5);
                co_await timer;
            }
        };
        in.onPlaylist = [this](std::vector<LibraryItem> items, int) -> QCoro::Task<void> {
            std::vector<std::string> ids;
            for (const auto& item : items) {
                ids.push_back(item.id);
            }
            playlists.push_back(ids);
            while (holdPlays && !releasePlays) {
                QTimer timer;
                timer.start(5);
                co_await timer;
            }
        };
        in.openScanPage =
            [this](std::optional<std::string> group) -> QCoro::Task<std::optional<QString>> {
            scanOpens.push_back(group);
            // A copy: the task's return would move from the member.
            std::optional<QString> answer = scanAnswer;
            co_return answer;
        };
        in.pickFiles = [this]() -> QCoro::Task<std::vector<QUrl>> {
            // Counts the calls and returns a copy of pickAnswer.
            ++picks;
            std::vector<QUrl> answer = pickAnswer;
            co_return answer;
        };
        return in;
    }
    const LibraryItem* item(const std::string& id) const { return library->itemById(id); }
};

} // namespace quorel::features::library::test
