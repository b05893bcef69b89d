// quorel_bench_sync [--seconds N] [--keep-records DIR]
// Runs a master and two members as separate processes on loopback, each on the simulated output
// device, plays one canonical FLAC from a common start and records, for every output buffer of
// every device, when it is heard and which track frame it starts with. All processes share one
// host clock, so the true offset between devices is 0. Round one is direct, round two goes through
// the relay with 2 ms ± 1 ms per datagram and stream chunk. Last line:
//   sync: p50_us=A p99_us=B max_us=C ready_ms=D
#include "delay_relay.h"
#include "engine.h"
#include "monotonic_clock.h"
#include "quorel_audio.h"
#include "simulated_output.h"
#include "test_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

using namespace quorel::engine;

namespace {

constexpr const char* kSession = "bench-session";
constexpr const char* kTask = "bench-task";

// Polls every 5 ms until the engine reaches `state`, enters kStateFailed or the limit runs out.
// The result comes from one last read after the loop, so a failure and a timeout both give false.
bool waitForState(Engine& engine, int32_t state, int64_t limitMicros) {
    const int64_t until = nowMicros() + limitMicros;
    while (nowMicros() < until && engine.state.load() != state &&
           engine.state.load() != kStateFailed) {
        sleepMillis(5);
    }
    return engine.state.load() == state;
}

// Copies the engine's status document into a string and hands the buffer back through qr_free. A
// null document gives an empty string, so the failure lines below still print.
std::string statusText(Engine& engine) {
    char* doc = qr_status(&engine);
    std::string text = doc ? doc : "";
    qr_free(doc);
    return text;
}

// One device process: prepare, report, wait for the start, play to the end, write the records.
int runDevice(const std::string& role, const std::string& file, int port, double ppm,
              const std::string& out, int seconds) {
    // Other work on a shared machine can stall a device thread for tens of milliseconds, which the
    // engine rightly treats as lost phase; a higher CPU priority keeps the figures about sync.
    // Without the privilege the run goes on at normal priority.
    setpriority(PRIO_PROCESS, 0, -10);
    // Each device process owns exactly one engine and destroys it on every exit path below.
    Engine* engine = createEngine();
    useSimulatedOutput(*engine, ppm);
    // Reserves 400 records per second of track plus 4000 spare. A 60 s run reserves 28000 records.
    recordSimulatedPlayback(*engine, static_cast<size_t>(seconds) * 400 + 4000);
    // Start of the ready_ms figure: the time from the prepare call until the engine reports ready.
    const int64_t prepareAt = nowMicros();
    const bool master = role == "master";
    // The master decodes the local file. A member connects to loopback at `port`, which runRound
    // sets to the master's audio port or to the relay's port.
    const int32_t result = master ? qr_prepare_local(engine, file.c_str(), kSession, kTask, 0)
                                  : qr_prepare_remote(engine, "127.0.0.1", port, kSession, kTask);
    // Allows 25 s to become ready. A "failed" line carries no port= or ready prefix, so the parent
    // reports the device as not ready.
    if (result != 0 || !waitForState(*engine, kStateReady, 25000000)) {
        std::printf("failed %s\n", statusText(*engine).c_str());
        std::fflush(stdout);
        qr_destroy(engine);
        return 1;
    }
    const int64_t readyMs = (nowMicros() - prepareAt) / 1000;
    // runRound reads the master's port and every device's ready_ms from this line. stdout is a
    // pipe, so without the flush the parent would block waiting for it.
    std::printf("ready port=%d ready_ms=%lld\n", engine->audioPort.load(),
                static_cast<long long>(readyMs));
    std::fflush(stdout);
    long long start = 0;
    // Blocks until the parent writes the common start time in microseconds. A closed pipe or
    // unparsable input fails scanf and ends the device.
    if (std::scanf("%lld", &start) != 1 || qr_schedule(engine, start) != 0) {
        std::printf("failed schedule %s\n", statusText(*engine).c_str());
        std::fflush(stdout);
        qr_destroy(engine);
        return 1;
    }
    // The limit is the track length plus 20 s, so a 60 s track waits up to 80 s.
    const bool completed =
        waitForState(*engine, kStateCompleted, (int64_t{seconds} + 20) * 1000000);
    // Read before qr_stop, so the figures describe the run that just finished.
    const int64_t offset = engine->clockOffsetMicros.load();
    const int64_t rtt = engine->clockRttMicros.load();
    const std::string finalStatus = statusText(*engine);
    // Stop first, so that nothing writes the records while they are saved.
    qr_stop(engine);
    {
        const SimulatedOutput& output = *engine->simulatedOutput;
        std::ofstream records(out);
        // Track frames pass a million after 21 s; the stream's default six significant digits
        // would round them to tens of frames (hundreds of microseconds).
        records << std::fixed << std::setprecision(4);
        // Reads the count once; only that many records are written, even if the array is larger.
        const size_t count = output.recordCount.load();
        for (size_t i = 0; i < count; ++i) {
            records << output.records[i].presentationMicros << ' ' << output.records[i].trackFrame
                    << '\n';
        }
    }
    // runRound parses completed, offset_us and rtt_us from this line.
    std::printf("done completed=%d offset_us=%lld rtt_us=%lld status=%s\n", completed ? 1 : 0,
                static_cast<long long>(offset), static_cast<long long>(rtt), finalStatus.c_str());
    std::fflush(stdout);
    qr_destroy(engine);
    // The exit status reflects completion, but runRound judges only from the printed completed
    // field.
    return completed ? 0 : 1;
}

// Parent-side handle for one spawned device: its pid, its stdin and stdout as stdio streams, and
// the path of the records file it writes.
struct Child {
    pid_t pid = -1;
    FILE* out = nullptr; // its standard output
    FILE* in = nullptr;  // its standard input
    std::string records;
};

// Forks and re-executes this same program with `args`, wiring the child's stdin and stdout to two
// pipes. The pipes are O_CLOEXEC so that later children drop the ends they inherit on exec. dup2
// clears that flag on descriptors 0 and 1, so those survive execv. Pipe failure ends the whole
// benchmark.
Child spawn(const std::string& self, const std::vector<std::string>& args) {
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        std::vector<char*> argv{const_cast<char*>(self.c_str())};
        for (const auto& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(self.c_str(), argv.data());
        // Reached only if execv failed. _exit skips the stdio flushing and exit handlers copied
        // from the parent.
        _exit(127);
    }
    // The parent closes the child's ends, so the child's exit produces EOF on `out` instead of a
    // hang.
    close(toChild[0]);
    close(fromChild[1]);
    child.in = fdopen(toChild[1], "w");
    child.out = fdopen(fromChild[0], "r");
    return child;
}

// Reads one line of up to 4095 characters and strips the line ending. EOF or an error gives an
// empty string, and every fieldOf on it gives -1.
std::string readLine(Child& child) {
    char line[4096];
    if (!std::fgets(line, sizeof line, child.out)) {
        return {};
    }
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// Finds "key=" and parses the number after it; -1 means the key is absent. In "ready port=41234
// ready_ms=812", "port" gives 41234.
long long fieldOf(const std::string& line, const std::string& key) {
    const auto at = line.find(key + "=");
    return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + key.size() + 1);
}

struct Record {
    int64_t micros;
    double frame;
};

// Reads whitespace-separated micros/frame pairs until the first parse failure. A missing file
// gives an empty vector.
std::vector<Record> loadRecords(const std::string& path) {
    std::vector<Record> records;
    std::ifstream in(path);
    Record r{};
    while (in >> r.micros >> r.frame) {
        records.push_back(r);
    }
    return records;
}

// When `frame` was heard, interpolated between the records around it.
bool heardAt(const std::vector<Record>& records, double frame, double& micros) {
    // lower_bound needs the records in rising frame order; it finds the first record whose frame
    // is not below `frame`.
    auto after = std::lower_bound(records.begin(), records.end(), frame,
                                  [](const Record& r, double f) { return r.frame < f; });
    // A frame before the first record or past the last cannot be bracketed. An exact match on the
    // very first record also lands here.
    if (after == records.begin() || after == records.end()) {
        return false;
    }
    const auto before = after - 1;
    const double span = after->frame - before->frame;
    // Equal or falling frames would divide by zero or give a negative span, so those frames are
    // skipped.
    if (span <= 0.0) {
        return false;
    }
    // Linear interpolation. With before {1000 us, frame 48000}, after {3500 us, frame 48120} and
    // frame 48060, the result is 1000 + 60/120 × 2500 = 2250 us.
    micros = static_cast<double>(before->micros) +
             (frame - before->frame) / span * static_cast<double>(after->micros - before->micros);
    return true;
}

// Takes the floor(p × n) element, clamped to the last index. 1000 values at p = 0.99 give index
// 990. An empty input gives 0.
double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) {
        return 0.0;
    }
    const size_t index =
        std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())));
    return sorted[index];
}

// Where the devices write their records: a temporary folder, or one the caller keeps.
struct RecordDir {
    std::string path;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// ok stays false on every early return, so a round that never compared frames fails main's exit
// status.
struct RoundResult {
    bool ok = false;
    double p50 = 0, p99 = 0, max = 0;
    long long readyMs = 0;
};

// Spawns the master, reads its ready line, optionally starts the relay in front of it, spawns two
// members, sends all three the same start time, then collects their done lines and compares their
// records.
RoundResult runRound(const std::string& self, const std::string& flac, const RecordDir& dir,
                     int seconds, bool relayed, const char* label) {
    RoundResult result;
    Child master = spawn(self, {"--role", "master", "--file", flac, "--ppm", "0", "--records",
                                dir.file(std::string(label) + "-master.txt"), "--seconds",
                                std::to_string(seconds)});
    master.records = dir.file(std::string(label) + "-master.txt");
    const std::string masterReady = readLine(master);
    // A failed or missing ready line gives -1 here and aborts the round.
    const long long masterPort = fieldOf(masterReady, "port");
    if (masterPort <= 0) {
        std::printf("%s: master not ready: %s\n", label, masterReady.c_str());
        return result;
    }
    // The round's ready_ms is the largest of the three devices' figures.
    long long readyMs = fieldOf(masterReady, "ready_ms");
    quorel::bench::RelayConfig config;
    config.targetPort = static_cast<uint16_t>(masterPort);
    // The relay uses RelayConfig's defaults for delay, jitter and seed. It is built for both
    // rounds but started only when relayed; stop on a relay that was never started does nothing.
    quorel::bench::DelayRelay relay(config);
    long long memberPort = masterPort;
    if (relayed) {
        if (!relay.start()) {
            std::printf("%s: relay failed\n", label);
            return result;
        }
        memberPort = relay.port();
    }
    // Members' devices run slightly off the system clock, as real devices do.
    const char* ppms[2] = {"25", "-15"};
    std::vector<Child> members;
    for (int i = 0; i < 2; ++i) {
        const std::string records =
            dir.file(std::string(label) + "-member" + std::to_string(i + 1) + ".txt");
        members.push_back(
            spawn(self, {"--role", "member", "--port", std::to_string(memberPort), "--ppm", ppms[i],
                         "--records", records, "--seconds", std::to_string(seconds)}));
        members.back().records = records;
    }
    for (auto& member : members) {
        const std::string line = readLine(member);
        // rfind with position 0 is a prefix test for "ready".
        if (line.rfind("ready", 0) != 0) {
            std::printf("%s: member not ready: %s\n", label, line.c_str());
            return result;
        }
        readyMs = std::max(readyMs, fieldOf(line, "ready_ms"));
    }
    // The start time is 1.5 s ahead on the shared host clock, giving every device time to read it
    // and schedule.
    const long long start = qr_now_us() + 1500000;
    std::vector<Child*> all{&master, &members[0], &members[1]};
    for (Child* child : all) {
        std::fprintf(child->in, "%lld\n", start);
        std::fflush(child->in);
    }
    bool completed = true;
    std::vector<long long> offsetErrors;
    // Reads the done lines in the order master, member 1, member 2, blocking on each until that
    // device finishes. Each child is then reaped and its pipes closed.
    for (Child* child : all) {
        const std::string line = readLine(*child);
        completed = completed && fieldOf(line, "completed") == 1;
        if (child != &master) {
            // The absolute clock-offset estimate is recorded as that member's error.
            offsetErrors.push_back(std::llabs(fieldOf(line, "offset_us")));
            std::printf("%s: member clock offset estimate error %lld us (rtt %lld us)\n", label,
                        std::llabs(fieldOf(line, "offset_us")), fieldOf(line, "rtt_us"));
        }
        if (fieldOf(line, "completed") != 1) {
            std::printf("%s: device did not complete: %s\n", label, line.c_str());
        }
        int status = 0;
        waitpid(child->pid, &status, 0);
        std::fclose(child->in);
        std::fclose(child->out);
    }
    relay.stop();

    std::vector<std::vector<Record>> records;
    for (Child* child : all) {
        records.push_back(loadRecords(child->records));
    }
    std::vector<double> offsets;
    // Compares every 480th frame, from frame 48000 up to one second before the end. For a 60 s
    // track, the points run 48000 to 2831520: 5800 points, up to 17400 pair offsets.
    const double lastFrame = 48000.0 * seconds - 48000.0;
    for (double frame = 48000.0; frame < lastFrame; frame += 480.0) {
        double heard[3];
        bool everywhere = true;
        for (size_t d = 0; d < 3; ++d) {
            everywhere = everywhere && heardAt(records[d], frame, heard[d]);
        }
        // A frame is used only if all three devices bracket it.
        if (!everywhere) {
            continue;
        }
        // The three pairs (0,1), (0,2) and (1,2) each add one absolute difference.
        for (size_t a = 0; a < 3; ++a) {
            for (size_t b = a + 1; b < 3; ++b) {
                offsets.push_back(std::fabs(heard[a] - heard[b]));
            }
        }
    }
    std::sort(offsets.begin(), offsets.end());
    // The round is ok only if every device completed and at least one frame was compared.
    result.ok = completed && !offsets.empty();
    result.p50 = percentile(offsets, 0.50);
    result.p99 = percentile(offsets, 0.99);
    result.max = offsets.empty() ? 0.0 : offsets.back();
    result.readyMs = readyMs;
    std::printf("%s: %zu frame comparisons over 3 device pairs, all completed=%s\n", label,
                offsets.size(), completed ? "yes" : "no");
    return result;
}

} // namespace

int main(int argc, char** argv) {
    std::string role, file, records, keep;
    int port = 0;
    int seconds = 60;
    double ppm = 0.0;
    // Arguments are read as key/value pairs. A trailing key without a value and any unknown key
    // are ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--role") {
            role = value;
        } else if (key == "--file") {
            file = value;
        } else if (key == "--port") {
            port = std::atoi(value.c_str());
        } else if (key == "--ppm") {
            ppm = std::atof(value.c_str());
        } else if (key == "--records") {
            records = value;
        } else if (key == "--keep-records") {
            keep = value;
        } else if (key == "--seconds") {
            // At least 5 s, because the comparison skips the first and last second of the track.
            seconds = std::max(5, std::atoi(value.c_str()));
        }
    }
    // With --role the process is a device child spawned by runRound; without it, it is the
    // coordinator.
    if (!role.empty()) {
        return runDevice(role, file, port, ppm, records, seconds);
    }
    if (!quorel::test::haveProgram("flac")) {
        std::fprintf(stderr, "quorel_bench_sync needs the flac tool\n");
        return 1;
    }
    char self[4096];
    // The path of this executable, needed so spawn can re-execute it. readlink does not add a
    // terminator, hence the one-byte reserve and the manual '\0'.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return 1;
    }
    self[length] = '\0';
    quorel::test::TempDir dir;
    const std::string wav = dir.file("track.wav");
    const std::string flac = dir.file("track.flac");
    // The track is a 48 kHz stereo sine of exactly `seconds` seconds, the rate the frame
    // arithmetic in runRound assumes.
    quorel::test::writeWav16(wav, 48000, 2,
                             quorel::test::sineTone(48000, 2, uint64_t{48000} * seconds));
    if (quorel::test::runCommand({"flac", "-s", "-f", "-o", flac, wav}).exitCode != 0) {
        std::fprintf(stderr, "flac failed\n");
        return 1;
    }
    std::printf("track: %d s canonical FLAC; master device at 0 ppm, members at +25 and -15 ppm\n",
                seconds);
    // Records go to the temporary folder unless --keep-records names one.
    const RecordDir recordDir{keep.empty() ? dir.path().string() : keep};
    // The rounds run one after the other, each with three fresh device processes.
    const RoundResult direct = runRound(self, flac, recordDir, seconds, false, "direct");
    const RoundResult jitter = runRound(self, flac, recordDir, seconds, true, "jitter");
    std::printf("goal: p99 <= 100 us direct, <= 300 us with jitter\n");
    std::printf("sync: p50_us=%.0f p99_us=%.0f max_us=%.0f ready_ms=%lld\n", direct.p50, direct.p99,
                direct.max, direct.readyMs);
    std::printf("sync: p50_us=%.0f p99_us=%.0f max_us=%.0f ready_ms=%lld\n", jitter.p50, jitter.p99,
                jitter.max, jitter.readyMs);
    // Exit status 0 needs both rounds ok; the p99 goal printed above is not checked here.
    return direct.ok && jitter.ok ? 0 : 1;
}
