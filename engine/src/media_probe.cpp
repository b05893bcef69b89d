/*
 * Probes an audio file. It reads the first 42 bytes and takes format and length from a FLAC
 * STREAMINFO block when one is there. Otherwise it asks the decoder and names the codec from the
 * header. With verification it decodes the whole file in 4096-frame chunks, counts the frames and
 * checks an optional cancel flag before each chunk, then compares the count with the stated total.
 * probeDocument turns the result or the failure text into a JSON object, and qr_probe hands it to
 * C callers as a block for qr_free.
 */
#include "media_probe.h"

#include "audio_decoder.h"
#include "json_writer.h"
#include "quorel_audio.h"
#include "utf8_file.h"

#include <array>
#include <cstring>
#include <vector>

namespace quorel::engine {

namespace {

// The 4-byte marker, the 4-byte block header and the 34-byte STREAMINFO.
constexpr size_t kHeadBytes = 42;
constexpr uint64_t kVerifyChunkFrames = 4096;

// STREAMINFO must be the first metadata block, 34 bytes long, right after "fLaC".
bool readStreamInfo(const std::array<unsigned char, kHeadBytes>& head, ProbeInfo& info) {
    // Masking with 0x7F ignores the last-block flag while requiring block type 0; bytes 5-7 must
    // give the length 34.
    if (std::memcmp(head.data(), "fLaC", 4) != 0 || (head[4] & 0x7F) != 0 || head[5] != 0 ||
        head[6] != 0 || head[7] != 0x22) {
        return false;
    }
    uint64_t v = 0;
    // Big-endian bytes 18-25: 20 bits rate, 3 bits channels minus one, 5 bits depth minus one, 36
    // bits total. Example: rate field 48000, channel field 1 and depth field 15 read as 48000 Hz,
    // 2 channels, 16 bits.
    for (int i = 18; i < 26; ++i) {
        v = (v << 8) | head[static_cast<size_t>(i)];
    }
    info.sampleRate = static_cast<uint32_t>(v >> 44);
    info.channels = static_cast<uint32_t>((v >> 41) & 0x7) + 1;
    info.bitsPerSample = static_cast<uint32_t>((v >> 36) & 0x1F) + 1;
    info.totalFrames = v & ((uint64_t{1} << 36) - 1);
    info.codec = "flac";
    return true;
}

} // namespace

bool probeAudioFile(const char* path, ProbeInfo& info, bool verify, std::string& failure,
                    const std::atomic<bool>* cancel) {
    // Cleared first so that no field from an earlier probe survives a failure.
    info = ProbeInfo{};
    std::array<unsigned char, kHeadBytes> head{};
    size_t headBytes = 0;
    {
        std::FILE* file = openFileUtf8(path, "rb");
        if (file == nullptr) {
            failure = kProbeUnreadable;
            return false;
        }
        headBytes = std::fread(head.data(), 1, head.size(), file);
        // The file is closed before the decoder opens the same path itself.
        std::fclose(file);
    }
    // Short files and heads that are not STREAMINFO fall back to the decoder's values.
    const bool fromStreamInfo = headBytes == kHeadBytes && readStreamInfo(head, info);

    AudioDecoder decoder;
    // Even a head that parsed as FLAC fails the probe when the decoder cannot open the file.
    if (!openDecoder(decoder, path, false)) {
        failure = kProbeNoDecoder;
        return false;
    }
    ma_decoder* d = decoder.get();
    if (!fromStreamInfo) {
        info.sampleRate = d->outputSampleRate;
        info.channels = d->outputChannels;
        info.bitsPerSample = 8 * bytesPerSample(d->outputFormat);
        const bool riff = headBytes >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
                          std::memcmp(head.data() + 8, "WAVE", 4) == 0;
        // Anything without a RIFF/WAVE header is labelled mp3.
        info.codec = riff ? "wav" : "mp3";
        // A result of 0 means unknown, and verification then accepts any decoded count.
        info.totalFrames = decoder.lengthInFrames();
    }
    if (info.sampleRate == 0 || info.channels == 0) {
        failure = kProbeBadParameters;
        return false;
    }
    if (!verify) {
        return true;
    }

    // Sized by the decoder's output format, which is what read() fills. Example: 2 channels of
    // 16-bit samples give 4 bytes per frame, so the buffer holds 16,384 bytes.
    const uint64_t frameBytes =
        static_cast<uint64_t>(bytesPerSample(d->outputFormat)) * d->outputChannels;
    if (frameBytes == 0) {
        failure = kProbeBadParameters;
        return false;
    }
    std::vector<unsigned char> buffer(static_cast<size_t>(frameBytes * kVerifyChunkFrames));
    uint64_t counted = 0;
    for (;;) {
        // Checked before each chunk, so a cancel takes effect within one chunk's decode.
        if (cancel != nullptr && cancel->load()) {
            failure = kProbeCancelled;
            return false;
        }
        const int64_t got = decoder.read(buffer.data(), kVerifyChunkFrames);
        if (got < 0) {
            failure = kProbeDecodeFailed;
            return false;
        }
        counted += static_cast<uint64_t>(got);
        // A read of zero frames marks the end of the stream.
        if (got == 0) {
            break;
        }
    }
    // An empty decode fails. A known total must equal the decoded count exactly.
    if (counted == 0 || (info.totalFrames != 0 && info.totalFrames != counted)) {
        failure = kProbeIncomplete;
        return false;
    }
    // The decoded count replaces the stated or unknown total.
    info.totalFrames = counted;
    return true;
}

std::string probeDocument(const char* path, bool verify) {
    ProbeInfo info;
    std::string failure;
    JsonWriter json;
    if (!probeAudioFile(path, info, verify, failure)) {
        // A failed probe yields a document holding only the error text.
        json.add("error", std::string_view(failure));
        return json.finish();
    }
    // The codec is always one of three fixed literals, so it needs no escaping.
    json.addRaw("codec", info.codec)
        .add("sampleRate", info.sampleRate)
        .add("channels", info.channels)
        .add("bitsPerSample", info.bitsPerSample)
        .add("totalFrames", info.totalFrames)
        .add("verified", verify);
    return json.finish();
}

} // namespace quorel::engine

extern "C" QR_API char* qr_probe(const char* path, int32_t verify) {
    // Returns null when the copy cannot be allocated.
    return quorel::engine::copyToCHeap(quorel::engine::probeDocument(path, verify != 0));
}
