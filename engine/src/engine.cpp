/*
 * Implements the engine behind the qr_* C handle: creating and destroying it, preparing a session
 * as master from a local playback copy or as member of a remote master, stopping it, and reporting
 * status. Each prepare first resets the session through teardownSession, which stops threads,
 * sockets and the device and zeroes every per-session field, and then sets up its parts in a fixed
 * order with the threads started last. Failures go through setError, which stores a text and
 * enters the failed state unless a stop was requested. controlLock serialises prepare, stop and
 * destroy; interrupt, status, output and latency calls take no controlLock and work on atomics.
 */
#include "engine.h"

#include "json_writer.h"
#include "media_probe.h"
#include "monotonic_clock.h"
#include "output_clock.h"
#include "quorel_audio.h"
#include "simulated_output.h"

#include <arpa/inet.h>

#include <cmath>
#include <cstring>
#include <new>

namespace quorel::engine {

const char* stopReasonText(int32_t reason) {
    switch (reason) {
    case kStopRingDry:
        return kStopRingDryText;
    case kStopOutputLost:
        return kStopOutputLostText;
    case kStopPhaseFault:
        return kStopPhaseFaultText;
    default:
        return nullptr;
    }
}

// Each byte is xored in as unsigned before the multiply, so bytes above 0x7f hash the same
// whatever the signedness of char.
uint64_t fnv1a64(std::string_view text) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

Engine::Engine() = default;
Engine::~Engine() = default;

// The ring is value-initialised with (), so it starts as silence: kRingFrames times kChannels,
// 480000 samples. The unique_ptr frees a partly built engine when anything throws.
Engine* createEngine() {
    try {
        auto engine = std::make_unique<Engine>();
        engine->ring.reset(new int16_t[static_cast<size_t>(kRingFrames) * kChannels]());
        if (simulatedOutputByDefault()) {
            useSimulatedOutput(*engine, 0.0);
        }
        return engine.release();
    } catch (...) {
        return nullptr;
    }
}

// Once a stop is requested no error is recorded, so failures caused by the teardown itself do not
// turn an idle engine into a failed one.
void setError(Engine& engine, const char* text) {
    if (engine.stopRequested.load()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(engine.stateLock);
        engine.errorText = text;
    }
    engine.state.store(kStateFailed);
}

// The stop flag and idle state come first so running threads see them, and the sockets are shut
// down before the joins so threads blocked on them return. The device is uninitialised before its
// context and before the joins, so no output callback runs while the threads end and fields are
// zeroed.
void teardownSession(Engine& engine, bool holdSink) {
    engine.stopRequested.store(true);
    engine.state.store(kStateIdle);
    shutdownSessionSockets(engine);
    // Taken while the stream still plays, so that its sink is never left without it.
    if (holdSink && engine.deviceReady && engine.audioClock) {
        if (std::unique_ptr<OutputHold> hold = engine.audioClock->holdSink()) {
            engine.sinkHold = std::move(hold);
        }
    }
    if (engine.deviceReady) {
        ma_device_uninit(&engine.device);
        engine.deviceReady = false;
    }
    engine.audioClock.reset();
    // The rate-measurement fields belong to the output callback; they are reset only after the
    // device is gone, when no callback can run.
    engine.rateAnchorSet = false;
    engine.rateAnchorSeconds = 0.0;
    engine.audioClockFrequency = 0;
    engine.rateRatio = 1.0;
    engine.rateAnchorMicros = 0;
    engine.rateWindows = 0;
    if (engine.contextReady) {
        ma_context_uninit(&engine.context);
        engine.contextReady = false;
    }
    for (std::thread* thread :
         {&engine.acceptThread, &engine.clockThread, &engine.producerThread}) {
        if (thread->joinable()) {
            thread->join();
        }
    }
    // Peers are released only after the threads are joined, and the sockets closed last, setting
    // them to -1.
    releasePeers(engine);
    closeSessionSockets(engine);

    engine.audioPort.store(0);
    engine.decodedFrames.store(0);
    engine.playedFrames.store(0);
    engine.totalFrames.store(0);
    engine.readFraction = 0.0;
    engine.devicePriorityTried = false;
    engine.devicePriority.store(0);
    engine.deviceThreadId.store(0);
    engine.startMicros.store(0);
    engine.clockOffsetMicros.store(0);
    engine.clockRttMicros.store(0);
    engine.stopReason.store(kStopNone);
    engine.driftPpm.store(0.0);
    engine.hardwareRatePpm.store(0.0);
    engine.hardwarePositionMicros.store(0);
    engine.hardwareTimestampMicros.store(0);
    engine.hardwareClockSource.store(0);
    engine.hardwareRateWindows.store(0);
    engine.outputUnderruns.store(0);
    engine.outputSampleRate.store(0);
    engine.callbackFrames.store(0);
    engine.finishMicros = 0;
    engine.phaseFaultActive = false;
    engine.phaseFaultSinceMicros = 0;
    engine.phaseFaultLastTimestamp = 0;
    engine.phaseFaultCount = 0;
    engine.phaseErrorMicros.store(0);
    engine.inputComplete.store(false);
    engine.hardwareClockValid.store(false);
    // Idle is stored again at the end, over any state a thread stored before it was joined. The
    // stop flag stays set until resetSession clears it.
    engine.state.store(kStateIdle);
}

// Null ids hash as empty strings. The stop flag is cleared only after the teardown has joined
// every thread of the previous session.
void resetSession(Engine& engine, const char* sessionId, const char* taskId) {
    teardownSession(engine);
    {
        std::lock_guard<std::mutex> lock(engine.stateLock);
        engine.errorText.clear();
    }
    engine.sessionHash = fnv1a64(sessionId ? sessionId : "");
    engine.taskHash = fnv1a64(taskId ? taskId : "");
    engine.stopRequested.store(false);
    engine.state.store(kStatePreparing);
}

namespace {

// Order is probe, device, transport ports, then the decode thread; a failed step returns -1 and
// leaves earlier steps open until the next stop, prepare or destroy tears them down.
int32_t prepareLocal(Engine& engine, const char* path, const char* sessionId, const char* taskId,
                     int32_t port) {
    resetSession(engine, sessionId, taskId);
    engine.playbackCopyPath = path ? path : "";
    ProbeInfo info;
    std::string failure;
    bool probed = probeAudioFile(engine.playbackCopyPath.c_str(), info, false, failure);
    // When the first probe reports a FLAC with 0 total frames, the file is probed again with the
    // flag set, from a clean ProbeInfo and failure text.
    if (probed && info.codec == "flac" && info.totalFrames == 0) {
        info = ProbeInfo{};
        failure.clear();
        probed = probeAudioFile(engine.playbackCopyPath.c_str(), info, true, failure);
    }
    if (!probed) {
        setError(engine, failure.empty() ? kProbeUnreadable : failure.c_str());
        return -1;
    }
    // Only a 48000 Hz, stereo, 16-bit FLAC with a nonzero frame count is accepted as a playback
    // copy.
    if (info.codec != "flac" || info.sampleRate != kSampleRate || info.channels != kChannels ||
        info.bitsPerSample != 16 || info.totalFrames == 0) {
        setError(engine, kErrorNotCanonical);
        return -1;
    }
    engine.totalFrames.store(info.totalFrames);
    if (!openOutputDevice(engine)) {
        return -1;
    }
    if (!openTransportPorts(engine, port)) {
        return -1;
    }
    try {
        engine.producerThread = std::thread(decodeLocalLoop, std::ref(engine));
    } catch (...) {
        setError(engine, kErrorDecodeOpen);
        return -1;
    }
    return 0;
}

// Order is address check, port check, initial clock calibration, connection to the master, device,
// then the receive and clock threads.
int32_t prepareRemote(Engine& engine, const char* address, int32_t port, const char* sessionId,
                      const char* taskId) {
    resetSession(engine, sessionId, taskId);
    sockaddr_in master{};
    master.sin_family = AF_INET;
    if (address == nullptr || inet_pton(AF_INET, address, &master.sin_addr) != 1) {
        setError(engine, kErrorNotIpv4);
        return -1;
    }
    // A port number that does not fit would silently name another port; nobody answers there.
    if (port < 1 || port > 65535) {
        setError(engine, kErrorCalibration);
        return -1;
    }
    // The range check above keeps this cast exact; 70000 unchecked would become port 4464.
    master.sin_port = htons(static_cast<uint16_t>(port));
    if (!calibrateClock(engine, master, ClockSyncMode::Initial)) {
        setError(engine, kErrorCalibration);
        return -1;
    }
    if (!connectToMaster(engine, master)) {
        return -1;
    }
    if (!openOutputDevice(engine)) {
        return -1;
    }
    // If the clock thread fails to start, the receive thread is already running; the next teardown
    // joins it.
    try {
        engine.producerThread = std::thread(receiveLoop, std::ref(engine));
        engine.clockThread = std::thread(clockWatchdogLoop, std::ref(engine), master);
    } catch (...) {
        setError(engine, kErrorConnectionLost);
        return -1;
    }
    return 0;
}

template <typename T>
T clampValue(T value, T low, T high) {
    return value < low ? low : (value > high ? high : value);
}

} // namespace

// The stop reason's text takes precedence over errorText. decodedFrames and playedFrames are
// loaded separately, so bufferedFrames clamps at 0; decoded 9600 and played 4800 report 4800.
std::string statusDocument(Engine& engine) {
    const uint64_t decoded = engine.decodedFrames.load();
    const uint64_t played = engine.playedFrames.load();
    std::string error;
    if (const char* reasonText = stopReasonText(engine.stopReason.load())) {
        error = reasonText;
    } else {
        std::lock_guard<std::mutex> lock(engine.stateLock);
        error = engine.errorText;
    }
    JsonWriter json;
    json.add("state", engine.state.load())
        .add("audioPort", engine.audioPort.load())
        .add("bufferedFrames", decoded > played ? decoded - played : uint64_t{0})
        .add("playedFrames", played)
        .add("totalFrames", engine.totalFrames.load())
        .add("clockOffsetMicros", engine.clockOffsetMicros.load())
        .add("clockRttMicros", engine.clockRttMicros.load())
        .add("latencyCompensationMicros", engine.latencyCompensationMicros.load())
        .add("hardwarePositionMicros", engine.hardwarePositionMicros.load())
        .add("hardwareTimestampMicros", engine.hardwareTimestampMicros.load())
        .add("hardwareClockSource", engine.hardwareClockSource.load())
        .add("hardwareClockValid", engine.hardwareClockValid.load())
        .add("hardwareRateWindows", engine.hardwareRateWindows.load())
        .add("hardwareRatePpm", engine.hardwareRatePpm.load())
        .add("outputUnderruns", engine.outputUnderruns.load())
        .add("outputSampleRate", engine.outputSampleRate.load())
        .add("callbackFrames", engine.callbackFrames.load())
        .add("phaseErrorMicros", engine.phaseErrorMicros.load())
        .add("driftPpm", engine.driftPpm.load())
        .add("error", std::string_view(error));
    return json.finish();
}

// A NaN or infinite volume becomes 0, silence. Volume 1.5 stores 1.0, channel 5 stores 2, and any
// nonzero muted stores true.
void applyOutput(Engine& engine, double volume, int32_t channel, int32_t muted) {
    if (!std::isfinite(volume)) {
        volume = 0.0;
    }
    engine.volume.store(clampValue(volume, 0.0, 1.0));
    engine.channel.store(clampValue(channel, 0, 2));
    engine.muted.store(muted != 0);
}

} // namespace quorel::engine

using quorel::engine::Engine;

extern "C" {

// Null when memory runs out.
QR_API void* qr_create(void) {
    return quorel::engine::createEngine();
}

// The sink is not held, since no next session follows; the lock makes a running prepare or stop
// finish before the teardown and delete.
QR_API void qr_destroy(void* handle) {
    if (handle == nullptr) {
        return;
    }
    auto* engine = static_cast<Engine*>(handle);
    {
        std::lock_guard<std::mutex> lock(engine->controlLock);
        quorel::engine::teardownSession(*engine, false);
    }
    delete engine;
}

// An exception from the lock or from the prepare becomes -1.
QR_API int32_t qr_prepare_local(void* handle, const char* path, const char* sessionId,
                                const char* taskId, int32_t port) {
    auto* engine = static_cast<Engine*>(handle);
    try {
        std::lock_guard<std::mutex> lock(engine->controlLock);
        return quorel::engine::prepareLocal(*engine, path, sessionId, taskId, port);
    } catch (...) {
        return -1;
    }
}

QR_API int32_t qr_prepare_remote(void* handle, const char* address, int32_t port,
                                 const char* sessionId, const char* taskId) {
    auto* engine = static_cast<Engine*>(handle);
    try {
        std::lock_guard<std::mutex> lock(engine->controlLock);
        return quorel::engine::prepareRemote(*engine, address, port, sessionId, taskId);
    } catch (...) {
        return -1;
    }
}

// The flag and state are set before waiting for controlLock, so a prepare holding the lock and the
// session's threads see the stop early, and setError ignores failures from then on.
QR_API void qr_stop(void* handle) {
    auto* engine = static_cast<Engine*>(handle);
    engine->stopRequested.store(true);
    engine->state.store(quorel::engine::kStateIdle);
    std::lock_guard<std::mutex> lock(engine->controlLock);
    quorel::engine::teardownSession(*engine);
}

// Only flags the stop without tearing down; a later stop, prepare or destroy releases the
// session's resources.
QR_API void qr_interrupt(void* handle) {
    auto* engine = static_cast<Engine*>(handle);
    engine->stopRequested.store(true);
    engine->state.store(quorel::engine::kStateIdle);
}

// Null when building or copying the document throws.
QR_API char* qr_status(void* handle) {
    try {
        return quorel::engine::copyToCHeap(
            quorel::engine::statusDocument(*static_cast<Engine*>(handle)));
    } catch (...) {
        return nullptr;
    }
}

QR_API void qr_output(void* handle, double volume, int32_t channel, int32_t muted) {
    quorel::engine::applyOutput(*static_cast<Engine*>(handle), volume, channel, muted);
}

// The value is clamped to ±250000 µs, so 300000 stores 250000; the previous value is returned.
QR_API int64_t qr_latency_compensation(void* handle, int64_t micros) {
    auto* engine = static_cast<Engine*>(handle);
    const int64_t clamped = micros < -250000 ? -250000 : (micros > 250000 ? 250000 : micros);
    return engine->latencyCompensationMicros.exchange(clamped);
}

} // extern "C"
