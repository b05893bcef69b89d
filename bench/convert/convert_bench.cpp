// Playback-copy conversion speed against ffmpeg writing a 48 kHz 16-bit stereo FLAC at
// compression level 0 from the same sources. Ours also verifies the copy by decoding it fully,
// and it writes verbatim (uncompressed) frames, while ffmpeg compresses: the ratio compares a
// store plus a full verification with an encode, not two encoders.
//
//   quorel_bench_convert [seconds of audio, default 600] [runs, default 3]
#include "quorel_audio.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Spawns argv[0], looked up on PATH, with this process's environment, and waits for it. It returns
// the child's exit status, or -1 if the spawn or the wait fails or the child did not exit normally
// (for example, it was killed by a signal), so a caller that tests for != 0 treats all of these as
// failure.
int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) {
        // args only points into the strings of argv, so those strings must outlive the spawn.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    // An exec-style argument vector must end with a null pointer.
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

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// One conversion through the C interface, polled the way the application polls it.
double timeOurs(const std::string& source, const std::string& target) {
    // The old copy is removed before timing starts, so each run writes a fresh file.
    fs::remove(target);
    // The clock starts before qr_convert, so setting up the job is part of the measured time.
    const auto start = Clock::now();
    QrConversionJob* job = qr_convert(source.c_str(), target.c_str());
    if (job == nullptr) {
        std::fprintf(stderr, "qr_convert refused %s\n", source.c_str());
        std::exit(1);
    }
    std::string doc;
    for (;;) {
        char* text = qr_conversion_status(job);
        doc = text != nullptr ? text : "";
        qr_free(text);
        // The status document is read every 1 ms for as long as it begins with state 0, which is
        // taken to mean not yet finished; any other prefix ends the loop.
        if (doc.rfind("{\"state\":0,", 0) != 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The job is destroyed before the elapsed time is read, so its teardown is counted too.
    qr_conversion_destroy(job);
    const double elapsed = seconds(Clock::now() - start);
    // Only a document that begins with state 1 counts as success; any other final state ends the
    // benchmark with exit status 1.
    if (doc.rfind("{\"state\":1,", 0) != 0) {
        std::fprintf(stderr, "conversion of %s failed: %s\n", source.c_str(), doc.c_str());
        std::exit(1);
    }
    return elapsed;
}

double timeFfmpeg(const std::string& source, const std::string& target) {
    fs::remove(target);
    const auto start = Clock::now();
    // ffmpeg resamples to 48 kHz stereo 16-bit and encodes FLAC at compression level 0; -y
    // overwrites, and -nostdin keeps it from reading the terminal.
    const int rc =
        run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source, "-ar", "48000", "-ac", "2",
             "-sample_fmt", "s16", "-c:a", "flac", "-compression_level", "0", target});
    const double elapsed = seconds(Clock::now() - start);
    if (rc != 0) {
        std::fprintf(stderr, "ffmpeg failed on %s\n", source.c_str());
        std::exit(1);
    }
    return elapsed;
}

// The best (smallest) time in seconds of each converter for one source.
struct Result {
    const char* name;
    double ours;
    double ffmpeg;
};

} // namespace

int main(int argc, char** argv) {
    // A missing argument takes the default; a non-numeric one gives 0 from atoi and is raised to
    // 1.
    const int audioSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the path of the created
    // directory.
    char pattern[] = "/tmp/quorel-bench-convert-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const std::string length = std::to_string(audioSeconds);
    const std::string wav44 = (dir / "source44k.wav").string();
    const std::string mp3 = (dir / "source44k.mp3").string();
    const std::string wav48 = (dir / "source48k.wav").string();
    // Pink noise on the left and a tone on the right: broadband content gives no encoder an easy
    // ride.
    std::printf("generating %s s sources in %s\n", length.c_str(), dir.c_str());
    std::fflush(stdout);
    // The MP3 is encoded from the 44.1 kHz WAV, so it must be made second; the || chain stops at
    // the first failing tool.
    if (run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav44, "synth", length, "pinknoise",
             "sine", "440", "vol", "0.5"}) != 0 ||
        run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav44, "-c:a", "libmp3lame", "-b:a",
             "192k", mp3}) != 0 ||
        run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav48, "synth", length, "pinknoise",
             "sine", "440", "vol", "0.5"}) != 0) {
        std::fprintf(stderr, "could not generate the sources (sox and ffmpeg with libmp3lame)\n");
        fs::remove_all(dir);
        return 1;
    }

    std::vector<Result> results;
    // The MP3 has to be decoded and resampled from 44.1 to 48 kHz; the WAV is already in the
    // target format.
    for (const auto& [name, source] :
         {std::pair{"MP3 44.1 kHz stereo", mp3}, std::pair{"WAV 48 kHz 16-bit stereo", wav48}}) {
        // Both times start at 1e300, so the first run always replaces them.
        Result r{name, 1e300, 1e300};
        for (int i = 0; i < runs; ++i) {
            // Each run times ours and then ffmpeg on the same source, and only the best of all
            // runs is kept.
            r.ours = std::min(r.ours, timeOurs(source, (dir / "ours.flac").string()));
            r.ffmpeg = std::min(r.ffmpeg, timeFfmpeg(source, (dir / "ffmpeg.flac").string()));
        }
        // The real-time factor is audio length over time: 600 s converted in 2.0 s prints 300.0x.
        std::printf(
            "%-26s ours (convert + verify) %8.1fx real time (%.3f s), ffmpeg %8.1fx (%.3f s)\n",
            r.name, audioSeconds / r.ours, r.ours, audioSeconds / r.ffmpeg, r.ffmpeg);
        results.push_back(r);
    }
    fs::remove_all(dir);

    double ours = 0;
    double ffmpeg = 0;
    std::printf("ratio ours/ffmpeg (speed, best of %d):", runs);
    for (const auto& r : results) {
        // The ratio is ffmpeg's time over ours, so above 1 means ours is faster: 3.0 s against 2.0
        // s prints 1.50.
        std::printf(" %s %.2f;", r.name, r.ffmpeg / r.ours);
        ours += r.ours;
        ffmpeg += r.ffmpeg;
    }
    // The overall figure divides the summed best times, so the slower source weighs more than in a
    // mean of the two ratios.
    std::printf(" overall %.2f\n", ffmpeg / ours);
    return 0;
}
