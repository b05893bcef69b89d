// A picked 1 GiB file imported end to end (copied into the library, flushed, hashed, its row
// stored) against `cp`, `sync` of the copy and `openssl dgst -sha256` of it, alternating, 5 runs
// each. Each run's stored digest and copy must match the reference before its time counts.

#include <QCoreApplication>
#include <QTemporaryDir>

#include "bench_support.h"
#include "data/data_folder_lock.h"
#include "data/library_controller.h"
#include "data/library_repository.h"

using namespace quorel::bench;
using namespace quorel::data;
namespace fs = std::filesystem;

namespace {

// Fixed metadata and a no-op conversion keep the timed import to copying, flushing, hashing and
// storing.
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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    const fs::path base = temp.path().toStdString();
    const fs::path source = base / "picked.wav";
    writeRandomFile(source, 1ULL << 30);
    // With -r, openssl prints the hex digest first, so the first 64 characters are the SHA-256
    // value.
    const std::string expected =
        run("openssl", {"dgst", "-sha256", "-r", QString::fromStdString(source.string())})
            .substr(0, 64);
    std::vector<double> ours;
    std::vector<double> theirs;
    constexpr int kRuns = 5;
    FixedBackend backend;
    for (int i = 0; i < kRuns; ++i) {
        // A new data folder for each run, removed at the end of the iteration, so every import
        // goes into an empty library.
        const fs::path data = base / ("data-" + std::to_string(i));
        const DataFolderLock lock(data);
        if (!lock.held()) {
            fail("cannot lock the data folder " + data.string());
        }
        auto repository = await(LibraryRepository::open(data));
        double mine = 0;
        {
            LibraryController controller(backend, *repository);
            // The controller is initialized before the clock starts, so only the import itself is
            // timed.
            await(controller.initialize());
            const auto start = Clock::now();
            await(controller.importFiles({{"picked.wav", source.string()}}));
            mine = millisSince(start);
            const auto items = controller.items();
            // The run counts only if exactly one item exists, its stored digest equals the
            // reference digest and its original has the source's size.
            if (items.size() != 1 || items[0].contentHash != expected ||
                fs::file_size(items[0].originalPath) != fs::file_size(source)) {
                fail("the import did not store the file: " + controller.notice().toStdString());
            }
            await(controller.close());
        }
        // The repository is closed before its folder is deleted.
        repository->close();
        fs::remove_all(data);

        const QString copy = QString::fromStdString((base / "copy.wav").string());
        // The reference time covers three process runs in a row, startup included: the copy, the
        // flush of the copy and its digest.
        const auto start = Clock::now();
        run("cp", {QString::fromStdString(source.string()), copy});
        run("sync", {copy});
        const std::string reference = run("openssl", {"dgst", "-sha256", "-r", copy}).substr(0, 64);
        const double ref = millisSince(start);
        // The copy is deleted each run, so cp always writes a new file.
        fs::remove(copy.toStdString());
        if (reference != expected) {
            fail("the reference copy differs");
        }
        ours.push_back(mine);
        theirs.push_back(ref);
        std::printf("run %d: import %.1f ms, cp + sync + openssl %.1f ms\n", i + 1, mine, ref);
    }
    // Compares the medians of the five runs of each side.
    report("picked import of 1 GiB", ours, "cp + sync + openssl dgst", theirs, "<= 1.1");
    return 0;
}
