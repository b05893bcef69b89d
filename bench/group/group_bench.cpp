// quorel_bench_group [--seconds N]
// Three headless devices as separate processes, each in a network namespace of its own on one
// bridge, with the engine's test variant (one of them with its clock 1,000 s ahead where a time
// namespace can be made). Times the join (request to welcome, the bench approving at once), the
// start (play command to every device playing), plays one track of N seconds (30 by default) and
// pairs the same frame across the devices from their playback samples, then times a handover
// (approval to every device back in standby under the new master). Root only. Last line:
//   group: devices=3 join_ms=N start_ms=N p50_us=N p99_us=N max_us=N handover_ms=N
#include "peer/peer_group.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

using namespace quorel::test;
using std::chrono::milliseconds;

namespace {

long long msSince(PeerClock::time_point t) {
    return static_cast<long long>(
        std::chrono::duration_cast<milliseconds>(PeerClock::now() - t).count());
}

double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) {
        return 0.0;
    }
    const size_t at = std::min(sorted.size() - 1, static_cast<size_t>(p * sorted.size()));
    return sorted[at];
}

// The played-frames count steps at every output callback and stays until the next; a callback
// renders up to a fixed lead ahead of the device's position, so the samples taken right after a
// callback lie on one line, t = c + frames / rate, with the same lead on every device. For each
// second of the track, the least late sample of that second gives c on the host's clock (the
// peer reads its frames before its clock, so a sample is never early).
std::map<int64_t, double> lineBySecond(const PeerProcess& p, const std::string& task) {
    std::map<int64_t, double> out;
    for (const PeerSample& s : p.samples()) {
        if (s.task != task || s.frames <= 0) {
            continue;
        }
        const double c = static_cast<double>(s.clockUs - p.clockShiftUs()) -
                         static_cast<double>(s.frames) * 1e6 / 48000.0;
        const auto [it, fresh] = out.emplace(s.frames / 48000, c);
        if (!fresh) {
            it->second = std::min(it->second, c);
        }
    }
    return out;
}

std::string load() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

int fail(const char* what, const PeerProcess& p) {
    std::fprintf(stderr, "quorel_bench_group: %s (%s: %s)\n", what, p.id().c_str(),
                 p.state().dump().c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int seconds = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--seconds") {
            seconds = std::max(5, std::atoi(argv[i + 1]));
        }
    }
    if (geteuid() != 0) {
        std::printf("quorel_bench_group needs root (it puts each device in a network namespace); "
                    "stopping\n");
        return 1;
    }
    if (!haveProgram("sox")) {
        std::fprintf(stderr, "quorel_bench_group needs sox for its track\n");
        return 1;
    }
    NamespaceBridge bridge(3);
    if (!bridge.ok()) {
        std::fprintf(stderr, "quorel_bench_group: %s\n", bridge.why().c_str());
        return 1;
    }
    TempDir dir;
    const std::string track = dir.file("track.flac");
    runCommand({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", track, "synth",
                std::to_string(seconds), "sine", "440"});
    const bool ahead = timeNamespaceWorks(bridge.name(2));
    std::printf("load at the start: %s\n", load().c_str());
    std::printf("track: %d s canonical FLAC; devices on the simulated output; d2 %s\n", seconds,
                ahead ? "with its clock 1000 s ahead" : "on the host's clock (no time namespace)");

    // Sampled every 1 ms, so that some sample of every second falls just after a callback; the
    // offsets are upper bounds (a sample is late by up to its distance from the callback).
    constexpr int sampleMs = 1;
    PeerProcess master(QUOREL_SESSION_PEER, QUOREL_AUDIO_TESTING_SO, bridge.name(0), "m", false,
                       sampleMs);
    PeerProcess d1(QUOREL_SESSION_PEER, QUOREL_AUDIO_TESTING_SO, bridge.name(1), "d1", false,
                   sampleMs);
    PeerProcess d2(QUOREL_SESSION_PEER, QUOREL_AUDIO_TESTING_SO, bridge.name(2), "d2", ahead,
                   sampleMs);
    const Peers all{&master, &d1, &d2};

    if (!until(all, [&] { return master.text("phase") == "disconnected"; })) {
        return fail("the master never started", master);
    }
    master.send("create");
    if (!until(all, [&] { return master.text("phase") == "standby"; })) {
        return fail("no group", master);
    }
    long long joinMs = 0;
    for (PeerProcess* m : {&d1, &d2}) {
        if (!until(
                all, [&] { return hasDiscovered(*m); }, milliseconds(20000))) {
            return fail("the group was never discovered", *m);
        }
        const auto asked = PeerClock::now();
        m->send("join-room 0");
        if (!until(all, [&] { return pendingHas(master, m->id()); })) {
            return fail("the join never reached the master", master);
        }
        master.send("approve " + m->id());
        if (!until(all, [&] { return m->text("phase") == "standby"; })) {
            return fail("never welcomed", *m);
        }
        const long long ms = msSince(asked);
        std::printf("%s joined in %lld ms\n", m->id().c_str(), ms);
        joinMs = std::max(joinMs, ms);
    }
    if (!until(all, [&] { return memberCount(master) == 3 && memberCount(d2) == 3; })) {
        return fail("the member lists never settled", master);
    }

    const auto played = PeerClock::now();
    master.send("play " + track);
    if (!until(
            all,
            [&] {
                return std::all_of(all.begin(), all.end(),
                                   [](PeerProcess* p) { return p->audioState() == "playing"; });
            },
            milliseconds(20000))) {
        return fail("not every device played", master);
    }
    const long long startMs = msSince(played);
    std::printf("every device played %lld ms after the play command\n", startMs);
    if (!until(all, [&] { return !tasksOf(master).empty(); })) {
        return fail("no samples", master);
    }
    const std::string task = tasksOf(master).front();
    const auto reached = [&](const PeerProcess& p) {
        for (auto it = p.samples().rbegin(); it != p.samples().rend(); ++it) {
            if (it->task == task) {
                return it->frames;
            }
        }
        return int64_t{0};
    };
    const int64_t nearEnd = static_cast<int64_t>(seconds - 1) * 48000;
    if (!until(
            all,
            [&] {
                return reached(master) >= nearEnd && reached(d1) >= nearEnd &&
                       reached(d2) >= nearEnd;
            },
            milliseconds((seconds + 20) * 1000))) {
        return fail("the track did not play to its end on every device", d2);
    }

    // Offsets per second of the track (the first, with the start, and the last left out).
    std::vector<double> offsets;
    const std::vector<std::pair<PeerProcess*, PeerProcess*>> pairs{
        {&master, &d1}, {&master, &d2}, {&d1, &d2}};
    for (const auto& [a, b] : pairs) {
        const std::map<int64_t, double> la = lineBySecond(*a, task), lb = lineBySecond(*b, task);
        std::vector<double> pair;
        for (const auto& [second, c] : la) {
            const auto other = lb.find(second);
            if (second >= 1 && second < seconds - 1 && other != lb.end()) {
                pair.push_back(std::fabs(c - other->second));
            }
        }
        std::sort(pair.begin(), pair.end());
        const std::vector<double> interpolated = frameOffsetsUs(*a, *b, task, seconds - 1);
        std::printf("%s-%s: %zu seconds paired, median %.0f us, max %.0f us (interpolating "
                    "between samples instead: median %.0f us)\n",
                    a->id().c_str(), b->id().c_str(), pair.size(), percentile(pair, 0.5),
                    pair.empty() ? 0.0 : pair.back(), percentile(interpolated, 0.5));
        offsets.insert(offsets.end(), pair.begin(), pair.end());
    }
    std::sort(offsets.begin(), offsets.end());
    if (offsets.empty()) {
        return fail("no frame could be paired", master);
    }

    // Handover: d1 asks, the master approves; every device back in standby under d1. The
    // master's notice that the playlist finished comes first, so that it cannot hide the request.
    const std::string finished = "播放列表已完成";
    if (!until(
            all,
            [&] {
                return std::all_of(all.begin(), all.end(), [&](PeerProcess* p) {
                    return p->text("phase") == "standby" && p->text("notice") == finished;
                });
            },
            milliseconds(20000))) {
        return fail("the group never came back to standby", master);
    }
    d1.send("takeover");
    if (!until(all, [&] { return d1.text("notice") == "已申请接管，等待主控确认"; })) {
        return fail("the takeover request was not shown", d1);
    }
    // The request is not in the printed state: let it reach the master first.
    until(
        all, [] { return false; }, milliseconds(300));
    const auto approved = PeerClock::now();
    master.send("approve-takeover");
    const bool handed = until(all, [&] {
        for (PeerProcess* p : all) {
            if (p->text("masterId") != "d1" || p->text("phase") != "standby" ||
                memberCount(*p) != 3 || p->text("sessionId") != d1.text("sessionId")) {
                return false;
            }
            // The handover itself sets all of the above; the welcome shows the rejoin.
            if (p != &d1 && p->text("notice") != "已连接，等待主控选择资源") {
                return false;
            }
        }
        return true;
    });
    if (!handed) {
        return fail("the handover did not complete", master);
    }
    const long long handoverMs = msSince(approved);
    std::printf("every device rejoined the new master %lld ms after the approval\n", handoverMs);

    std::printf("load at the end: %s\n", load().c_str());
    std::printf("goal: p99 <= 100 us, start <= 2000 ms, handover <= 3000 ms; offsets from the "
                "devices' samples of their played frames every %d ms\n",
                sampleMs);
    std::printf("group: devices=3 join_ms=%lld start_ms=%lld p50_us=%.0f p99_us=%.0f max_us=%.0f "
                "handover_ms=%lld\n",
                joinMs, startMs, percentile(offsets, 0.50), percentile(offsets, 0.99),
                offsets.back(), handoverMs);
    return 0;
}
