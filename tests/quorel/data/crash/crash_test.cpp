#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crash_checks.h"
#include "test_support.h"

extern char** environ;

namespace quorel::test {
namespace {

namespace fs = std::filesystem;

const std::string kWorker = QUOREL_TEST_BIN_DIR "/quorel_crash_worker";

struct Pipeline {
    const char* mode;
    int files;
};

// The worker on a fresh data folder with small sources of its own.
class CrashRun {
public:
    explicit CrashRun(const Pipeline& pipeline) : pipeline_(pipeline) {
        std::mt19937 bytes(static_cast<unsigned>(pipeline.files * 7919));
        for (int i = 0; i < pipeline.files; ++i) {
            const std::string path = dir_.file("source-" + std::to_string(i) + ".wav");
            std::vector<unsigned char> content(300 * 1024 + static_cast<size_t>(i));
            for (auto& b : content) {
                b = static_cast<unsigned char>(bytes());
            }
            writeBytes(path, content);
            sources_[path] = sha256Of(path);
        }
    }
    std::vector<std::string> arguments() const {
        std::vector<std::string> args = {kWorker, pipeline_.mode, data().string()};
        for (const auto& [path, hash] : sources_) {
            args.push_back(path);
        }
        return args;
    }
    fs::path data() const { return dir_.path() / "data"; }
    std::vector<std::string> check() const { return checkAfterCrash(data(), sources_); }

private:
    Pipeline pipeline_;
    TempDir dir_;
    std::map<std::string, std::string> sources_;
};

// Starts the program and kills it after `delay`; answers whether it was still running then.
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

void expectSound(const CrashRun& run, const std::string& what) {
    const auto problems = run.check();
    for (const auto& problem : problems) {
        ADD_FAILURE() << what << ": " << problem;
    }
}

class CrashSafety : public ::testing::TestWithParam<Pipeline> {};

// Killed at an exact system call of the copy, the flushes, the renames and the database writes.
TEST_P(CrashSafety, KilledAtEachStepOfTheWay) {
    if (!haveProgram("strace")) {
        GTEST_SKIP() << "strace is not installed";
    }
    const std::vector<std::pair<std::string, int>> steps = {
        {"copy_file_range", 1}, {"copy_file_range", 3}, {"fsync", 1},     {"fsync", 2},
        {"fsync", 3},           {"fsync", 5},           {"renameat2", 1}, {"renameat2", 2},
        {"pwrite64", 1},        {"pwrite64", 4},        {"pwrite64", 9},  {"fdatasync", 1},
        {"fdatasync", 3},       {"unlink", 1}};
    for (const auto& [call, when] : steps) {
        CrashRun run(GetParam());
        // Killed at its step (strace ends by the same signal), not run to its end or failed.
        const std::string step = call + ":when=" + std::to_string(when);
        const auto result = runCommand(
            underStrace(call, "signal=SIGKILL:when=" + std::to_string(when), run.arguments()));
        EXPECT_EQ(result.exitCode, -1) << step << " never happened: " << result.output;
        expectSound(run, step);
    }
}

// Killed at random moments of the whole run; the seed is printed so a failure can be replayed.
TEST_P(CrashSafety, KilledAtRandomMoments) {
    const int kills = envNumber("QUOREL_CRASH_KILLS", 30);
    const unsigned seed = static_cast<unsigned>(
        envNumber("QUOREL_CRASH_SEED", static_cast<int>(std::random_device{}() & 0x7fffffff)));
    std::cout << "crash seed " << seed << " (QUOREL_CRASH_SEED), " << kills
              << " kills (QUOREL_CRASH_KILLS)" << std::endl;
    // How long a run takes when nobody stops it.
    CrashRun timing(GetParam());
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
        CrashRun run(GetParam());
        const auto delay = std::chrono::microseconds(moment(random));
        stillRunning += runAndKillAfter(run.arguments(), delay) ? 1 : 0;
        expectSound(run, "kill after " + std::to_string(delay.count()) + " us");
    }
    std::cout << stillRunning << " of " << kills << " runs were killed mid-way" << std::endl;
    // The moments span the whole run: most kills must hit a running worker.
    EXPECT_GE(stillRunning * 2, kills) << "too few kills hit a running worker";
}

// A data folder on a small memory file system of its own, in a private mount namespace: an
// import that does not fit fails with its text and leaves nothing; the next, smaller one works.
TEST_P(CrashSafety, AFullDiskFailsTheImportAndLeavesNothing) {
    if (geteuid() != 0 || !haveProgram("unshare")) {
        GTEST_SKIP() << "needs root and unshare for a private mount namespace";
    }
    TempDir dir;
    const std::string big = dir.file("big.wav");
    const std::string small = dir.file("small.wav");
    writeBytes(big, std::vector<unsigned char>(6 << 20, 0x11));
    writeBytes(small, std::vector<unsigned char>(1 << 20, 0x22));
    const std::string data = dir.file("data");
    fs::create_directories(data);
    const std::string script =
        "mount -t tmpfs -o size=4m quorel-full \"$1\" || exit 90\n"
        "\"$2\" \"$3\" \"$1\" \"$4\"; echo \"big=$?\"\n"
        "echo \"temp=$(ls -A \"$1/temp\")\"; echo \"originals=$(ls -A \"$1/library/originals\")\"\n"
        "\"$2\" \"$3\" \"$1\" \"$5\"; echo \"small=$?\"\n"
        "echo \"temp=$(ls -A \"$1/temp\")\"; echo \"count=$(ls -A \"$1/library/originals\" | wc "
        "-l)\"\n"
        "sqlite3 \"$1/database/quorel.sqlite\" 'SELECT count(*) FROM library'\n";
    const auto result = runCommand({"unshare", "-m", "--propagation", "private", "sh", "-c", script,
                                    "sh", data, kWorker, GetParam().mode, big, small});
    const std::string& out = result.output;
    ASSERT_EQ(result.exitCode, 0) << out;
    const std::string failure =
        std::string(GetParam().mode) == "pick"
            ? "notice: 无法导入 big.wav：FileSystemException: Cannot write file: No space left on "
              "device, path = '"
            : "error: big.wav：FileSystemException: Cannot write file: No space left on device, "
              "path = '";
    EXPECT_NE(out.find(failure + data + "/temp/"), std::string::npos) << out;
    EXPECT_NE(out.find("big=3\ntemp=\noriginals=\n"), std::string::npos) << out;
    EXPECT_NE(out.find("small=0\ntemp=\ncount=1\n1\n"), std::string::npos) << out;
}

// On a file system without no-replace rename (renameat2 answers EINVAL, as FUSE file systems
// without rename2 do) every file still reaches its place, and the library is as sound as ever.
TEST_P(CrashSafety, ImportsWhereRenameHasNoNoReplace) {
    if (!haveProgram("strace")) {
        GTEST_SKIP() << "strace is not installed";
    }
    CrashRun run(GetParam());
    const auto result = runCommand(underStrace("renameat2", "error=EINVAL", run.arguments()));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output.find("Invalid argument"), std::string::npos) << result.output;
    expectSound(run, "renameat2 answering EINVAL");
    std::vector<fs::path> originals;
    for (const auto& entry : fs::directory_iterator(run.data() / "library" / "originals")) {
        originals.push_back(entry.path());
    }
    EXPECT_EQ(originals.size(), static_cast<size_t>(GetParam().files));
}

INSTANTIATE_TEST_SUITE_P(Imports, CrashSafety,
                         ::testing::Values(Pipeline{"pick", 3}, Pipeline{"scanned", 3}),
                         [](const auto& info) { return std::string(info.param.mode); });

} // namespace
} // namespace quorel::test
