// A scan of 100,000 media files in 1,000 folders (with skipped folders, dot folders, 0-byte and
// other files beside them) against `find` with the same pruning and extensions, alternating,
// 5 runs each. The first run of each side must give exactly the same set of paths. Prints the
// peak memory growth of the scanning process over a scan.

#include <set>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "bench_support.h"
#include "data/system_media_scan_source.h"
#include "media_scan_channel.h"
#include "quorel_toolkit/binary_messenger.h"
#include "quorel_toolkit/method_channel.h"

using namespace quorel::bench;
using namespace quorel::data;
namespace fs = std::filesystem;

namespace {

// 1,000 folders of 100 media files each give the 100,000 paths that both sides must report.
constexpr int kFolders = 1000;
constexpr int kPerFolder = 100;

// Both lists have exactly 16 entries, the count that makeTree and findArguments index by.
const char* const kAudio[] = {".mp3",  ".flac", ".wav",  ".m4a", ".aac", ".ogg", ".opus", ".wma",
                              ".aiff", ".aif",  ".alac", ".amr", ".ape", ".ac3", ".caf",  ".m4b"};
const char* const kVideo[] = {".mp4", ".mkv",  ".mov", ".webm", ".avi", ".m4v",  ".wmv", ".3gp",
                              ".3g2", ".mpeg", ".mpg", ".ts",   ".mts", ".m2ts", ".flv", ".vob"};
const char* const kSkipped[] = {"$recycle.bin",
                                "system volume information",
                                "windows",
                                "program files",
                                "program files (x86)",
                                "programdata",
                                "appdata",
                                "node_modules",
                                "build",
                                "dist"};

// Creates the file with a single byte, or with none when empty is set, so that size filtering has
// something to exclude.
void touch(const fs::path& path, bool empty) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        fail("cannot create " + path.string());
    }
    if (!empty) {
        std::fputc(1, f);
    }
    std::fclose(f);
}

// n counts files across all folders. Even n takes an audio extension and odd n a video one, both
// at n % 16, so n = 3 gives kVideo[3] and "track 3.webm".
void makeTree(const fs::path& root) {
    int n = 0;
    for (int d = 0; d < kFolders; ++d) {
        // Groups 50 albums under each of the 20 folders g0 to g19.
        const fs::path folder =
            root / ("g" + std::to_string(d / 50)) / ("album " + std::to_string(d));
        fs::create_directories(folder);
        for (int f = 0; f < kPerFolder; ++f, ++n) {
            const char* ext = n % 2 == 0 ? kAudio[n % 16] : kVideo[n % 16];
            std::string name = "track " + std::to_string(f) + ext;
            // Every seventh name is uppercased, extension included, so matching must ignore case;
            // n = 7 gives "TRACK 7.3GP".
            if (n % 7 == 0) {
                for (auto& c : name) {
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                }
            }
            touch(folder / name, false);
        }
        // Neither the cover image nor the 0-byte mp3 may be reported, so each folder adds exactly
        // 100 paths.
        touch(folder / "cover.jpg", false);
        touch(folder / "empty.mp3", true);
    }
    // Each skipped folder holds one mp3 that must not be found.
    for (const char* skipped : kSkipped) {
        fs::create_directories(root / skipped);
        touch(root / skipped / "hidden.mp3", false);
    }
    // "Build" differs from "build" only in case, so skipping folders must ignore case too.
    fs::create_directories(root / "Build" / "x");
    touch(root / "Build" / "x" / "hidden.mp3", false);
    fs::create_directories(root / ".cache");
    touch(root / ".cache" / "hidden.mp3", false);
}

// Builds the find expression: directories named with a leading dot, or matching a skipped name
// without regard to case, are pruned; any other regular file larger than 0 bytes whose name ends
// in a listed extension, in any case, is printed.
QStringList findArguments(const fs::path& root) {
    // -mindepth 1 keeps the root itself from being tested against the prune list.
    QStringList args = {QString::fromStdString(root.string()), "-mindepth", "1", "-type", "d", "("};
    args << "-name"
         << ".*";
    for (const char* skipped : kSkipped) {
        args << "-o"
             << "-iname" << skipped;
    }
    args << ")"
         << "-prune"
         << "-o"
         << "-type"
         << "f"
         << "-size"
         << "+0c"
         << "(";
    // -o is placed between alternatives only, never before the first.
    bool first = true;
    for (const auto* list : {kAudio, kVideo}) {
        for (int i = 0; i < 16; ++i) {
            if (!first) {
                args << "-o";
            }
            first = false;
            args << "-iname" << QString("*") + list[i];
        }
    }
    args << ")"
         << "-print";
    return args;
}

// Reads a line of /proc/self/status that starts with key and returns the number that follows, in
// kB. It returns 0 if no line matches.
long statusKib(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind from position 0 tests for a prefix match only.
        if (line.rfind(key, 0) == 0) {
            return std::atol(line.c_str() + std::strlen(key));
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    const fs::path root = fs::path(temp.path().toStdString()) / "media";
    makeTree(root);

    // The plug-in's side of the channel: no default folders here, only the tree.
    quorel::toolkit::MessageBus bus;
    quorel::toolkit::MethodChannel plugin(bus.platformMessenger(), "quorel_media_scan");
    // Every call on the plug-in side gets an empty list back, so the scan walks only the root it
    // is given.
    plugin.setMethodCallHandler(
        [](const quorel::toolkit::MethodCall&, std::unique_ptr<quorel::toolkit::MethodResult> r) {
            r->success(quorel::toolkit::EncodableValue(quorel::toolkit::EncodableList{}));
        });
    quorel::MediaScanChannel channel(bus.appMessenger());
    SystemMediaScanSource source(channel);
    const QStringList args = findArguments(root);

    std::vector<double> ours;
    std::vector<double> theirs;
    long peakGrowth = 0;
    constexpr int kRuns = 5;
    for (int i = 0; i < kRuns; ++i) {
        std::set<std::string> mine;
        size_t found = 0;
        // The first run only counts, for a clean peak memory figure; the second keeps every
        // path for the comparison.
        const bool keep = i == 1;
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const long before = statusKib("VmRSS:");
        auto start = Clock::now();
        // Each batch adds to the count. Paths are kept only on the keeping run, and the callback
        // returns true for every batch.
        await(source.scan({}, {root.string()}, [&](MediaScanBatch batch) {
            found += batch.entries.size();
            if (keep) {
                for (auto& entry : batch.entries) {
                    mine.insert(std::move(entry.key));
                }
            }
            return true;
        }));
        const double scanned = millisSince(start);
        if (i == 0) {
            // Peak resident size after the scan minus resident size before it, taken only on the
            // first run.
            peakGrowth = statusKib("VmHWM:") - before;
        }
        start = Clock::now();
        const std::string out = run("find", args);
        const double reference = millisSince(start);
        size_t listed = 0;
        std::set<std::string> theirsSet;
        size_t pos = 0;
        // Each newline-terminated line of find's output is one path.
        while (pos < out.size()) {
            const size_t end = out.find('\n', pos);
            if (keep) {
                theirsSet.insert(out.substr(pos, end - pos));
            }
            ++listed;
            pos = end + 1;
        }
        // Every run must count exactly 100,000 paths on both sides. The sets of paths are compared
        // only on the run that kept them.
        if (found != static_cast<size_t>(kFolders * kPerFolder) || listed != found ||
            (keep && mine != theirsSet)) {
            fail("the scan and find disagree: " + std::to_string(found) + " vs " +
                 std::to_string(listed));
        }
        ours.push_back(scanned);
        theirs.push_back(reference);
        std::printf("run %d: scan %.1f ms, find %.1f ms\n", i + 1, scanned, reference);
    }
    std::printf("peak memory growth over the first scan: %ld KiB\n", peakGrowth);
    // Compares the five scan times against the five find times by median.
    report("scan of 100,000 files in 1,000 folders", ours, "find", theirs, "<= 1.5");
    return 0;
}
