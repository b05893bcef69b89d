// Crash safety of the conversion queue: the worker converts a small library and is killed at
// exact system calls and at random moments; a fresh start on the folder must then find a sound
// library. And a data folder too small for a copy.

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "data/library_controller.h"
#include "data/library_repository.h"
#include "library_test_support.h"
#include "test_support.h"

extern char** environ;

namespace quorel::data {
namespace {

namespace fs = std::filesystem;
using quorel::test::awaitTask;
using quorel::test::runCommand;

const std::string kWorker = QUOREL_TEST_BIN_DIR "/quorel_conversion_worker";

std::string sha256Of(const std::string& path) {
    return runCommand({"sha256sum", path}).output.substr(0, 64);
}

// The fresh start only loads and sweeps; it never inspects or converts.
class IdleBackend : public MediaBackend {
public:
    QCoro::Task<AudioMetadata> inspect(std::string, bool) override { co_return AudioMetadata{}; }
    QCoro::Task<> convert(std::string, std::string, std::shared_ptr<ConversionToken>,
                          std::function<void(double)>) override {
        co_return;
    }
};

// A seeded library of small WAVs in a fresh folder.
class ConversionRun {
public:
    explicit ConversionRun(int files) {
        for (int i = 0; i < files; ++i) {
            const std::string path = dir_.file("tone-" + std::to_string(i) + ".wav");
            quorel::test::writeWav16(path, 44100, 2,
                                     quorel::test::sineTone(44100, 2, 22050, 220.0 + 110 * i));
            sources_.push_back(path);
        }
        std::vector<std::string> args = {kWorker, "seed", data().string()};
        args.insert(args.end(), sources_.begin(), sources_.end());
        const auto seeded = runCommand(args);
        EXPECT_EQ(seeded.exitCode, 0) << seeded.output;
        for (const auto& item : awaitTask(LibraryRepository::open(data()))->loadItems()) {
            originals_[item.originalPath] = sha256Of(item.originalPath);
        }
    }
    std::vector<std::string> arguments() const { return {kWorker, "convert", data().string()}; }
    fs::path data() const { return dir_.path() / "data"; }

    // What a fresh start must find, one line per problem.
    std::vector<std::string> problems() const {
        std::vector<std::string> found;
        const auto integrity =
            runCommand({"sqlite3", (data() / "database" / "quorel.sqlite").string(),
                        "PRAGMA integrity_check"});
        if (integrity.output != "ok\n") {
            found.push_back("integrity_check: " + integrity.output);
        }
        IdleBackend backend;
        auto repository = awaitTask(LibraryRepository::open(data()));
        {
            LibraryController controller(backend, *repository);
            awaitTask(controller.initialize());
            awaitTask(controller.close());
        }
        for (const auto& entry : fs::directory_iterator(repository->temporary())) {
            found.push_back("left in temp: " + entry.path().filename().string());
        }
        std::set<std::string> named;
        for (const auto& item : repository->loadItems()) {
            if (item.status == LibraryStatus::queued || item.status == LibraryStatus::converting ||
                item.status == LibraryStatus::checking) {
                found.push_back("row still " + std::string(statusName(item.status)));
            }
            named.insert(fs::path(item.originalPath).filename().string());
            if (item.playablePath) {
                named.insert(fs::path(*item.playablePath).filename().string());
            }
            if (item.status == LibraryStatus::ready &&
                runCommand({"flac", "-t", "-s", item.playablePath.value_or("")}).exitCode != 0) {
                found.push_back("ready copy fails flac -t: " + item.playablePath.value_or(""));
            }
        }
        for (const auto& folder : {repository->originals(), repository->playable()}) {
            for (const auto& entry : fs::directory_iterator(folder)) {
                if (!named.contains(entry.path().filename().string())) {
                    found.push_back("not named by a row: " + entry.path().string());
                }
            }
        }
        for (const auto& [path, hash] : originals_) {
            if (sha256Of(path) != hash) {
                found.push_back("original changed: " + path);
            }
        }
        repository->close();
        return found;
    }

private:
    quorel::test::TempDir dir_;
    std::vector<std::string> sources_;
    std::map<std::string, std::string> originals_;
};

void expectSound(const ConversionRun& run, const std::string& what) {
    for (const auto& problem : run.problems()) {
        ADD_FAILURE() << what << ": " << problem;
    }
}

// Starts the worker, kills it after `delay`; answers whether it was still running then.
bool runAndKillAfter(const std::vector<std::string>& args, std::chrono::microseconds delay) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return false;
    }
    std::this_thread::sleep_for(delay);
    int status = 0;
    const bool running = waitpid(pid, &status, WNOHANG) == 0;
    if (running) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return running;
}

int envNumber(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::atoi(value) : fallback;
}

constexpr int kFiles = 3;

TEST(ConversionCrashSafety, KilledAtEachStepOfTheWay) {
    if (!quorel::test::haveProgram("strace")) {
        GTEST_SKIP() << "strace is not installed";
    }
    // The engine's writes of the copy, the flushes of the copy and its folder, the renames, the
    // database's writes and syncs, and the deletions of partial files.
    const std::vector<std::pair<std::string, int>> steps = {
        {"write", 5},     {"write", 40},    {"sync_file_range", 1}, {"fsync", 1},
        {"fsync", 2},     {"fsync", 3},     {"fsync", 6},           {"renameat2", 1},
        {"renameat2", 2}, {"renameat2", 3}, {"pwrite64", 1},        {"pwrite64", 3},
        {"pwrite64", 8},  {"fdatasync", 1}, {"fdatasync", 2},       {"fdatasync", 5},
        {"unlink", 1},    {"unlink", 3}};
    for (const auto& [call, when] : steps) {
        ConversionRun run(kFiles);
        // Killed at its step (strace ends by the same signal), not run to its end or failed.
        const std::string step = call + ":when=" + std::to_string(when);
        const auto result = runCommand(quorel::test::underStrace(
            call, "signal=SIGKILL:when=" + std::to_string(when), run.arguments()));
        EXPECT_EQ(result.exitCode, -1) << step << " never happened: " << result.output;
        expectSound(run, step);
    }
}

// On a file system without no-replace rename (renameat2 answers EINVAL) every copy still
// reaches "library/playable": all items end ready with sound copies and nothing left over.
TEST(ConversionCrashSafety, ConvertsWhereRenameHasNoNoReplace) {
    if (!quorel::test::haveProgram("strace")) {
        GTEST_SKIP() << "strace is not installed";
    }
    ConversionRun run(kFiles);
    const auto result =
        runCommand(quorel::test::underStrace("renameat2", "error=EINVAL", run.arguments()));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    size_t ready = 0;
    for (size_t at = 0; (at = result.output.find(" ready ", at)) != std::string::npos; ++at) {
        ++ready;
    }
    EXPECT_EQ(ready, static_cast<size_t>(kFiles)) << result.output;
    expectSound(run, "renameat2 answering EINVAL");
    size_t copies = 0;
    for (const auto& entry : fs::directory_iterator(run.data() / "library" / "playable")) {
        copies += entry.path().extension() == ".flac" ? 1 : 0;
    }
    EXPECT_EQ(copies, static_cast<size_t>(kFiles));
}

TEST(ConversionCrashSafety, KilledAtRandomMoments) {
    const int kills = envNumber("QUOREL_CRASH_KILLS", 30);
    const unsigned seed = static_cast<unsigned>(
        envNumber("QUOREL_CRASH_SEED", static_cast<int>(std::random_device{}() & 0x7fffffff)));
    std::cout << "crash seed " << seed << " (QUOREL_CRASH_SEED), " << kills
              << " kills (QUOREL_CRASH_KILLS)" << std::endl;
    ConversionRun timing(kFiles);
    const auto started = std::chrono::steady_clock::now();
    const auto whole = runCommand(timing.arguments());
    const auto length = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    ASSERT_EQ(whole.exitCode, 0) << whole.output;
    expectSound(timing, "uninterrupted");

    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> moment(0, length.count() * 11 / 10);
    int stillRunning = 0;
    for (int i = 0; i < kills; ++i) {
        ConversionRun run(kFiles);
        const auto delay = std::chrono::microseconds(moment(random));
        stillRunning += runAndKillAfter(run.arguments(), delay) ? 1 : 0;
        expectSound(run, "kill after " + std::to_string(delay.count()) + " us");
    }
    std::cout << stillRunning << " of " << kills << " runs were killed mid-way" << std::endl;
    // The moments span the whole run: most kills must hit a running worker.
    EXPECT_GE(stillRunning * 2, kills) << "too few kills hit a running worker";
}

// A data folder on a small memory file system of its own, in a private mount namespace: a copy
// that does not fit fails with the engine's text and leaves nothing; a smaller one then works.
TEST(ConversionCrashSafety, AFullDiskFailsTheConversionAndLeavesNothing) {
    if (geteuid() != 0 || !quorel::test::haveProgram("unshare")) {
        GTEST_SKIP() << "needs root and unshare for a private mount namespace";
    }
    quorel::test::TempDir dir;
    const std::string big = dir.file("noise.wav");
    const std::string small = dir.file("tone.wav");
    // Noise hardly compresses: its 48 kHz copy is larger than the WAV itself.
    ASSERT_EQ(runCommand({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", big, "synth", "9",
                          "whitenoise"})
                  .exitCode,
              0);
    quorel::test::writeWav16(small, 44100, 2, quorel::test::sineTone(44100, 2, 44100));
    const std::string data = dir.file("data");
    fs::create_directories(data);
    const std::string script =
        "mount -t tmpfs -o size=2600k quorel-full \"$1\" || exit 90\n"
        "\"$2\" seed \"$1\" \"$3\" || exit 91\n"
        "\"$2\" convert \"$1\"; echo \"big=$?\"\n"
        "echo \"temp=$(ls -A \"$1/temp\")\"; echo \"playable=$(ls -A \"$1/library/playable\")\"\n"
        "rm -f \"$1\"/library/originals/*; sqlite3 \"$1/database/quorel.sqlite\" 'DELETE FROM "
        "library'\n"
        "\"$2\" seed \"$1\" \"$4\" || exit 92\n"
        "\"$2\" convert \"$1\"; echo \"small=$?\"\n"
        "echo \"temp=$(ls -A \"$1/temp\")\"; echo \"copies=$(ls -A \"$1/library/playable\" | wc "
        "-l)\"\n"
        "flac -t -s \"$1\"/library/playable/*.flac 2>/dev/null && echo copy-ok\n";
    const auto result = runCommand({"unshare", "-m", "--propagation", "private", "sh", "-c", script,
                                    "sh", data, kWorker, big, small});
    const std::string& out = result.output;
    ASSERT_EQ(result.exitCode, 0) << out;
    EXPECT_NE(
        out.find("item noise.wav failed 写入失败，可能存储空间不足\nbig=3\ntemp=\nplayable=\n"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("item tone.wav ready \nsmall=0\ntemp=\ncopies=1\ncopy-ok\n"),
              std::string::npos)
        << out;
}

} // namespace
} // namespace quorel::data
