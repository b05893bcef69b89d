/*
 * Runs parec as a child whose standard output is the raw file, so the recording grows on disk
 * while a test plays. stopWhenHeard polls that file through hearClicks until enough click copies
 * have arrived, and stop ends the child with SIGINT and reaps it. The destructor calls stop, so
 * the recorder never outlives its object.
 */
#include "monitor_recorder.h"

#include "sound_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace quorel::test {

MonitorRecorder::MonitorRecorder(const PrivateSoundServer& server, std::string raw)
    : raw_(std::move(raw)) {
    std::vector<std::string> argv = {"parec",
                                     "--server=" + server.server(),
                                     std::string("--device=") + server.monitorName(),
                                     "--format=s16le",
                                     "--rate=48000",
                                     "--channels=2",
                                     "--raw"};
    std::vector<char*> args;
    for (auto& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // parec's output becomes the recording, truncated at each start and readable by the owner
    // only.
    posix_spawn_file_actions_addopen(&actions, 1, raw_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // On a failed spawn pid_ stays -1, so running() is false and stop does nothing.
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

MonitorRecorder::~MonitorRecorder() {
    stop();
}

HeardClicks MonitorRecorder::stopWhenHeard(size_t copies, int limitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // Rereads and parses the whole file every 100 ms; the loop also ends once the recorder has
    // stopped or the limit has passed.
    while (running() && hearClicks(raw_).copies.size() < copies &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop();
    // Read again after the child has exited, so its last output counts too.
    return hearClicks(raw_);
}

void MonitorRecorder::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGINT);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

} // namespace quorel::test
