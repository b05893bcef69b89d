// The library's conversion queue (engine job, verifying probe, durable move, stored row, one item
// at a time) against the same engine conversions and verifying probes called directly one after
// the other. Runs alternate; every copy is checked before a time counts.
//
//   quorel_bench_convert_queue [files, default 20] [seconds each, default 60] [runs, default 5]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QUuid>

#include "data/data_folder_lock.h"
#include "data/library_controller.h"
#include "data/library_repository.h"
#include "data/native_media_backend.h"
#include "quorel_platform.h"
#include "quorel_toolkit/binary_messenger.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace quorel::data;

int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Prints the reason and ends the process with status 1; it never returns, even when called from
// inside a coroutine.
[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(1);
}

// Metadata passes only if it is both canonical and marked verified.
bool canonical(const AudioMetadata& m) {
    return m.isCanonical() && m.verified;
}

// Every copy converted and verified by the engine itself, one after the other.
QCoro::Task<double> direct(quorel::audio::NativeMedia& media,
                           const std::vector<std::string>& sources, fs::path out) {
    // The output folder is emptied and recreated so that every timing starts with no copies
    // present.
    fs::remove_all(out);
    fs::create_directories(out);
    const auto start = Clock::now();
    // The files are strictly sequential: each conversion is awaited and its copy probed before the
    // next one begins.
    for (size_t i = 0; i < sources.size(); ++i) {
        const std::string target = (out / (std::to_string(i) + ".flac")).string();
        auto job =
            media.convert(QString::fromStdString(sources[i]), QString::fromStdString(target));
        QFuture<void> done = job->done();
        co_await done;
        QCoro::Task<quorel::audio::MediaInfo> probing =
            media.probe(QString::fromStdString(target), true);
        const auto info = co_await probing;
        // Any copy that is not verified 48 kHz stereo 16-bit FLAC ends the program, so a time is
        // returned only for correct copies.
        if (info.codec != "flac" || info.sampleRate != 48000 || info.channels != 2 ||
            info.bitsPerSample != 16 || !info.verified) {
            die("direct conversion gave a wrong copy");
        }
    }
    co_return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same files as items of a fresh library, all requested at once.
QCoro::Task<double> queued(NativeMediaBackend& backend, const std::vector<std::string>& sources,
                           fs::path folder) {
    // Each run starts from an empty library, and the data folder lock must be held before the
    // repository is opened.
    fs::remove_all(folder);
    const DataFolderLock lock(folder);
    if (!lock.held()) {
        die("cannot lock the data folder " + folder.string());
    }
    auto opening = LibraryRepository::open(folder);
    std::unique_ptr<LibraryRepository> repository = co_await opening;
    std::vector<std::string> ids;
    for (size_t i = 0; i < sources.size(); ++i) {
        LibraryItem item;
        item.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        item.title = "tone " + std::to_string(i);
        // The original is a hard link to the source, so no audio bytes are copied; the link needs
        // the source and the library on one filesystem, and both are under the temporary
        // directory.
        item.originalPath = (repository->originals() / (item.id + ".wav")).string();
        item.originalName = item.title + ".wav";
        // needsConversion gives the controller something to convert once it is asked.
        item.status = LibraryStatus::needsConversion;
        item.importedAt = {2024, 1, 1, 0, 0, 0, static_cast<int>(i)};
        fs::create_hard_link(sources[i], item.originalPath);
        // Items are saved before the controller exists, so initialize() finds them in the
        // repository.
        repository->save(item);
        ids.push_back(item.id);
    }
    LibraryController controller(backend, *repository);
    QCoro::Task<> initializing = controller.initialize();
    co_await initializing;
    // Reports true while any item is still queued or converting.
    auto busy = [&] {
        for (const auto& item : controller.items()) {
            if (item.status == LibraryStatus::queued || item.status == LibraryStatus::converting) {
                return true;
            }
        }
        return false;
    };
    // The clock starts only after the repository is open and the controller is initialized, so
    // that setup is not counted.
    const auto start = Clock::now();
    // Every conversion is requested back to back, without waiting on any of them.
    for (const auto& id : ids) {
        controller.requestConversion(id);
    }
    // Polled rather than resumed inside the controller's own signal, so that the controller is
    // never destroyed below a frame of its own.
    while (busy()) {
        // Polling every 2 ms can add up to about 2 ms to the measured time.
        QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(2));
        co_await pause;
    }
    // The time is taken before the results are checked, so checking is not counted.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    for (const auto& item : controller.items()) {
        // Every item must end ready, with canonical, verified metadata and a playable file that
        // exists.
        if (item.status != LibraryStatus::ready || !item.metadata || !canonical(*item.metadata) ||
            !item.playablePath || !fs::exists(*item.playablePath)) {
            die("queued conversion of " + item.title +
                " did not end ready: " + item.error.value_or(""));
        }
    }
    QCoro::Task<> closing = controller.close();
    co_await closing;
    // One more pass through the event loop after close, before the controller and repository go
    // out of scope.
    QCoro::Task<> unwind = QCoro::sleepFor(std::chrono::milliseconds(1));
    co_await unwind;
    co_return elapsed;
}

// Sorts a copy of the values; an even count averages the two middle values, so {1, 3, 2, 4} gives
// 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
    // Runs are raised to at least 5, unlike files and seconds, which are raised only to 1.
    const int runs = argc > 3 ? std::max(5, std::atoi(argv[3])) : 5;
    char pattern[] = "/tmp/quorel-bench-queue-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    std::printf("generating %d WAVs of %d s (44.1 kHz stereo) in %s\n", files, seconds,
                dir.c_str());
    std::fflush(stdout);
    std::vector<std::string> sources;
    for (int i = 0; i < files; ++i) {
        const std::string path = (dir / ("source" + std::to_string(i) + ".wav")).string();
        // Each file gets its own tone, at 220 + 20·i Hz: file 3 is at 280 Hz.
        if (run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth",
                 std::to_string(seconds), "pinknoise", "sine", std::to_string(220 + 20 * i), "vol",
                 "0.5"}) != 0) {
            die("sox could not generate the sources");
        }
        sources.push_back(path);
    }

    quorel::toolkit::MessageBus bus; // no plug-in: WAVs never need it
    quorel::QuorelPlatform platform(bus.appMessenger());
    quorel::audio::NativeMedia media;
    // The backend wraps the same media object that direct() uses, so both paths drive one engine.
    NativeMediaBackend backend(platform, media);

    std::vector<double> queueTimes;
    std::vector<double> directTimes;
    auto bench = [&]() -> QCoro::Task<> {
        for (int r = 0; r < runs; ++r) {
            // Alternate which goes first, so neither always meets a warm or a cold cache.
            for (int k = 0; k < 2; ++k) {
                // Run 0 times the queue first, run 1 the direct path first, and so on alternately.
                if ((r + k) % 2 == 0) {
                    QCoro::Task<double> timing = queued(backend, sources, dir / "library");
                    queueTimes.push_back(co_await timing);
                    std::printf("run %d queue  %.3f s\n", r + 1, queueTimes.back());
                } else {
                    QCoro::Task<double> timing = direct(media, sources, dir / "direct");
                    directTimes.push_back(co_await timing);
                    std::printf("run %d direct %.3f s\n", r + 1, directTimes.back());
                }
                std::fflush(stdout);
            }
        }
    };
    bool failed = false;
    // An exception out of the benchmark is caught here, so the process still removes the temporary
    // directory and exits with status 1.
    auto guarded = [&]() -> QCoro::Task<> {
        try {
            QCoro::Task<> running = bench();
            co_await running;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "bench failed: %s\n", error.what());
            failed = true;
        }
    };
    QCoro::Task<> all = guarded();
    // Runs the event loop until every run is finished.
    QCoro::waitFor(all);
    fs::remove_all(dir);
    if (failed) {
        return 1;
    }
    const double q = median(queueTimes);
    const double d = median(directTimes);
    std::printf("%d files x %d s, %d runs each: queue median %.3f s, direct median %.3f s\n", files,
                seconds, runs, q, d);
    // The ratio is queue over direct, so above 1 means the queue is slower: 12.6 s against 12.0 s
    // prints 1.050.
    std::printf("queue=%.3fs direct=%.3fs ratio=%.3f\n", q, d, q / d);
    return 0;
}
