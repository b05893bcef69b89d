// qr_probe on WAV, FLAC and MP3 bytes written to a file, with and without verification. Every
// answer is one of the probe's failure documents or a description that fits the request.
#include "media_mutator.h"
#include "media_probe.h"
#include "quorel_audio.h"

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <unistd.h>

namespace {

// One file in a fresh temporary directory, overwritten by each input.
std::string workFile;

void check(bool ok, const std::string& doc) {
    if (!ok) {
        std::fprintf(stderr, "unexpected probe answer: %s\n", doc.c_str());
        std::abort();
    }
}

void probeOnce(int verify) {
    // The returned string is released with qr_free only after it has been copied into doc.
    char* raw = qr_probe(workFile.c_str(), verify);
    check(raw != nullptr, "(null)");
    const std::string doc = raw;
    qr_free(raw);
    // Compiled once. Group 2 is totalFrames and group 3 is verified.
    static const std::regex success(
        R"re(\{"codec":"(wav|flac|mp3)","sampleRate":[1-9][0-9]*,"channels":[1-9][0-9]*,)re"
        R"re("bitsPerSample":[0-9]+,"totalFrames":([0-9]+),"verified":(true|false)\})re");
    std::smatch m;
    if (std::regex_match(doc, m, success)) {
        check(m[3].str() == (verify != 0 ? "true" : "false"), doc);
        // An answer such as "totalFrames":0 with "verified":true fails, while the same answer
        // unverified passes.
        check(verify == 0 || m[2].str() != "0", doc); // a verified file has frames
        return;
    }
    using namespace quorel::engine;
    // Anything that is not a success must be exactly {"error":"..."} with one of these five texts.
    for (const char* text : {kProbeUnreadable, kProbeNoDecoder, kProbeBadParameters,
                             kProbeDecodeFailed, kProbeIncomplete}) {
        if (doc == "{\"error\":\"" + std::string(text) + "\"}") {
            return;
        }
    }
    check(false, doc);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/quorel-fuzz-probe-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::abort();
    }
    workFile = std::string(dir) + "/input";
    return 0;
}

// Each input is probed twice, first without verification and then with it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(workFile.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
        std::abort();
    }
    probeOnce(0);
    probeOnce(1);
    return 0;
}

// This uses the same media-aware mutator as the plug-in harness.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    return quorel::fuzz::mutateMedia(data, size, maxSize, seed);
}
