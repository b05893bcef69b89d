/*
 * Checks a data folder after a killed run, the way a fresh start would find it. It runs SQLite's
 * integrity check on the database when one exists, then opens the folder and initialises and
 * closes a controller over a backend that does no work, so only start-up steps touch the files. It
 * then compares the stored rows with the files in temp, originals and playable, checks stored
 * hashes and ready copies with sha256sum and flac -t, and checks that the outside sources are
 * unchanged. Every broken rule becomes one line of text, so an empty result means a sound folder.
 */
#include "crash_checks.h"

#include <set>

#include "data/library_controller.h"
#include "data/library_repository.h"
#include "library_test_support.h"
#include "test_support.h"

namespace quorel::test {

namespace fs = std::filesystem;
using namespace quorel::data;

namespace {

// Answers every inspection with empty metadata and every conversion at once, doing no work on
// files of its own.
class IdleBackend : public MediaBackend {
public:
    QCoro::Task<AudioMetadata> inspect(std::string, bool) override { co_return AudioMetadata{}; }
    QCoro::Task<> convert(std::string, std::string, std::shared_ptr<ConversionToken>,
                          std::function<void(double)>) override {
        co_return;
    }
};

// An iterator error, such as a missing folder, yields an empty set instead of throwing.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

} // namespace

std::string sha256Of(const std::string& path) {
    // sha256sum prints the 64 hex digits of the hash before the file name, so the first 64
    // characters are the hash.
    return runCommand({"sha256sum", path}).output.substr(0, 64);
}

std::vector<std::string> checkAfterCrash(const fs::path& dataFolder,
                                         const std::map<std::string, std::string>& sources) {
    std::vector<std::string> problems;
    const auto database = dataFolder / "database" / "quorel.sqlite";
    if (fs::exists(database)) {
        const auto integrity = runCommand({"sqlite3", database.string(), "PRAGMA integrity_check"});
        // A sound database answers with exactly one line, ok.
        if (integrity.exitCode != 0 || integrity.output != "ok\n") {
            problems.push_back("integrity_check: " + integrity.output);
        }
    }
    IdleBackend backend;
    auto repository = awaitTask(LibraryRepository::open(dataFolder));
    std::vector<LibraryItem> items;
    {
        // Initialising and closing a controller runs the start-up sweep, so what remains
        // afterwards is what a fresh start leaves.
        LibraryController controller(backend, *repository);
        awaitTask(controller.initialize());
        items = controller.items();
        awaitTask(controller.close());
    }
    // After the sweep any entry in temp is a problem.
    for (const auto& leftover : namesIn(repository->temporary())) {
        problems.push_back("left in temp: " + leftover);
    }
    std::set<std::string> named;
    // Rows are read again from the store after close, not from the controller's memory.
    for (const auto& item : repository->loadItems()) {
        // These statuses belong only to a run in progress, so no row may still hold one after a
        // fresh start.
        if (item.status == LibraryStatus::checking || item.status == LibraryStatus::queued ||
            item.status == LibraryStatus::converting) {
            problems.push_back("row still " + std::string(statusName(item.status)) + ": " +
                               item.id);
        }
        named.insert(fs::path(item.originalPath).filename().string());
        if (item.playablePath) {
            named.insert(fs::path(*item.playablePath).filename().string());
        }
        // Compared only when a hash is stored and the original still exists.
        if (item.contentHash && fs::exists(item.originalPath) &&
            *item.contentHash != sha256Of(item.originalPath)) {
            problems.push_back("stored hash differs from sha256sum: " + item.originalPath);
        }
        if (item.status == LibraryStatus::ready && item.playablePath &&
            runCommand({"flac", "-t", "-s", *item.playablePath}).exitCode != 0) {
            problems.push_back("ready copy fails flac -t: " + *item.playablePath);
        }
    }
    // Every file in originals and playable must be named by some row's original or playable path.
    for (const auto& folder : {repository->originals(), repository->playable()}) {
        for (const auto& name : namesIn(folder)) {
            if (!named.contains(name)) {
                problems.push_back("not named by a row: " + (folder / name).string());
            }
        }
    }
    // Reading the sources must never change them.
    for (const auto& [path, hash] : sources) {
        if (sha256Of(path) != hash) {
            problems.push_back("source changed: " + path);
        }
    }
    repository->close();
    return problems;
}

} // namespace quorel::test
