// The plug-in's media inspection and WAV extraction on mutated media files. A failure is a
// MediaError; a finished extraction is a whole WAV file whose sizes agree with its length.
#include "media_error.h"
#include "media_inspection.h"
#include "media_mutator.h"
#include "wav_extraction.h"

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Both paths are fixed once per process and reused by every input.
std::string inputFile;
std::string outputFile;
// Stays false, and is handed to both media calls wherever they take a flag.
const std::atomic<bool> kNever{false};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Reads a little-endian 32-bit value: the bytes 2C 00 00 00 give 44.
uint32_t le32(const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Assumes the 44-byte header layout. For a 1044-byte file, the RIFF size at offset 4 must be 1036
// and the data size at offset 40 must be 1000.
void checkExtracted() {
    struct stat st {};
    if (::stat(outputFile.c_str(), &st) != 0) {
        fail("extraction reported success without an output file");
    }
    unsigned char header[44];
    std::FILE* file = std::fopen(outputFile.c_str(), "rb");
    // A file shorter than 44 bytes counts as not whole.
    const bool whole = file != nullptr && std::fread(header, 1, sizeof header, file) == 44;
    if (file != nullptr) {
        std::fclose(file);
    }
    if (!whole || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0 ||
        le32(header + 4) != static_cast<uint64_t>(st.st_size) - 8 ||
        le32(header + 40) != static_cast<uint64_t>(st.st_size) - 44) {
        fail("extracted WAV header does not match the file");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/quorel-fuzz-media-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so dir then holds the real directory name.
    if (mkdtemp(dir) == nullptr) {
        std::abort();
    }
    inputFile = std::string(dir) + "/input";
    outputFile = std::string(dir) + "/output.wav";
    // Silences FFmpeg's logging, which mutated files would otherwise flood.
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(inputFile.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
        std::abort();
    }
    try {
        const auto info = quorel_platform::InspectMediaFile(inputFile, kNever);
        // Any answer that is not a MediaError must carry exactly five entries.
        if (info.size() != 5) {
            fail("inspection answered without its five keys");
        }
    } catch (const quorel_platform::MediaError&) {
    }
    ::unlink(outputFile.c_str());
    bool extracted = false;
    try {
        quorel_platform::ExtractAudioToWav(inputFile, outputFile, kNever, kNever);
        extracted = true;
    } catch (const quorel_platform::MediaError&) {
        // Because the output was removed beforehand, any file found here must have been left by
        // this failed call.
        struct stat st {};
        if (::stat(outputFile.c_str(), &st) == 0) {
            fail("a failed extraction left its output behind");
        }
    }
    if (extracted) {
        checkExtracted();
    }
    ::unlink(outputFile.c_str());
    return 0;
}

// Mutations come from mutateMedia rather than plain byte flips.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    return quorel::fuzz::mutateMedia(data, size, maxSize, seed);
}
