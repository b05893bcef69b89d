// quorel_bench_acoustic [--runs N] [--normal-priority]
// What two devices on one sound server sound like together. A master and a member engine (clock
// sync over UDP, audio over TCP, on loopback) play one 8 s click track (a single-sample click
// every 0.25 s) into the same null sink of a private PulseAudio server that the benchmark starts.
// The master listens to the track's left channel, where the clicks fall on the quarter seconds;
// the member to its right, where each click comes 25 ms later. parec, the server's own
// recorder, takes the mix from the sink's monitor; the centre of each click, to a fraction of a
// sample, gives when each device played it, and the separation of the two copies less the
// 25 ms is how far apart the two outputs are, told apart up to 25 ms either way. Over
// those 25 ms the two devices' read rates differ by their drift corrections: 1200 frames at
// 100 ppm apart add 2.5 us.
// Runs N times on the machine as it is, then N times with busy processes 1.5 times the number of
// cores, started by the benchmark itself. --normal-priority leaves the device threads at normal
// priority. Last line:
//   acoustic: idle_p50_us=A idle_max_us=B loaded_p50_us=C loaded_max_us=D
#include "engine.h"
#include "monotonic_clock.h"
#include "output_clock.h"
#include "quorel_audio.h"
#include "sound_server.h"
#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace quorel::engine;

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint64_t kTrackFrames = 8 * kRate;
constexpr uint64_t kClickEvery = kRate / 4;
constexpr uint64_t kMemberDelay = 1200; // frames: 25 ms
constexpr int16_t kClick = 20000;
constexpr int64_t kStartAheadMicros = 3000000;

pid_t spawn(const std::vector<std::string>& argv, const std::string& out, bool errorsToo = false) {
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (errorsToo) {
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stop(pid_t& pid, int signal = SIGTERM) {
    if (pid > 0) {
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Left: a click on every quarter second; right: the same clicks 25 ms later.
bool writeClickTrack(const quorel::test::TempDir& dir, std::string& flac) {
    quorel::test::Samples samples(kTrackFrames * 2, 0);
    for (uint64_t at = kClickEvery; at + kMemberDelay < kTrackFrames; at += kClickEvery) {
        samples[at * 2] = kClick;
        samples[(at + kMemberDelay) * 2 + 1] = kClick;
    }
    const std::string wav = dir.file("clicks.wav");
    quorel::test::writeWav16(wav, kRate, 2, samples);
    flac = dir.file("clicks.flac");
    return quorel::test::runCommand({"flac", "-s", "-f", "-o", flac, wav}).exitCode == 0;
}

// The centres of the clicks in a recording (the left channel), in frames.
std::vector<double> clickCentres(const std::string& raw) {
    std::ifstream in(raw, std::ios::binary);
    std::vector<int16_t> samples;
    int16_t frame[2];
    while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) {
        samples.push_back(frame[0]);
    }
    std::vector<double> centres;
    size_t i = 0;
    while (i < samples.size()) {
        if (std::abs(samples[i]) < kClick / 10) {
            ++i;
            continue;
        }
        // One click spreads over two samples where a device's read position falls between
        // frames; the weighted centre keeps that fraction.
        double weight = 0.0;
        double moment = 0.0;
        size_t quiet = 0;
        for (; i < samples.size() && quiet < 4; ++i) {
            const double v = std::abs(static_cast<double>(samples[i]));
            if (v < 100.0) {
                ++quiet;
                continue;
            }
            quiet = 0;
            weight += v;
            moment += v * static_cast<double>(i);
        }
        centres.push_back(moment / weight);
    }
    return centres;
}

// Separations in microseconds of each master click and the member's copy of it.
std::vector<double> separations(const std::vector<double>& centres) {
    std::vector<double> out;
    for (size_t i = 0; i + 1 < centres.size(); ++i) {
        const double gap = centres[i + 1] - centres[i];
        if (gap > 0.0 && gap < kMemberDelay * 2.0) {
            out.push_back((gap - static_cast<double>(kMemberDelay)) * 1e6 / kRate);
            ++i;
        }
    }
    return out;
}

struct EngineDeleter {
    void operator()(Engine* engine) const { qr_destroy(engine); }
};
using EnginePtr = std::unique_ptr<Engine, EngineDeleter>;

bool waitForState(Engine& engine, int32_t state, int64_t limitMicros) {
    const int64_t until = nowMicros() + limitMicros;
    while (nowMicros() < until && engine.state.load() != state &&
           engine.state.load() != kStateFailed) {
        sleepMillis(5);
    }
    return engine.state.load() == state;
}

std::string statusText(Engine& engine) {
    char* doc = qr_status(&engine);
    std::string text = doc ? doc : "";
    qr_free(doc);
    return text;
}

struct RunResult {
    bool ok = false;
    std::vector<double> separations;
};

RunResult playOnce(const quorel::test::TempDir& dir, const quorel::test::PrivateSoundServer& server,
                   const std::string& flac, bool normalPriority, const std::string& label) {
    RunResult result;
    const std::string raw = dir.file("monitor.raw");
    const int underrunsBefore = server.underruns();
    pid_t recorder = spawn({"parec", "--server=" + server.server(),
                            std::string("--device=") + server.monitorName(), "--format=s16le",
                            "--rate=48000", "--channels=2", "--raw", "--latency-msec=20"},
                           raw);
    EnginePtr master(createEngine());
    EnginePtr member(createEngine());
    master->keepDevicePriority = normalPriority;
    member->keepDevicePriority = normalPriority;
    qr_output(master.get(), 1.0, 1, 0);
    qr_output(member.get(), 1.0, 2, 0);
    if (recorder <= 0 || qr_prepare_local(master.get(), flac.c_str(), "bench", "clicks", 0) != 0 ||
        !waitForState(*master, kStateReady, 10000000) ||
        qr_prepare_remote(member.get(), "127.0.0.1", master->audioPort.load(), "bench", "clicks") !=
            0 ||
        !waitForState(*member, kStateReady, 10000000)) {
        std::printf("%s: could not prepare: %s | %s\n", label.c_str(), statusText(*master).c_str(),
                    statusText(*member).c_str());
        stop(recorder, SIGINT);
        return result;
    }
    const int64_t start = qr_now_us() + kStartAheadMicros;
    if (qr_schedule(master.get(), start) != 0 || qr_schedule(member.get(), start) != 0) {
        std::printf("%s: schedule refused\n", label.c_str());
        stop(recorder, SIGINT);
        return result;
    }
    // What each engine believed while it played: the largest difference of the two measured
    // rates once both had three windows, and the worst phase error of either.
    double rateGap = 0.0;
    int64_t worstPhase = 0;
    while (master->state.load() <= kStatePlaying || member->state.load() <= kStatePlaying) {
        if (master->state.load() == kStatePlaying && member->state.load() == kStatePlaying) {
            if (master->hardwareRateWindows.load() >= 3 &&
                member->hardwareRateWindows.load() >= 3) {
                rateGap = std::max(rateGap, std::fabs(master->hardwareRatePpm.load() -
                                                      member->hardwareRatePpm.load()));
            }
            // Past the last frame the error only counts the queue still ahead of the speaker.
            if (master->playedFrames.load() < master->totalFrames.load() &&
                member->playedFrames.load() < member->totalFrames.load()) {
                worstPhase =
                    std::max<int64_t>({worstPhase, std::llabs(master->phaseErrorMicros.load()),
                                       std::llabs(member->phaseErrorMicros.load())});
            }
        }
        if (qr_now_us() > start + 12000000) {
            break;
        }
        sleepMillis(10);
    }
    const auto counts = [](Engine& e) {
        return e.audioClock ? e.audioClock->readingCounts() : OutputClock::ReadingCounts{};
    };
    const OutputClock::ReadingCounts masterReadings = counts(*master);
    const OutputClock::ReadingCounts memberReadings = counts(*member);
    const int32_t masterState = master->state.load();
    const int32_t memberState = member->state.load();
    const int32_t priorities = master->devicePriority.load() * 10 + member->devicePriority.load();
    if (masterState != kStateCompleted || memberState != kStateCompleted) {
        std::printf("%s: master %s\n%s: member %s\n", label.c_str(), statusText(*master).c_str(),
                    label.c_str(), statusText(*member).c_str());
    }
    sleepMillis(300);
    stop(recorder, SIGINT);
    master.reset();
    member.reset();

    const std::vector<double> centres = clickCentres(raw);
    result.separations = separations(centres);
    std::printf("%s: recorded %.2f s, %zu click copies, first at %.3f s, last at %.3f s\n",
                label.c_str(), static_cast<double>(std::filesystem::file_size(raw)) / 4 / kRate,
                centres.size(), centres.empty() ? 0.0 : centres.front() / kRate,
                centres.empty() ? 0.0 : centres.back() / kRate);
    std::vector<double> sorted = result.separations;
    for (double& s : sorted) {
        s = std::fabs(s);
    }
    std::sort(sorted.begin(), sorted.end());
    const size_t expected = (kTrackFrames - kMemberDelay - 1) / kClickEvery;
    std::printf("%s: clicks %zu of %zu, p50_us=%.1f max_us=%.1f, rate gap %.1f ppm, worst phase "
                "%lld us, states %d/%d, priorities %d/%d, readings refused %llu/%llu and "
                "%llu/%llu, underruns %d, load %s\n",
                label.c_str(), sorted.size(), expected,
                sorted.empty() ? 0.0 : sorted[sorted.size() / 2],
                sorted.empty() ? 0.0 : sorted.back(), rateGap, static_cast<long long>(worstPhase),
                masterState, memberState, priorities / 10, priorities % 10,
                static_cast<unsigned long long>(masterReadings.refused),
                static_cast<unsigned long long>(masterReadings.refused + masterReadings.returned),
                static_cast<unsigned long long>(memberReadings.refused),
                static_cast<unsigned long long>(memberReadings.refused + memberReadings.returned),
                server.underruns() - underrunsBefore, loadAverage().c_str());
    if (sorted.size() < expected && centres.size() >= 4) {
        std::printf("%s: first copies at frames %.1f %.1f %.1f %.1f\n", label.c_str(), centres[0],
                    centres[1], centres[2], centres[3]);
    }
    std::printf("%s: separations_us", label.c_str());
    for (double s : result.separations) {
        std::printf(" %.0f", s);
    }
    std::printf("\n");
    std::fflush(stdout);
    result.ok = masterState == kStateCompleted && memberState == kStateCompleted &&
                sorted.size() == expected;
    return result;
}

// Busy loops, one process each, stopped with the benchmark's group of them.
std::vector<pid_t> startLoad(unsigned count) {
    std::vector<pid_t> pids;
    for (unsigned i = 0; i < count; ++i) {
        const pid_t pid = spawn({"sh", "-c", "while :; do :; done"}, "/dev/null");
        if (pid > 0) {
            pids.push_back(pid);
        }
    }
    return pids;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0.0;
    }
    for (double& v : values) {
        v = std::fabs(v);
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

} // namespace

int main(int argc, char** argv) {
    int runs = 3;
    bool normalPriority = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--normal-priority") == 0) {
            normalPriority = true;
        }
    }
    for (const char* tool : {"pulseaudio", "pactl", "parec", "flac"}) {
        if (!quorel::test::haveProgram(tool)) {
            std::fprintf(stderr, "%s is not installed\n", tool);
            return 1;
        }
    }
    quorel::test::TempDir dir;
    std::string flac;
    if (!writeClickTrack(dir, flac)) {
        std::fprintf(stderr, "could not encode the click track\n");
        return 1;
    }
    quorel::test::PrivateSoundServer server(quorel::test::SoundServerKind::PulseAudio, dir.path());
    if (!server.ready()) {
        std::fprintf(stderr, "%s\n", server.failure().c_str());
        return 1;
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("acoustic: %d runs idle, then %d with %u busy processes on %u cores; device "
                "threads at %s priority\n",
                runs, runs, cores * 3 / 2, cores, normalPriority ? "normal" : "raised");
    std::vector<double> idle;
    std::vector<double> loaded;
    bool allOk = true;
    for (int phase = 0; phase < 2; ++phase) {
        std::vector<pid_t> load = phase == 1 ? startLoad(cores * 3 / 2) : std::vector<pid_t>{};
        for (int run = 1; run <= runs; ++run) {
            const std::string label =
                std::string(phase == 0 ? "idle" : "loaded") + " run " + std::to_string(run);
            RunResult r = playOnce(dir, server, flac, normalPriority, label);
            allOk = allOk && r.ok;
            auto& into = phase == 0 ? idle : loaded;
            into.insert(into.end(), r.separations.begin(), r.separations.end());
        }
        for (pid_t& pid : load) {
            stop(pid, SIGKILL);
        }
    }
    std::printf("acoustic: idle_p50_us=%.0f idle_max_us=%.0f loaded_p50_us=%.0f "
                "loaded_max_us=%.0f\n",
                percentile(idle, 0.5), percentile(idle, 1.0), percentile(loaded, 0.5),
                percentile(loaded, 1.0));
    return allOk ? 0 : 2;
}
