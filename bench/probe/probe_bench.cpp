// Verifying probe of a 10-minute canonical FLAC against the reference decoder's test mode,
// both timed in one run on the same file.
#include "quorel_audio.h"
#include "test_support.h"

#include <chrono>
#include <cstdio>
#include <string>

using namespace quorel::test;

namespace {

// Runs body the given number of times and keeps the fastest wall time in seconds, so one slow run
// from a cold cache or a scheduler delay does not skew the figure; main always asks for at least
// one run.
template <typename F>
double bestSeconds(int runs, F&& body) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    // The first argument sets the run count, clamped to at least 1, so a non-number (atoi gives 0)
    // still means one run; without an argument, three runs.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    TempDir dir;
    const std::string wav = dir.file("source.wav");
    const std::string flac = dir.file("ten-minutes.flac");
    // Music-like content: a chord with some noise, so the encoder produces realistic frames.
    auto r = runCommand({"sox", "-n", "-r", "48000", "-b", "16", "-c", "2", wav, "synth", "600",
                         "sine", "220", "sine", "330", "pinknoise", "gain", "-6"});
    if (r.exitCode != 0) {
        std::fprintf(stderr, "sox failed: %s\n", r.output.c_str());
        return 1;
    }
    r = runCommand({"flac", "-s", "-f", "-5", "-o", flac, wav});
    if (r.exitCode != 0) {
        std::fprintf(stderr, "flac failed: %s\n", r.output.c_str());
        return 1;
    }

    std::string document;
    const double ours = bestSeconds(runs, [&] {
        char* doc = qr_probe(flac.c_str(), 1);
        // A null result is kept as an empty document, which then fails the verified check at the
        // end.
        document = doc != nullptr ? doc : "";
        qr_free(doc);
    });
    int referenceExit = 0;
    const double reference = bestSeconds(runs, [&] {
        referenceExit = runCommand({"flac", "-t", "-s", flac}).exitCode;
    });
    std::printf("document: %s\n", document.c_str());
    std::printf("flac -t exit: %d\n", referenceExit);
    std::printf("probe: qr_probe_s=%.3f flac_t_s=%.3f ratio=%.3f\n", ours, reference,
                ours / reference);
    // Exit 0 only when the last probe document carries the verified flag and the reference
    // decoder's last test run succeeded.
    return document.find("\"verified\":true") != std::string::npos && referenceExit == 0 ? 0 : 1;
}
