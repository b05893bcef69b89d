// quorel_bench_acoustic [--server pulseaudio|pipewire] [--lead-ms N] [--group] [--runs N]
//                       [--normal-priority]
// What two devices on one sound server sound like together. Both play one 8 s click track (a
// single-sample click every 0.25 s) into the same null sink of a private server that the
// benchmark starts (PulseAudio by default, or PipeWire with its pulse server), left idle: the
// recorder on its monitor keeps its default latency, which asks nothing of the sink. The master
// listens to the track's left channel, where the clicks fall on the quarter seconds; the member
// to its right, where each click comes 25 ms later. parec, the server's own recorder, takes the
// mix from the sink's monitor; the centre of each click, to a fraction of a sample, gives when
// each device played it, and the separation of the two copies less the 25 ms is how far apart
// the two outputs are, told apart up to 25 ms either way. Over those 25 ms the two devices' read
// rates differ by their drift corrections: 1200 frames at 100 ppm apart add 2.5 us.
// The two devices are a master and a member engine in this process (clock sync over UDP, audio
// over TCP, on loopback), started together at ready, then the master's clock plus the lead
// (--lead-ms, 1500 by default: the program's own); with --group (root only) two headless devices
// (quorel_session_peer on the real libquorel_audio.so) in network namespaces of their own form a
// group and play the track as a one-entry queue, through the session's own preparation and its
// common start 1.5 s ahead.
// Runs N times (3 by default) on the machine as it is, then N times with busy processes 1.5 times
// the number of cores, started by the benchmark itself. --normal-priority leaves the device
// threads of the engines in this process at normal priority. Last line:
//   acoustic: server=S lead_ms=N completed=K/N idle_p50_us=A idle_max_us=B loaded_p50_us=C
//   loaded_max_us=D
// (one line), where a run is completed when both devices completed the track.
#include "click_track.h"
#include "engine.h"
#include "monitor_recorder.h"
#include "monotonic_clock.h"
#include "output_clock.h"
#include "pipewire_output.h"
#include "quorel_audio.h"
#include "sound_server.h"
#include "test_support.h"

#ifdef QUOREL_SESSION_PEER
#include "peer/click_pair.h"

#include <QCoreApplication>
#endif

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
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace quorel::engine;
using namespace quorel::test;

namespace {

constexpr uint64_t kTrackFrames = 8 * kClickRate;
constexpr int64_t kProgramLeadMicros = 1500000;

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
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
    bool completed = false;
    HeardClicks heard;
};

void printRun(const std::string& label, const RunResult& r, const std::string& details,
              int underruns) {
    const size_t expected = clicksInTrack(kTrackFrames);
    std::printf("%s: %zu click copies, first at %.3f s, last at %.3f s\n", label.c_str(),
                r.heard.copies.size(),
                r.heard.copies.empty() ? 0.0 : r.heard.copies.front() / kClickRate,
                r.heard.copies.empty() ? 0.0 : r.heard.copies.back() / kClickRate);
    std::printf("%s: clicks %zu of %zu, p50_us=%.1f max_us=%.1f, %s, underruns %d, load %s\n",
                label.c_str(), r.heard.separationsUs.size(), expected, r.heard.medianUs(),
                r.heard.worstUs(), details.c_str(), underruns, loadAverage().c_str());
    if (r.heard.separationsUs.size() < expected && r.heard.copies.size() >= 4) {
        std::printf("%s: first copies at frames %.1f %.1f %.1f %.1f\n", label.c_str(),
                    r.heard.copies[0], r.heard.copies[1], r.heard.copies[2], r.heard.copies[3]);
    }
    std::printf("%s: separations_us", label.c_str());
    for (double s : r.heard.separationsUs) {
        std::printf(" %.0f", s);
    }
    std::printf("\n");
    std::fflush(stdout);
}

// A master and a member engine in this process.
RunResult playEngines(const TempDir& dir, const PrivateSoundServer& server, const std::string& flac,
                      bool normalPriority, int64_t leadMicros, const std::string& label) {
    RunResult result;
    // On PipeWire no server log sees a stall of the engine's own streams: the engine counts them.
    const int underrunsBefore = server.underruns() - static_cast<int>(pipeWireStalls());
    MonitorRecorder recorder(server, dir.file("monitor.raw"));
    EnginePtr master(createEngine());
    EnginePtr member(createEngine());
    master->keepDevicePriority = normalPriority;
    member->keepDevicePriority = normalPriority;
    qr_output(master.get(), 1.0, 1, 0);
    qr_output(member.get(), 1.0, 2, 0);
    // The master prepares on the sink as the run found it (idle), the member on a sink that the
    // master's stream already plays: how long each prepare took, to ready.
    const int64_t prepared = nowMicros();
    const bool masterReady =
        recorder.running() &&
        qr_prepare_local(master.get(), flac.c_str(), "bench", "clicks", 0) == 0 &&
        waitForState(*master, kStateReady, 10000000);
    const int64_t masterMicros = nowMicros() - prepared;
    if (!masterReady ||
        qr_prepare_remote(member.get(), "127.0.0.1", master->audioPort.load(), "bench", "clicks") !=
            0 ||
        !waitForState(*member, kStateReady, 10000000)) {
        std::printf("%s: could not prepare: %s | %s\n", label.c_str(), statusText(*master).c_str(),
                    statusText(*member).c_str());
        return result;
    }
    const int64_t memberMicros = nowMicros() - prepared - masterMicros;
    // Both engines read one clock: the member's measured offset is its error.
    const int64_t offsetAtStart = member->clockOffsetMicros.load();
    const int64_t rttAtStart = member->clockRttMicros.load();
    const int64_t start = qr_now_us() + leadMicros;
    if (qr_schedule(master.get(), start) != 0 || qr_schedule(member.get(), start) != 0) {
        std::printf("%s: schedule refused\n", label.c_str());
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
    const int64_t offsetAtEnd = member->clockOffsetMicros.load();
    if (masterState != kStateCompleted || memberState != kStateCompleted) {
        std::printf("%s: master %s\n%s: member %s\n", label.c_str(), statusText(*master).c_str(),
                    label.c_str(), statusText(*member).c_str());
    }
    master.reset();
    member.reset();
    result.heard = recorder.stopWhenHeard(clicksInTrack(kTrackFrames) * 2, 5000);
    result.completed = masterState == kStateCompleted && memberState == kStateCompleted;
    char details[400];
    std::snprintf(
        details, sizeof details,
        "prepared in %lld ms and %lld ms, clock offset %lld us (rtt %lld us) then %lld us, rate "
        "gap %.1f "
        "ppm, worst phase %lld us, states %d/%d, priorities %d/%d, readings refused %llu/%llu "
        "and %llu/%llu",
        static_cast<long long>(masterMicros / 1000), static_cast<long long>(memberMicros / 1000),
        static_cast<long long>(offsetAtStart), static_cast<long long>(rttAtStart),
        static_cast<long long>(offsetAtEnd), rateGap, static_cast<long long>(worstPhase),
        masterState, memberState, priorities / 10, priorities % 10,
        static_cast<unsigned long long>(masterReadings.refused),
        static_cast<unsigned long long>(masterReadings.refused + masterReadings.returned),
        static_cast<unsigned long long>(memberReadings.refused),
        static_cast<unsigned long long>(memberReadings.refused + memberReadings.returned));
    printRun(label, result, details,
             server.underruns() + static_cast<int>(pipeWireStalls()) - underrunsBefore);
    return result;
}

#ifdef QUOREL_SESSION_PEER
// The track as a one-entry queue of a group of two headless devices.
RunResult playGroup(const TempDir& dir, const PrivateSoundServer& server, ClickPair& pair,
                    const std::string& flac, const std::string& label) {
    RunResult result;
    const int underrunsBefore = server.underruns();
    MonitorRecorder recorder(server, dir.file("monitor.raw"));
    const int64_t played = nowMicros();
    result.completed = recorder.running() && pair.playQueue({flac}, std::chrono::seconds(40));
    const int64_t playedMicros = nowMicros() - played;
    result.heard = recorder.stopWhenHeard(clicksInTrack(kTrackFrames) * 2, 5000);
    const std::string prepared =
        pair.preparedMs().empty() ? "?" : std::to_string(std::lround(pair.preparedMs().front()));
    printRun(label, result,
             "prepared in " + prepared + " ms, play to finished in " +
                 std::to_string(playedMicros / 1000) + " ms, " + pair.ending() +
                 ", member while playing " + pair.memberWhilePlaying().dump(),
             server.underruns() - underrunsBefore);
    return result;
}
#endif

// Busy loops, one process each.
std::vector<pid_t> startLoad(unsigned count) {
    std::vector<pid_t> pids;
    for (unsigned i = 0; i < count; ++i) {
        char sh[] = "sh";
        char dashC[] = "-c";
        char loop[] = "while :; do :; done";
        char* args[] = {sh, dashC, loop, nullptr};
        pid_t pid = -1;
        if (posix_spawnp(&pid, "sh", nullptr, nullptr, args, environ) == 0) {
            pids.push_back(pid);
        }
    }
    return pids;
}

void stopLoad(std::vector<pid_t>& pids) {
    for (pid_t pid : pids) {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    pids.clear();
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

int usage() {
    std::fprintf(stderr,
                 "usage: quorel_bench_acoustic [--server pulseaudio|pipewire] [--lead-ms N] "
                 "[--group] [--runs N] [--normal-priority]\n");
    return 1;
}

} // namespace

int main(int argc, char** argv) {
#ifdef QUOREL_SESSION_PEER
    QCoreApplication app(argc, argv);
#endif
    int runs = 3;
    bool normalPriority = false;
    bool group = false;
    int64_t leadMicros = kProgramLeadMicros;
    SoundServerKind kind = SoundServerKind::PulseAudio;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--lead-ms" && i + 1 < argc) {
            // The engine refuses a start less than 20 ms ahead.
            leadMicros = std::max(21, std::atoi(argv[++i])) * int64_t{1000};
        } else if (arg == "--server" && i + 1 < argc) {
            const auto named = soundServerFromName(argv[++i]);
            if (!named) {
                return usage();
            }
            kind = *named;
        } else if (arg == "--group") {
            group = true;
        } else if (arg == "--normal-priority") {
            normalPriority = true;
        } else {
            return usage();
        }
    }
#ifndef QUOREL_SESSION_PEER
    if (group) {
        std::fprintf(stderr, "--group needs the headless device, which this build lacks\n");
        return 1;
    }
#endif
    if (group && (leadMicros != kProgramLeadMicros || normalPriority)) {
        std::fprintf(stderr, "--group plays as the program does: its own lead of 1500 ms, device "
                             "threads raised\n");
        return 1;
    }
    std::vector<std::string> tools = soundServerPrograms(kind);
    tools.insert(tools.end(), {"parec", "flac"});
    for (const std::string& tool : tools) {
        if (!haveProgram(tool)) {
            std::fprintf(stderr, "%s is not installed\n", tool.c_str());
            return 1;
        }
    }
    TempDir dir;
    const std::string flac = dir.file("clicks.flac");
    if (!writeClickTrack(flac, kTrackFrames)) {
        std::fprintf(stderr, "could not encode the click track\n");
        return 1;
    }
#ifdef QUOREL_SESSION_PEER
    std::unique_ptr<NamespaceBridge> bridge;
    std::unique_ptr<ClickPair> pair;
    if (group) {
        bridge = std::make_unique<NamespaceBridge>(2);
        if (!bridge->ok()) {
            std::fprintf(stderr, "--group: %s\n", bridge->why().c_str());
            return 1;
        }
    }
#endif
    PrivateSoundServer server(kind, dir.path() / "server");
    if (!server.ready()) {
        std::fprintf(stderr, "%s\n", server.failure().c_str());
        return 1;
    }
#ifdef QUOREL_SESSION_PEER
    if (group) {
        pair = std::make_unique<ClickPair>(QUOREL_SESSION_PEER, QUOREL_AUDIO_SO, *bridge);
        std::string why;
        if (!pair->form(why)) {
            std::fprintf(stderr, "--group: %s\n", why.c_str());
            return 1;
        }
    }
#endif
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("acoustic: %s, %s, lead %lld ms; %d runs idle, then %d with %u busy processes on "
                "%u cores; device threads at %s priority\n",
                server.name(),
                group ? "two headless devices in network namespaces" : "two engines in-process",
                static_cast<long long>(leadMicros / 1000), runs, runs, cores * 3 / 2, cores,
                normalPriority ? "normal" : "raised");
    std::vector<double> idle;
    std::vector<double> loaded;
    int completed = 0;
    bool allOk = true;
    for (int phase = 0; phase < 2; ++phase) {
        std::vector<pid_t> load = phase == 1 ? startLoad(cores * 3 / 2) : std::vector<pid_t>{};
        for (int run = 1; run <= runs; ++run) {
            const std::string label =
                std::string(phase == 0 ? "idle" : "loaded") + " run " + std::to_string(run);
            // The sink goes back to its long idle block once the last stream has left.
            sleepMillis(200);
#ifdef QUOREL_SESSION_PEER
            const RunResult r =
                group ? playGroup(dir, server, *pair, flac, label)
                      : playEngines(dir, server, flac, normalPriority, leadMicros, label);
#else
            const RunResult r = playEngines(dir, server, flac, normalPriority, leadMicros, label);
#endif
            completed += r.completed ? 1 : 0;
            allOk =
                allOk && r.completed && r.heard.separationsUs.size() == clicksInTrack(kTrackFrames);
            auto& into = phase == 0 ? idle : loaded;
            into.insert(into.end(), r.heard.separationsUs.begin(), r.heard.separationsUs.end());
        }
        stopLoad(load);
    }
    std::printf("acoustic: server=%s lead_ms=%lld completed=%d/%d idle_p50_us=%.0f "
                "idle_max_us=%.0f loaded_p50_us=%.0f loaded_max_us=%.0f\n",
                server.name(), static_cast<long long>(leadMicros / 1000), completed, runs * 2,
                percentile(idle, 0.5), percentile(idle, 1.0), percentile(loaded, 0.5),
                percentile(loaded, 1.0));
    return allOk ? 0 : 2;
}
