/*
 * Plays a single file as a preview, outside scheduled playback. Open decodes to float stereo at
 * kPreviewRate and opens a device. A decode thread fills a ring tracked by writtenFrames, and the
 * device callback drains it through readFrames with volume applied. qr_preview_interrupt raises a
 * generation counter, and each command carries the generation it was issued under, so a stale
 * command reports itself superseded instead of acting. The state moves between Idle, Loading,
 * Paused, Playing, Completed and Failed, and the status call reports it as JSON together with
 * position, duration and the last error.
 */
#include "preview_player.h"

#include "decoder_warm_up.h"
#include "json_writer.h"
#include "preview_test_hooks.h"
#include "quorel_audio.h"
#include "utf8_text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace quorel::engine {

namespace {

// If 250 ms pass before this much audio is decoded, the prebuffer wait gives up and playback
// proceeds with what is there.
constexpr uint64_t kPrebufferFrames = 4800; // 0.1 s
constexpr auto kPrebufferWait = std::chrono::milliseconds(250);
// The render callback never signals, so a decode thread facing a full ring wakes every 20 ms to
// look again.
constexpr auto kFullRingWait = std::chrono::milliseconds(20);
// The prebuffer wait also looks at the generation, which an interrupt changes without a signal.
constexpr auto kPrebufferPoll = std::chrono::milliseconds(5);
constexpr uint32_t kDevicePeriodMs = 20;

// The opaque C handle is the PreviewPlayer pointer itself. No call except destroy checks it for
// null.
PreviewPlayer* fromHandle(QrPreviewPlayer* handle) {
    return reinterpret_cast<PreviewPlayer*>(handle);
}

// Assigning the string may allocate, so any exception is swallowed here and cannot leave a C entry
// point.
void setError(PreviewPlayer& p, const char* text) {
    try {
        std::lock_guard lock(p.errorLock);
        p.errorText = text;
    } catch (...) {
        // Out of memory: state 5 below still reports the failure.
    }
}

// Records the error text, marks the player Failed, and returns kPreviewError so that commands can
// return its result directly.
int32_t fail(PreviewPlayer& p, const char* text) {
    setError(p, text);
    p.state.store(kPreviewFailed);
    return kPreviewError;
}

void clearError(PreviewPlayer& p) {
    std::lock_guard lock(p.errorLock);
    p.errorText.clear();
}

// Taking the lock before notifying means a waiter between its check and its wait cannot miss it.
void wakeAll(PreviewPlayer& p) {
    { std::lock_guard lock(p.ringLock); }
    p.ringSignal.notify_all();
}

// The started flag is cleared even when no device is open, so later calls stay consistent.
void stopDevice(PreviewPlayer& p) {
    if (p.deviceOpen && p.deviceStarted) {
        ma_device_stop(&p.device);
    }
    p.deviceStarted = false;
}

// The stop flag is set before the wake, so the decode thread's wait predicate sees it and the join
// cannot hang on a 20 ms wait loop.
void stopDecodeThread(PreviewPlayer& p) {
    p.stopDecode.store(true);
    wakeAll(p);
    if (p.decodeThread.joinable()) {
        p.decodeThread.join();
    }
}

// The device is stopped first so the callback no longer reads the ring, then the decode thread is
// joined, and only then are the device and decoder released. The counters reset so the next open
// starts at zero.
void closePreview(PreviewPlayer& p) {
    stopDevice(p);
    stopDecodeThread(p);
    if (p.deviceOpen) {
        ma_device_uninit(&p.device);
    }
    if (p.decoderOpen) {
        p.decoder.close();
    }
    p.decoderOpen = false;
    p.deviceOpen = false;
    p.deviceStarted = false;
    p.readFrames.store(0);
    p.writtenFrames.store(0);
    p.positionFrames.store(0);
    p.durationFrames.store(0);
    p.decodeEnded.store(false);
}

// Free room is readFrames + kPreviewRingFrames − writtenFrames. The decoded frames are copied into
// the ring in up to two pieces across the wrap. Position starts at positionFrames, the seek
// target, so the duration recorded at the end of the file is an absolute frame count.
void previewDecodeLoop(PreviewPlayer* player) {
    PreviewPlayer& p = *player;
    if (p.stopDecode.load()) {
        return;
    }
    int64_t position = p.positionFrames.load();
    float* buffer = p.decodeBuffer.get();
    for (;;) {
        const uint64_t written = p.writtenFrames.load();
        const uint64_t room = p.readFrames.load() + kPreviewRingFrames - written;
        if (room > 0) {
            const uint64_t want = std::min<uint64_t>(room, kPreviewDecodeFrames);
            const int64_t got = p.decoder.read(buffer, want);
            // A stop requested during the read skips writing, so nothing is appended after the
            // player began resetting.
            if (p.stopDecode.load()) {
                return;
            }
            if (got < 0) {
                fail(p, kPreviewDecodeFailed);
                break;
            }
            const auto m = static_cast<uint64_t>(got);
            const uint64_t slot = written % kPreviewRingFrames;
            const uint64_t first = std::min(m, kPreviewRingFrames - slot);
            std::memcpy(p.ring.get() + 2 * slot, buffer, first * 2 * sizeof(float));
            std::memcpy(p.ring.get(), buffer + 2 * first, (m - first) * 2 * sizeof(float));
            // writtenFrames advances only after both copies, so the callback sees only complete
            // frames.
            p.writtenFrames.store(written + m);
            position += static_cast<int64_t>(m);
            // A short read is the end of the file: miniaudio fills the request until then.
            if (m < want) {
                p.durationFrames.store(position);
                p.decodeEnded.store(true);
                break;
            }
            // Wakes the prebuffer wait so it can see the new frames.
            wakeAll(p);
        } else {
            std::unique_lock lock(p.ringLock);
            p.ringSignal.wait_for(lock, kFullRingWait, [&p] { return p.stopDecode.load(); });
        }
        if (p.stopDecode.load()) {
            return;
        }
    }
    // Runs after the end of the file or a failure, so the prebuffer wait returns at once instead
    // of polling on.
    wakeAll(p);
}

// Clears the stop flag before the thread starts, otherwise the new loop would exit immediately.
// The wait then lasts until 4800 frames are written, the file ends, the player fails, the
// generation changes, or 250 ms pass. It polls every 5 ms because an interrupt changes the
// generation without notifying. A timeout is not an error.
void startDecodeAndPrebuffer(PreviewPlayer& p, uint64_t g) {
    p.stopDecode.store(false);
    try {
        p.decodeThread = std::thread([&p] { previewDecodeLoop(&p); });
    } catch (...) {
        fail(p, kPreviewDecodeFailed);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kPrebufferWait;
    std::unique_lock lock(p.ringLock);
    for (;;) {
        if (p.writtenFrames.load() >= kPrebufferFrames || p.decodeEnded.load() ||
            p.state.load() == kPreviewFailed || p.generation.load() != g) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return;
        }
        p.ringSignal.wait_for(
            lock, std::min<std::chrono::steady_clock::duration>(deadline - now, kPrebufferPoll));
    }
}

// miniaudio's data callback; openDevice sets pUserData to the player.
void previewCallback(ma_device* device, void* output, const void*, ma_uint32 frames) {
    renderPreview(*static_cast<PreviewPlayer*>(device->pUserData), static_cast<float*>(output),
                  frames);
}

// Opens a 32-bit float stereo playback device at kPreviewRate with 20 ms periods. Tests can force
// miniaudio's null back-end.
bool openDevice(PreviewPlayer& p) {
    ma_device_config config = ma_device_config_init(ma_device_type_playback);
    config.playback.format = ma_format_f32;
    config.playback.channels = 2;
    config.sampleRate = kPreviewRate;
    config.periodSizeInMilliseconds = kDevicePeriodMs;
    config.dataCallback = previewCallback;
    config.pUserData = &p;
    if (previewNullOutputForTests()) {
        const ma_backend nullBackend[] = {ma_backend_null};
        return ma_device_init_ex(nullBackend, 1, nullptr, &config, &p.device) == MA_SUCCESS;
    }
    // The default context and back-end order.
    return ma_device_init(nullptr, &config, &p.device) == MA_SUCCESS;
}

int32_t openPreview(PreviewPlayer& p, const char* path) {
    // The generation is taken before anything else, so an interrupt at any point during the open
    // supersedes it.
    const uint64_t g0 = p.generation.load();
    closePreview(p);
    clearError(p);
    p.state.store(kPreviewLoading);
    // A null or malformed UTF-8 path fails before any decoder is touched.
    if (path == nullptr || !isValidUtf8(path)) {
        return fail(p, kPreviewPathInvalid);
    }
    ensureDecodersInitialised();
    if (!openDecoderFloat(p.decoder, path)) {
        return fail(p, kPreviewCannotOpen);
    }
    p.decoderOpen = true;
    const uint64_t length = p.decoder.lengthInFrames();
    // The reported length is capped at the int64 maximum. A length of 0 is later treated as
    // unknown.
    p.durationFrames.store(static_cast<int64_t>(
        std::min<uint64_t>(length, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))));
    runPreviewOpenHookForTests();
    // An interrupt while opening closes everything again, leaves the player Idle and reports
    // superseded. The check is repeated after the device opens.
    if (p.generation.load() != g0) {
        closePreview(p);
        p.state.store(kPreviewIdle);
        return kPreviewSuperseded;
    }
    if (!openDevice(p)) {
        closePreview(p);
        return fail(p, kPreviewNoDevice);
    }
    p.deviceOpen = true;
    if (p.generation.load() == g0) {
        p.state.store(kPreviewPaused);
        startDecodeAndPrebuffer(p, g0);
        // The open reports an error only if the prebuffer step failed, for example because the
        // thread could not start or the decode failed.
        return p.state.load() == kPreviewFailed ? kPreviewError : kPreviewDone;
    }
    closePreview(p);
    p.state.store(kPreviewIdle);
    return kPreviewSuperseded;
}

// Does nothing if the player is already playing under this same generation. From Completed, it
// stops the decode thread, seeks to frame 0, resets the counters and prebuffers again before
// playing.
int32_t playPreview(PreviewPlayer& p, uint64_t g) {
    if (g != p.generation.load()) {
        return kPreviewSuperseded;
    }
    if (!p.decoderOpen) {
        return fail(p, kPreviewNothingOpen);
    }
    if (p.state.load() == kPreviewPlaying && g == p.playGeneration.load()) {
        return kPreviewDone;
    }
    stopDevice(p);
    if (p.state.load() == kPreviewCompleted) {
        stopDecodeThread(p);
        if (!p.decoder.seekToFrame(0)) {
            return fail(p, kPreviewCannotReplay);
        }
        p.readFrames.store(0);
        p.writtenFrames.store(0);
        p.positionFrames.store(0);
        p.decodeEnded.store(false);
        p.state.store(kPreviewPaused);
        startDecodeAndPrebuffer(p, g);
    }
    if (p.state.load() == kPreviewFailed) {
        return kPreviewError;
    }
    if (g != p.generation.load()) {
        return kPreviewSuperseded;
    }
    // playGeneration is set before the state becomes Playing, so a callback that sees Playing
    // compares against this generation.
    p.playGeneration.store(g);
    int32_t s = p.state.load();
    if (s == kPreviewFailed) {
        return kPreviewError;
    }
    // The compare-exchange keeps a Failed state set by the decode thread in the meantime from
    // being overwritten with Playing.
    if (!p.state.compare_exchange_strong(s, kPreviewPlaying)) {
        return s == kPreviewFailed ? kPreviewError : kPreviewSuperseded;
    }
    if (p.deviceOpen) {
        if (ma_device_start(&p.device) != MA_SUCCESS) {
            return fail(p, kPreviewCannotStart);
        }
        p.deviceStarted = true;
    }
    // An interrupt that arrived while the device was starting stops it again and returns the
    // player to Paused.
    if (g == p.generation.load()) {
        return kPreviewDone;
    }
    stopDevice(p);
    int32_t playing = kPreviewPlaying;
    p.state.compare_exchange_strong(playing, kPreviewPaused);
    return kPreviewSuperseded;
}

// Only Playing becomes Paused; Completed and Failed stay. The device is stopped in every case.
void pausePreview(PreviewPlayer& p) {
    int32_t playing = kPreviewPlaying;
    p.state.compare_exchange_strong(playing, kPreviewPaused);
    stopDevice(p);
}

// Records whether playback was running, stops the device and decode thread before resetting the
// counters, seeks, and prebuffers from the target. Example: 1500 ms at 48000 becomes frame 72000.
// If the duration is known, the target is clamped to it.
int32_t seekPreview(PreviewPlayer& p, int64_t ms, uint64_t g) {
    if (g != p.generation.load()) {
        return kPreviewSuperseded;
    }
    if (!p.decoderOpen) {
        return fail(p, kPreviewNothingOpen);
    }
    const bool playing =
        p.state.load() == kPreviewPlaying && p.generation.load() == p.playGeneration.load();
    stopDevice(p);
    stopDecodeThread(p);
    // Clamp before multiplying so that no position overflows.
    constexpr int64_t kMaxMs = std::numeric_limits<int64_t>::max() / kPreviewRate * 1000;
    const int64_t clampedMs = std::clamp<int64_t>(ms, 0, kMaxMs);
    int64_t target = clampedMs * (kPreviewRate / 1000);
    const int64_t duration = p.durationFrames.load();
    if (duration != 0 && duration < target) {
        target = duration;
    }
    if (!p.decoder.seekToFrame(static_cast<uint64_t>(target))) {
        return fail(p, kPreviewCannotSeek);
    }
    p.readFrames.store(0);
    p.writtenFrames.store(0);
    p.decodeEnded.store(false);
    p.positionFrames.store(target);
    // A seek to the exact end marks the player Completed without starting a decode thread.
    if (duration != 0 && duration == target) {
        p.state.store(kPreviewCompleted);
    } else {
        p.state.store(kPreviewPaused);
        startDecodeAndPrebuffer(p, g);
    }
    const int32_t s = p.state.load();
    if (s == kPreviewFailed) {
        return kPreviewError;
    }
    // Playback resumes through playPreview, which checks the generation again.
    if (playing && s != kPreviewCompleted) {
        return playPreview(p, g);
    }
    return kPreviewDone;
}

// Idle is set before closing so the callback falls silent during the close. It is set again
// afterwards in case anything changed the state meanwhile.
void stopPreview(PreviewPlayer& p) {
    p.state.store(kPreviewIdle);
    closePreview(p);
    clearError(p);
    p.state.store(kPreviewIdle);
}

} // namespace

// Allocates without throwing, zero-fills the ring and decode buffer, and returns null if any
// allocation fails.
PreviewPlayer* createPreviewPlayer() {
    auto* p = new (std::nothrow) PreviewPlayer();
    if (p == nullptr) {
        return nullptr;
    }
    p->ring.reset(new (std::nothrow) float[kPreviewRingFrames * 2]());
    p->decodeBuffer.reset(new (std::nothrow) float[size_t{kPreviewDecodeFrames} * 2]());
    if (!p->ring || !p->decodeBuffer) {
        delete p;
        return nullptr;
    }
    return p;
}

// Silence is written first. Audio plays only while Playing under the current generation. An
// underrun copies what is there and leaves the rest silent without failing. Playback completes
// once the file has ended and every written frame has been read.
void renderPreview(PreviewPlayer& p, float* out, uint32_t frames) {
    std::fill(out, out + 2 * size_t{frames}, 0.0f);
    const uint64_t g = p.playGeneration.load();
    if (p.state.load() != kPreviewPlaying || g != p.generation.load()) {
        return;
    }
    const uint64_t read = p.readFrames.load();
    // The copy is limited to the frames the decode thread has already published.
    const uint64_t k = std::min<uint64_t>(frames, p.writtenFrames.load() - read);
    const float volume = p.volume.load();
    const float* ring = p.ring.get();
    for (uint64_t i = 0; i < k; ++i) {
        const uint64_t slot = (read + i) % kPreviewRingFrames;
        out[2 * i] = volume * ring[2 * slot];
        out[2 * i + 1] = volume * ring[2 * slot + 1];
    }
    if (g != p.generation.load()) {
        // Interrupted during the copy: stay silent and consume nothing.
        std::fill(out, out + 2 * size_t{frames}, 0.0f);
        return;
    }
    p.readFrames.store(read + k);
    p.positionFrames.fetch_add(static_cast<int64_t>(k));
    if (p.decodeEnded.load() && read + k == p.writtenFrames.load()) {
        int32_t playing = kPreviewPlaying;
        p.state.compare_exchange_strong(playing, kPreviewCompleted);
    }
}

// Builds JSON with the state, position and duration in milliseconds (frames divided by 48, so
// 72000 frames give 1500), and the error as null or an escaped string. Negative counters are
// reported as 0.
std::string previewStatusDocument(PreviewPlayer& p) {
    const int32_t state = p.state.load();
    const auto position = static_cast<uint64_t>(std::max<int64_t>(p.positionFrames.load(), 0));
    const auto duration = static_cast<uint64_t>(std::max<int64_t>(p.durationFrames.load(), 0));
    std::string error;
    {
        std::lock_guard lock(p.errorLock);
        error = p.errorText;
    }
    std::string doc;
    doc.reserve(96 + error.size());
    doc += "{\"state\":";
    doc += std::to_string(state);
    doc += ",\"positionMs\":";
    doc += std::to_string(position / 48);
    doc += ",\"durationMs\":";
    doc += std::to_string(duration / 48);
    doc += ",\"error\":";
    if (error.empty()) {
        doc += "null";
    } else {
        doc += '"';
        escapeJsonText(doc, error);
        doc += '"';
    }
    doc += '}';
    return doc;
}

// NaN and negative values become 0 and values above 1 become 1. For example, 1.7 becomes 1.0.
float clampPreviewVolume(double volume) {
    if (std::isnan(volume) || volume < 0.0) {
        return 0.0f;
    }
    if (volume > 1.0) {
        return 1.0f;
    }
    return static_cast<float>(volume);
}

} // namespace quorel::engine

using quorel::engine::fromHandle;

// No C++ exception may leave these functions; the commands below only allocate when they start
// the decode thread or store a text, and both paths catch.

extern "C" QR_API QrPreviewPlayer* qr_preview_create(void) {
    // Null is returned if allocation fails.
    return reinterpret_cast<QrPreviewPlayer*>(quorel::engine::createPreviewPlayer());
}

// Accepts null. A live player is stopped, which joins its thread and releases its device, before
// it is deleted.
extern "C" QR_API void qr_preview_destroy(QrPreviewPlayer* player) {
    if (player == nullptr) {
        return;
    }
    quorel::engine::stopPreview(*fromHandle(player));
    delete fromHandle(player);
}

// Returns the new generation, for example 5 after 4. Later commands must pass this value, and
// commands still carrying an older one report superseded.
extern "C" QR_API int64_t qr_preview_interrupt(QrPreviewPlayer* player) {
    return static_cast<int64_t>(fromHandle(player)->generation.fetch_add(1) + 1);
}

extern "C" QR_API int32_t qr_preview_open(QrPreviewPlayer* player, const char* path) {
    return quorel::engine::openPreview(*fromHandle(player), path);
}

extern "C" QR_API int32_t qr_preview_play(QrPreviewPlayer* player, int64_t generation) {
    return quorel::engine::playPreview(*fromHandle(player), static_cast<uint64_t>(generation));
}

extern "C" QR_API void qr_preview_pause(QrPreviewPlayer* player) {
    quorel::engine::pausePreview(*fromHandle(player));
}

extern "C" QR_API int32_t qr_preview_seek(QrPreviewPlayer* player, int64_t positionMs,
                                          int64_t generation) {
    return quorel::engine::seekPreview(*fromHandle(player), positionMs,
                                       static_cast<uint64_t>(generation));
}

// An exception while building or copying the document yields null.
extern "C" QR_API char* qr_preview_status(QrPreviewPlayer* player) {
    try {
        return quorel::engine::copyToCHeap(
            quorel::engine::previewStatusDocument(*fromHandle(player)));
    } catch (...) {
        return nullptr;
    }
}

extern "C" QR_API void qr_preview_stop(QrPreviewPlayer* player) {
    quorel::engine::stopPreview(*fromHandle(player));
}

// The value is clamped to the range 0 to 1 before the callback reads it.
extern "C" QR_API void qr_preview_volume(QrPreviewPlayer* player, double volume) {
    fromHandle(player)->volume.store(quorel::engine::clampPreviewVolume(volume));
}
