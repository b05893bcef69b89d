// Times LibraryRepository::loadItems on a library of 50,000 items and, in the same run, the
// sqlite3 command-line tool reading the same rows to /dev/null. The last line prints both
// medians and their ratio.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include "data/data_folder_lock.h"
#include "data/library_repository.h"

namespace {

using quorel::data::AudioMetadata;
using quorel::data::LibraryItem;
using quorel::data::LibraryRepository;
using quorel::data::LibraryStatus;
using Clock = std::chrono::steady_clock;

// Fixed sizes for the generated library and the timing loop; the seven runs make the median the
// fourth of the sorted times.
constexpr int kItems = 50000;
constexpr int kRuns = 7;
// The same text goes to the sqlite3 tool, so the raw reference reads the same rows in the same
// order that the load is timed against.
constexpr const char* kQuery = "SELECT data FROM library ORDER BY imported_at DESC, id";

// Gives a fresh random identifier in text form, without braces, for item ids, group ids and
// playable file names.
std::string uuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// Builds every item in memory before anything is stored, so the generation never falls inside a
// timed region.
std::vector<LibraryItem> makeItems(const std::filesystem::path& base) {
    // A fixed seed makes dates, durations and digests the same on every run; only the identifiers
    // change between runs.
    std::mt19937_64 random(7);
    std::vector<LibraryItem> items;
    items.reserve(kItems);
    // Three group ids are made once and shared by every grouped item.
    const std::string groups[] = {uuid(), uuid(), uuid()};
    for (int i = 0; i < kItems; ++i) {
        LibraryItem item;
        item.id = uuid();
        item.title =
            "第 " + std::to_string(i) + " 首 – Nocturne in E-flat, Op. " + std::to_string(i % 90);
        item.originalName = item.title + ".flac";
        item.originalPath = (base / "library" / "originals" / (item.id + ".flac")).string();
        // Every tenth item is video, and every seventh item needs conversion.
        item.category = i % 10 == 0 ? "video" : "audio";
        item.status = i % 7 == 0 ? LibraryStatus::needsConversion : LibraryStatus::ready;
        // Each field is drawn from a range that stays a valid calendar value; for example, the day
        // stays within 1 to 28, so every month accepts it.
        item.importedAt = {
            2020 + static_cast<int>(random() % 6), 1 + static_cast<int>(random() % 12),
            1 + static_cast<int>(random() % 28),   static_cast<int>(random() % 24),
            static_cast<int>(random() % 60),       static_cast<int>(random() % 60),
            static_cast<int>(random() % 1000000)};
        // Only ready items get a playable path; the items that need conversion keep it empty.
        if (item.status == LibraryStatus::ready) {
            item.playablePath =
                (base / "library" / "playable" / (item.id + "-" + uuid() + ".flac")).string();
        }
        // Durations fall between 60,000 and 659,999.
        item.metadata = AudioMetadata{
            "flac", 48000, 2, 16, static_cast<int64_t>(60000 + random() % 600000), true};
        // One item in three joins a group. For i = 12, i % 9 is 3, so it takes groups[1] with
        // groupOrder 12 / 9 = 1; the indexes can only be 0, 1 or 2.
        if (i % 3 == 0) {
            item.groupId = groups[i % 9 / 3];
            item.groupOrder = i / 9;
        }
        // Each item gets a single source key, built from a folder path chosen by i % 400, the file
        // name and numbers derived from i.
        item.sourceKeys = {"[\"/home/user/music/album " + std::to_string(i % 400) + "/" +
                           item.originalName + "\"," + std::to_string(20000000 + i) +
                           ",1700000000" + std::to_string(100 + i % 900) + "]"};
        // Sixty-four random hexadecimal digits plus a terminating NUL, copied into contentHash.
        char hash[65];
        for (int h = 0; h < 64; ++h) {
            hash[h] = "0123456789abcdef"[random() % 16];
        }
        hash[64] = '\0';
        item.contentHash = hash;
        item.originalSize = 20000000 + i;
        item.originalModifiedMs = 1700000000000 + i;
        items.push_back(std::move(item));
    }
    return items;
}

// Opens the repository on a nested event loop; a failure ends the run instead of hanging it.
std::unique_ptr<LibraryRepository> openRepository(const std::filesystem::path& base) {
    std::unique_ptr<LibraryRepository> repository;
    // The coroutine captures repository by reference. Catching the exception leaves repository
    // null, so the check below ends the process with code 1 instead of letting the exception
    // escape the event loop.
    auto run = [&]() -> QCoro::Task<> {
        try {
            repository = co_await LibraryRepository::open(base);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "cannot open the library: %s\n", error.what());
        }
    };
    // Spins a nested event loop until the open finishes.
    QCoro::waitFor(run());
    if (!repository) {
        std::exit(1);
    }
    return repository;
}

// Elapsed time as fractional milliseconds on the steady clock.
double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // For an even count this takes the upper of the two middle values, unlike the averaging median
    // in the pipeline benchmarks.
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    if (!temp.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const std::filesystem::path base = temp.path().toStdString();
    // The lock is held for the whole run; if it cannot be taken, the program exits before anything
    // is written.
    const quorel::data::DataFolderLock lock(base);
    if (!lock.held()) {
        std::fprintf(stderr, "cannot lock the data folder %s\n", base.c_str());
        return 1;
    }
    {
        auto repository = openRepository(base);
        repository->saveGroupAssignments(makeItems(base));
    }
    auto repository = openRepository(base);
    const QString database = QString::fromStdString(repository->databaseFile().string());

    std::vector<double> loads;
    std::vector<double> raws;
    size_t loaded = 0;
    for (int run = 0; run < kRuns; ++run) {
        auto start = Clock::now();
        // Only this call is inside the timed span. The count of the last run is checked after the
        // loop.
        const auto items = repository->loadItems();
        loads.push_back(millisSince(start));
        loaded = items.size();

        QProcess sqlite;
        // Output goes to the null device, so the reference pays for producing the rows but not for
        // keeping them.
        sqlite.setStandardOutputFile(QProcess::nullDevice());
        // The clock starts before the process starts, so sqlite3's startup counts in the raw time.
        start = Clock::now();
        sqlite.start("sqlite3", {database, kQuery});
        // The tool has 60 seconds per run. A timeout or a nonzero exit prints its error output and
        // ends the benchmark with code 1.
        if (!sqlite.waitForFinished(60000) || sqlite.exitCode() != 0) {
            std::fprintf(stderr, "sqlite3 failed: %s\n",
                         sqlite.readAllStandardError().toStdString().c_str());
            return 1;
        }
        raws.push_back(millisSince(start));
        std::printf("run %d: loadItems %.1f ms, sqlite3 %.1f ms\n", run + 1, loads.back(),
                    raws.back());
    }
    if (loaded != static_cast<size_t>(kItems)) {
        std::fprintf(stderr, "loaded %zu items instead of %d\n", loaded, kItems);
        return 1;
    }
    const double load = median(loads);
    const double raw = median(raws);
    // Prints load divided by raw; for example, 300 ms against 100 ms prints a ratio of 3.00, which
    // still meets the goal.
    std::printf("loadItems %d items: %.1f ms; sqlite3 reading the same rows to /dev/null: %.1f ms; "
                "ratio %.2f (goal <= 3)\n",
                kItems, load, raw, load / raw);
    return 0;
}
