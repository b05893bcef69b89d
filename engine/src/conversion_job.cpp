/*
 * Converts a source audio file into a new FLAC copy on a background thread, then reads the copy
 * back to verify it. startConversion checks the paths, allocates a ConversionJob and starts a
 * thread that runs conversionWorker through runWorker. Every failure goes through failConversion,
 * which removes a target only this job created and stores the error text and a final state. The
 * worker writes a placeholder stream header, appends one frame per decoded block, then rewrites
 * the header with the real block sizes and frame count. qr_conversion_destroy joins the worker
 * before freeing the job, so it waits until the conversion has ended.
 */
#include "conversion_job.h"

#include "audio_decoder.h"
#include "exclusive_output_file.h"
#include "json_writer.h"
#include "media_probe.h"
#include "quorel_audio.h"
#include "utf8_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <unistd.h>

namespace quorel::engine {

namespace {

// Progress is capped here while frames are written, so 1.0 is reported only after verification
// passes; a fully written source shows 0.98 until the probe accepts the copy.
constexpr double kProgressBeforeVerification = 0.98;

// The final state is Cancelled whenever cancellation was requested, even when the text names
// another cause such as a write failure.
void failConversion(ConversionJob& job, ExclusiveOutputFile& target, const char* text) {
    target.close();
    // Only a file this job created is removed: whatever else sits at the path is not ours.
    if (target.createdByUs()) {
        ::unlink(job.targetPath.c_str());
    }
    try {
        std::lock_guard lock(job.jobLock);
        job.errorText = text;
    } catch (...) {
        // Out of memory for the text: the state below still tells the outcome.
    }
    // The state is stored after the text is set under jobLock; since conversionStatusDocument
    // reads the state under that lock, a reader that sees a final state also sees its text.
    job.state.store(job.cancelRequested.load() ? kConversionCancelled : kConversionFailed);
}

// A successful probe with mismatching values passes an empty reason, so only the prefix is stored;
// if building the combined string throws, the bare prefix is used instead.
void failVerification(ConversionJob& job, ExclusiveOutputFile& target, const std::string& reason) {
    std::string text;
    try {
        text = std::string(kConvertVerifyFailed) + reason;
    } catch (...) {
        text.clear();
    }
    failConversion(job, target, text.empty() ? kConvertVerifyFailed : text.c_str());
}

void conversionWorker(ConversionJob& job, ExclusiveOutputFile& target) {
    AudioDecoder decoder;
    if (!openDecoder(decoder, job.sourcePath.c_str(), true)) {
        failConversion(job, target, kConvertCannotDecode);
        return;
    }
    // A length of 0 means the decoder does not know it; progress then stays at 0 until the end.
    const uint64_t known = decoder.lengthInFrames();

    // The decoder is opened before the target is created, so an undecodable source leaves no file
    // behind.
    if (!target.create(job.targetPath.c_str())) {
        failConversion(job, target, kConvertCannotCreate);
        return;
    }
    // A placeholder header with full-size blocks and a total of 0 reserves the space at offset 0;
    // the real values are written there after the last frame.
    uint8_t header[kFlacStreamHeaderBytes];
    writeStreamHeader(header, kFlacBlockFrames, kFlacBlockFrames, 0);
    if (!target.append(header, sizeof header)) {
        failConversion(job, target, kConvertWriteFailed);
        return;
    }

    // One block of interleaved stereo samples, two per frame; the nothrow allocation turns
    // out-of-memory into a write failure instead of an exception.
    std::unique_ptr<int16_t[]> pcm(new (std::nothrow) int16_t[size_t{kFlacBlockFrames} * 2]);
    if (!pcm) {
        failConversion(job, target, kConvertWriteFailed);
        return;
    }
    uint64_t written = 0;
    uint64_t frameIndex = 0;
    // Starting smallest at the block size and largest at 0 lets the first block set both; a short
    // last block of n frames makes smallest n.
    uint32_t smallest = kFlacBlockFrames;
    uint32_t largest = 0;
    for (;;) {
        if (job.cancelRequested.load()) {
            failConversion(job, target, kConvertCancelled);
            return;
        }
        const int64_t got = decoder.read(pcm.get(), kFlacBlockFrames);
        if (got < 0) {
            failConversion(job, target, kConvertSourceFailed);
            return;
        }
        if (got == 0) {
            break;
        }
        const auto n = static_cast<uint32_t>(got);
        // Checked before each frame, so an endless source cannot fill the disk first.
        if (n > job.maxTotalFrames - written) {
            failConversion(job, target, kConvertEmptyOrTooLong);
            return;
        }
        // Room for the largest possible frame of n frames is reserved; commit then takes what
        // buildFrame returns for this frame.
        uint8_t* frame = target.reserve(maxFrameBytes(n));
        if (frame == nullptr) {
            failConversion(job, target, kConvertWriteFailed);
            return;
        }
        target.commit(buildFrame(frame, frameIndex, pcm.get(), n));
        // Because of the check above, written never exceeds maxTotalFrames, so maxTotalFrames -
        // written cannot wrap.
        written += n;
        smallest = std::min(smallest, n);
        largest = std::max(largest, n);
        if (known != 0) {
            // For example 96000 of 480000 known frames stores 0.2.
            job.progress.store(std::min(static_cast<double>(written) / static_cast<double>(known),
                                        kProgressBeforeVerification));
        }
        ++frameIndex;
    }
    if (!target.flush()) {
        failConversion(job, target, kConvertWriteFailed);
        return;
    }
    decoder.close();
    // An empty source is rejected here, after the flush, and its partial file is removed.
    if (written == 0 || written > job.maxTotalFrames) {
        failConversion(job, target, kConvertEmptyOrTooLong);
        return;
    }

    writeStreamHeader(header, static_cast<uint16_t>(smallest), static_cast<uint16_t>(largest),
                      written);
    // Closing here makes the file complete before the probe reopens it; a failed close counts as a
    // finish failure.
    if (!target.writeAt(0, header, sizeof header) || !target.close()) {
        failConversion(job, target, kConvertFinishFailed);
        return;
    }
    if (job.cancelRequested.load()) {
        failConversion(job, target, kConvertCancelled);
        return;
    }

    ProbeInfo info;
    std::string failure;
    const bool probed =
        probeAudioFile(job.targetPath.c_str(), info, true, failure, &job.cancelRequested);
    // The copy is kept only when it reads back as 48000 Hz, stereo, 16-bit, with exactly the
    // number of frames written.
    const bool accepted = probed && info.sampleRate == 48000 && info.channels == 2 &&
                          info.bitsPerSample == 16 && info.totalFrames == written;
    if (!accepted) {
        failVerification(job, target, probed ? std::string() : failure);
        return;
    }
    if (job.cancelRequested.load()) {
        failConversion(job, target, kConvertCancelled);
        return;
    }
    // Progress is set to 1.0 before the Done state, so a reader that sees Done never sees a lower
    // progress.
    job.progress.store(1.0);
    job.state.store(kConversionDone);
}

// The target lives here, outside conversionWorker, so the catch block can still close and remove
// it; a throw after the job already ended leaves its state as it is.
void runWorker(ConversionJob* job) {
    ExclusiveOutputFile target;
    try {
        conversionWorker(*job, target);
    } catch (...) {
        // Only an allocation can throw here; the job must still end, and without its target.
        if (job->state.load() == kConversionRunning) {
            failConversion(*job, target, kConvertWriteFailed);
        }
    }
}

} // namespace

// Returns null for a null path, identical path strings, or a target that already opens for
// reading.
ConversionJob* startConversion(const char* sourcePath, const char* targetPath,
                               uint64_t maxTotalFrames) {
    if (sourcePath == nullptr || targetPath == nullptr ||
        std::strcmp(sourcePath, targetPath) == 0) {
        return nullptr;
    }
    if (std::FILE* existing = openFileUtf8(targetPath, "rb")) {
        std::fclose(existing);
        return nullptr;
    }
    auto* job = new (std::nothrow) ConversionJob();
    if (job == nullptr) {
        return nullptr;
    }
    // If a path copy or the thread start throws, no worker is running yet, so the job can be
    // deleted directly.
    try {
        job->sourcePath = sourcePath;
        job->targetPath = targetPath;
        job->maxTotalFrames = maxTotalFrames;
        // A lambda keeps the thread's state type local, so nothing of it is exported.
        job->worker = std::thread([job] { runWorker(job); });
    } catch (...) {
        delete job;
        return nullptr;
    }
    return job;
}

// State, progress and error text are read together under jobLock, so the document never pairs a
// final state with an unset text.
std::string conversionStatusDocument(ConversionJob& job) {
    JsonWriter json;
    std::lock_guard lock(job.jobLock);
    json.add("state", job.state.load())
        .add("progress", job.progress.load())
        .add("error", std::string_view(job.errorText));
    return json.finish();
}

// Joining blocks until the worker ends; a cancel request shortens this, since the worker checks
// the flag before each block.
void destroyConversion(ConversionJob* job) {
    if (job == nullptr) {
        return;
    }
    if (job->worker.joinable()) {
        job->worker.join();
    }
    delete job;
}

} // namespace quorel::engine

using quorel::engine::ConversionJob;

// Uses the default length limit; the returned handle is the job pointer itself.
extern "C" QR_API QrConversionJob* qr_convert(const char* sourcePath, const char* targetPath) {
    return reinterpret_cast<QrConversionJob*>(
        quorel::engine::startConversion(sourcePath, targetPath));
}

// Null for a null job or when building or copying the document throws.
extern "C" QR_API char* qr_conversion_status(QrConversionJob* job) {
    if (job == nullptr) {
        return nullptr;
    }
    try {
        return quorel::engine::copyToCHeap(
            quorel::engine::conversionStatusDocument(*reinterpret_cast<ConversionJob*>(job)));
    } catch (...) {
        return nullptr;
    }
}

// Only sets the flag; the worker notices it at its next check and ends in the Cancelled state with
// its target removed.
extern "C" QR_API void qr_conversion_cancel(QrConversionJob* job) {
    if (job != nullptr) {
        reinterpret_cast<ConversionJob*>(job)->cancelRequested.store(true);
    }
}

// A null handle reaches destroyConversion, which ignores it.
extern "C" QR_API void qr_conversion_destroy(QrConversionJob* job) {
    quorel::engine::destroyConversion(reinterpret_cast<ConversionJob*>(job));
}
