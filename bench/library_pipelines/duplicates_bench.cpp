// A scanned import of 1,000 new files into a library of 50,000 items against the same import
// into an empty library, alternating, 5 runs each (or as many as the first argument says). Every
// run must import all 1,000 and find no duplicate; a second pass of the same files into the large
// library must find all of them.

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUuid>

#include "bench_support.h"
#include "data/data_folder_lock.h"
#include "data/library_controller.h"
#include "data/library_repository.h"
#include "data/modified_time.h"
#include "data/system_media_scan_source.h"
#include "media_scan_channel.h"
#include "quorel_toolkit/binary_messenger.h"

using namespace quorel::bench;
using namespace quorel::data;
namespace fs = std::filesystem;

namespace {

constexpr int kLibrary = 50000;
constexpr int kNew = 1000;

// Inspection always returns the same metadata and conversion does nothing, so the timed import
// involves no real media tool.
class FixedBackend : public MediaBackend {
public:
    QCoro::Task<AudioMetadata> inspect(std::string, bool) override {
        co_return AudioMetadata{"wav", 44100, 2, 16, 1000, true};
    }
    QCoro::Task<> convert(std::string, std::string, std::shared_ptr<ConversionToken>,
                          std::function<void(double)>) override {
        co_return;
    }
};

std::string uuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// Seeds differ per file, so files of equal length still hold different bytes.
void writeSized(const fs::path& path, size_t bytes, unsigned seed) {
    std::string content(bytes, '\0');
    std::mt19937 random(seed);
    for (auto& c : content) {
        c = static_cast<char>(random());
    }
    std::ofstream(path, std::ios::binary) << content;
}

// 50,000 stored originals with their rows; some share the new files' sizes (with other content
// and trusted digests), the way real libraries hold many files of similar length.
void fillLibrary(const fs::path& data) {
    // The lock covers the whole fill and is released when the function returns, after the
    // repository is closed.
    const DataFolderLock lock(data);
    if (!lock.held()) {
        fail("cannot lock the data folder " + data.string());
    }
    auto repository = await(LibraryRepository::open(data));
    std::vector<LibraryItem> items;
    for (int i = 0; i < kLibrary; ++i) {
        LibraryItem item;
        item.id = uuid();
        item.title = "old " + std::to_string(i);
        item.originalName = item.title + ".mp3";
        item.originalPath = (repository->originals() / (item.id + ".mp3")).string();
        item.status = LibraryStatus::needsConversion;
        // Dates vary with i, so the 50,000 rows do not all share one import time.
        item.importedAt = {2024, 1, 1 + i % 28, i % 24, i % 60, 0, i};
        // Stored sizes run from 2000 to 21999. The new files use 2000 + i * 13 % 20000, so new
        // file 1 (2013 bytes) has the same size as stored item 13.
        const size_t size = 2000 + static_cast<size_t>(i % 20000);
        writeSized(item.originalPath, size, static_cast<unsigned>(i + 100000));
        struct stat status {};
        ::stat(item.originalPath.c_str(), &status);
        // Every row gets the same fixed digest and different bytes from the new files. Because the
        // runs must report no duplicate, equal sizes alone cannot make a new file count as one.
        item.contentHash = std::string(64, 'a');
        // Size and modification time come from the file just written, so the rows match what is on
        // disk.
        item.originalSize = static_cast<int64_t>(status.st_size);
        item.originalModifiedMs = modifiedMs(status);
        items.push_back(std::move(item));
    }
    // All 50,000 rows are stored in one call.
    repository->saveGroupAssignments(items);
    repository->close();
}

struct Outcome {
    double millis;
    MediaImportResult result;
};

// Opens the folder, imports the entries and times only the import call. With cleanUp set, it
// removes what the import added, so the large library is back to 50,000 items for the next run.
Outcome importInto(const fs::path& data, const std::vector<MediaScanEntry>& entries,
                   quorel::MediaScanChannel& channel, bool cleanUp) {
    FixedBackend backend;
    const DataFolderLock lock(data);
    if (!lock.held()) {
        fail("cannot lock the data folder " + data.string());
    }
    auto repository = await(LibraryRepository::open(data));
    Outcome outcome{};
    {
        // The controller lives in this block, so it is closed and destroyed before the repository
        // is closed.
        LibraryController controller(backend, *repository);
        await(controller.initialize());
        // The item count before the import tells how many items the import added.
        const size_t before = controller.items().size();
        const auto start = Clock::now();
        outcome.result = await(controller.importScanned(
            entries, std::make_shared<SystemMediaScanSource>(channel), std::nullopt));
        outcome.millis = millisSince(start);
        if (cleanUp) {
            const auto items = controller.items();
            // Removes as many items from the front of the list as the import added, so the front
            // of items() must hold the new imports.
            for (size_t i = 0; i + before < items.size(); ++i) {
                await(controller.remove(items[i].id));
            }
        }
        await(controller.close());
    }
    repository->close();
    return outcome;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    // Everything lives in the temporary folder, which is deleted when temp goes out of scope.
    const fs::path base = temp.path().toStdString();
    const fs::path large = base / "large";
    fillLibrary(large);
    const fs::path in = base / "new";
    fs::create_directories(in);
    std::vector<MediaScanEntry> entries;
    for (int i = 0; i < kNew; ++i) {
        const fs::path path = in / ("new " + std::to_string(i) + ".mp3");
        writeSized(path, 2000 + static_cast<size_t>(i * 13 % 20000), static_cast<unsigned>(i));
        // The scan entries are built once, outside every timed span, and reused for every import.
        entries.push_back(await(MediaScanEntry::fromFile(path.string())));
    }
    quorel::toolkit::MessageBus bus;
    quorel::MediaScanChannel channel(bus.appMessenger());

    std::vector<double> ours;
    std::vector<double> theirs;
    // The first argument sets the run count. Anything that parses to less than 1, including
    // non-numeric text, gives 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    for (int i = 0; i < runs; ++i) {
        // Each run imports into the large library, then into a new empty folder. The order
        // alternates, so both sides see similar machine state.
        const Outcome big = importInto(large, entries, channel, true);
        const fs::path empty = base / ("empty-" + std::to_string(i));
        const Outcome small = importInto(empty, entries, channel, false);
        fs::remove_all(empty);
        // Both imports must give the same full result: all 1,000 files imported and no duplicate.
        if (big.result != MediaImportResult{kNew, 0, 0, false, {}} ||
            small.result != MediaImportResult{kNew, 0, 0, false, {}}) {
            fail("an import did not add all files");
        }
        ours.push_back(big.millis);
        theirs.push_back(small.millis);
        std::printf("run %d: into 50,000 items %.1f ms, into an empty library %.1f ms\n", i + 1,
                    big.millis, small.millis);
    }
    // The answers stay exact: the same files again are all duplicates.
    importInto(large, entries, channel, false);
    // The previous call leaves the 1,000 files in the library, so this second pass must report
    // every one of them as a duplicate and import none.
    const Outcome again = importInto(large, entries, channel, false);
    if (again.result != MediaImportResult{0, kNew, 0, false, {}}) {
        fail("a second pass did not find every duplicate");
    }
    report("scanned import of 1,000 files into 50,000 items", ours, "into an empty library", theirs,
           "<= 2");
    return 0;
}
