#include "device_thread_priority.h"
#include "engine.h"
#include "monotonic_clock.h"
#include "output_clock.h"
#include "output_clocks.h"
#include "pipewire_output.h"
#include "playback.h"
#include "simulated_output.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

namespace quorel::engine {

namespace {

// What libpulse names the thread of a threaded main loop.
constexpr std::string_view kPulseClientThread = "threaded-ml";

// How long a prepare waits for a new stream to be heard: a sink's first block, which is 2 s on
// a null sink left idle, and the server's first requests after it.
constexpr int64_t kHeardWaitMicros = 3000000;

void renderOutput(ma_device* device, void* output, const void* /*input*/, ma_uint32 frames) {
    auto* engine = static_cast<Engine*>(device->pUserData);
    auto* out = static_cast<int16_t*>(output);
    if (!engine->devicePriorityTried) {
        // One system call on the first callback, which runs on the device's own thread.
        engine->devicePriorityTried = true;
        engine->deviceThreadId.store(static_cast<int32_t>(syscall(SYS_gettid)));
        if (!engine->keepDevicePriority) {
            engine->devicePriority.store(static_cast<int32_t>(raiseDeviceThreadPriority()));
        }
    }
    if (engine->simulatedOutput) {
        renderSimulated(*engine, out, frames, device->playback.internalPeriodSizeInFrames);
        return;
    }
    RenderIo io;
    io.sampleRate = device->playback.internalSampleRate;
    io.periodFrames = device->playback.internalPeriodSizeInFrames;
    renderBuffer(*engine, out, frames, io);
    if (engine->audioClock) {
        engine->audioClock->framesWritten(frames);
    }
}

void onDeviceNotification(const ma_device_notification* notification) {
    auto* engine = static_cast<Engine*>(notification->pDevice->pUserData);
    if (engine == nullptr || engine->stopRequested.load()) {
        return;
    }
    switch (notification->type) {
    case ma_device_notification_type_rerouted:
    case ma_device_notification_type_interruption_began:
        engine->stopReason.store(kStopOutputLost);
        engine->state.store(kStateFailed);
        break;
    case ma_device_notification_type_stopped: {
        const int32_t state = engine->state.load();
        if (state != kStateIdle && state != kStateCompleted) {
            engine->stopReason.store(kStopOutputLost);
            engine->state.store(kStateFailed);
        }
        break;
    }
    default:
        break;
    }
}

// A stream that joins a sink in the middle of a long block is heard only when that block ends.
// A null sink with nothing to play renders its whole latency, 2 s, ahead at once, and the new
// stream's lower latency also lowers how far the sink may wind back for it: the stream waits
// out the rest of the block, with the server asking for no data meanwhile. A start taken 1.5 s
// after such a prepare falls before the stream is heard, and the track begins that much late.
// The prepare returns once the server plays the stream, which the start then leaves a second
// and a half to settle its readings; a sink that keeps it waiting longer than any block is left
// as it is.
void waitUntilHeard(Engine& engine) {
    if (!engine.audioClock) {
        return;
    }
    const int64_t until = nowMicros() + kHeardWaitMicros;
    while (!engine.audioClock->heard() && !engine.stopRequested.load() && nowMicros() < until) {
        sleepMillis(5);
    }
}

} // namespace

bool openOutputDevice(Engine& engine) {
    // PipeWire's own stream where the server is PipeWire (its back-end declines any other), then
    // PulseAudio, then ALSA.
    const ma_backend deviceBackends[] = {kPipeWireBackend, ma_backend_pulseaudio, ma_backend_alsa};
    const ma_backend nullBackend[] = {ma_backend_null};
    const bool simulated = engine.simulatedOutput != nullptr;
    ma_context_config contextConfig = ma_context_config_init();
    contextConfig.pulse.pApplicationName = "Quorel";
    usePipeWireBackend(contextConfig);
    if (ma_context_init(simulated ? nullBackend : deviceBackends,
                        simulated ? 1 : static_cast<ma_uint32>(std::size(deviceBackends)),
                        &contextConfig, &engine.context) != MA_SUCCESS) {
        setError(engine, kErrorAudioService);
        return false;
    }
    engine.contextReady = true;

    ma_device_config config = ma_device_config_init(ma_device_type_playback);
    config.playback.format = ma_format_s16;
    config.playback.channels = kChannels;
    config.sampleRate = kSampleRate;
    config.periodSizeInMilliseconds = kOutputPeriodMillis;
    // On ALSA the PCM's buffer is the whole queue ahead of the speaker; it holds what the
    // PulseAudio stream keeps on its server (see pulse_output_clock.cpp), for the same reason: two
    // 5 ms periods underrun whenever the machine stalls the thread for longer. On the PulseAudio
    // plug-in 30 ms still underran about once per 8 s track at load 17, mostly as the null
    // sink's first block ended; 50 ms about once in three tracks.
    config.periods =
        engine.context.backend == ma_backend_alsa ? kAlsaOutputPeriods : kOutputPeriods;
    config.performanceProfile = ma_performance_profile_low_latency;
    config.noFixedSizedCallback = MA_TRUE;
    config.dataCallback = renderOutput;
    config.notificationCallback = onDeviceNotification;
    config.pUserData = &engine;
    if (simulated) {
        prepareSimulatedDevice(engine);
    }
    // ALSA's PulseAudio plug-in moves our audio to the server on a thread of its own, which a
    // loaded machine keeps waiting as long as it would the device thread: it is raised alike.
    const bool raiseClientThreads =
        engine.context.backend == ma_backend_alsa && !engine.keepDevicePriority;
    const std::vector<pid_t> clientThreadsBefore =
        raiseClientThreads ? threadsNamed(kPulseClientThread) : std::vector<pid_t>{};
    if (ma_device_init(&engine.context, &config, &engine.device) != MA_SUCCESS) {
        setError(engine, kErrorOpenDevice);
        return false;
    }
    engine.deviceReady = true;
    if (raiseClientThreads) {
        for (const pid_t tid : threadsNamed(kPulseClientThread)) {
            if (std::find(clientThreadsBefore.begin(), clientThreadsBefore.end(), tid) ==
                clientThreadsBefore.end()) {
                raiseThreadPriority(tid);
            }
        }
    }

    std::unique_ptr<OutputClock> clock;
    if (simulated) {
        clock = makeSimulatedClock(*engine.simulatedOutput);
    } else if (engine.context.backend == kPipeWireBackend) {
        clock = makePipeWireOutputClock(engine.device);
    } else if (engine.context.backend == ma_backend_pulseaudio) {
        clock = makePulseOutputClock(engine.device);
    } else if (engine.context.backend == ma_backend_alsa) {
        clock = makeAlsaOutputClock(engine.device);
    }
    if (clock && clock->frequency() != 0) {
        engine.audioClockFrequency = clock->frequency();
        engine.audioClock = std::move(clock);
    }

    if (ma_device_start(&engine.device) != MA_SUCCESS) {
        setError(engine, kErrorStartDevice);
        return false;
    }
    waitUntilHeard(engine);
    // The new stream now sets the sink's blocks itself.
    engine.sinkHold.reset();
    return true;
}

} // namespace quorel::engine
