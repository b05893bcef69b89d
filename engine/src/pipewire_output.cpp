#include "pipewire_output.h"

#include "engine.h"
#include "monotonic_clock.h"

#include <pipewire/pipewire.h>
#include <pulse/pulseaudio.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace quorel::engine {

namespace {

constexpr uint32_t kFrameBytes = kChannels * sizeof(int16_t);
// How long opening may wait for the server: the pulse server's name, the connection, and the
// stream until the session manager has linked it to the default sink and its format is set.
// A loaded machine takes hundreds of milliseconds; a prepare may take 25 s in all.
constexpr int64_t kServerWaitMicros = 10000000;
// Frames rendered at a time when a late device thread catches up on what it missed.
constexpr uint32_t kCatchUpChunkFrames = 4096;
// A longer gap is no stall but a new timeline (the graph was restarted or the stream moved),
// unless the driver's time went on by as much as its position did.
constexpr double kCatchUpLimitSeconds = 2.0;
// How far the driver's time and position may disagree over a stall that is still caught up.
constexpr double kSameTimelineSeconds = 0.005;
// The graph's cycle that the stream asks for: a cycle's buffer must be filled before the next
// cycle begins, and a longer cycle leaves a late device thread more time. The graph runs at the
// shortest cycle that any of its streams asks for.
constexpr uint32_t kCycleFrames = 1024;

std::once_flag pipeWireLoaded;
// Stalls while a track plays, of every stream of the process (pipeWireStalls).
std::atomic<uint64_t> stallCount{0};
// A new context and its connection read the user's name with getpwuid, whose result is one
// static buffer: two engines opening at once raced on it.
std::mutex contextCreation;

// The pulse server's own name: PipeWire's says "PulseAudio (on PipeWire 0.3.65)".
bool pulseServerIsPipeWire(const char* applicationName, const char* serverName) {
    pa_mainloop* loop = pa_mainloop_new();
    if (loop == nullptr) {
        return false;
    }
    pa_context* context =
        pa_context_new(pa_mainloop_get_api(loop), applicationName ? applicationName : "Quorel");
    struct Answer {
        bool done = false;
        bool pipeWire = false;
    } answer;
    bool asked = false;
    if (context != nullptr &&
        pa_context_connect(context, serverName, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const int64_t until = nowMicros() + kServerWaitMicros;
        while (!answer.done && nowMicros() < until) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (!PA_CONTEXT_IS_GOOD(state)) {
                break;
            }
            if (state == PA_CONTEXT_READY && !asked) {
                asked = true;
                pa_operation* operation = pa_context_get_server_info(
                    context,
                    [](pa_context*, const pa_server_info* info, void* user) {
                        auto* a = static_cast<Answer*>(user);
                        a->done = true;
                        a->pipeWire = info != nullptr && info->server_name != nullptr &&
                                      std::string_view(info->server_name).find("PipeWire") !=
                                          std::string_view::npos;
                    },
                    &answer);
                if (operation == nullptr) {
                    break;
                }
                pa_operation_unref(operation);
            }
            const int64_t left = std::max<int64_t>(until - nowMicros(), 0);
            if (pa_mainloop_prepare(loop, static_cast<int>(std::min<int64_t>(left, 100000))) < 0 ||
                pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) {
                break;
            }
        }
        pa_context_disconnect(context);
    }
    if (context != nullptr) {
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    return answer.pipeWire;
}

// One per context: the connection, and the one playback stream of the context's device.
struct PipeWireBackend {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener{};
    ma_device* device = nullptr;
    pw_stream* stream = nullptr;
    spa_hook streamListener{};
    bool formatSet = false;   // loop thread, under the loop's lock
    bool deactivated = false; // under the loop's lock: we paused the stream ourselves
    uint32_t periodFrames = 0;
    PipeWireStreamTime time;
    uint64_t renderedTicks = 0;   // device thread: the cycle whose buffer was rendered last
    int64_t renderedNanos = 0;    // device thread: the driver's time of that cycle
    std::vector<int16_t> scratch; // catch-up frames are rendered here and dropped

    ~PipeWireBackend() {
        if (loop != nullptr) {
            pw_thread_loop_stop(loop);
        }
        if (core != nullptr) {
            spa_hook_remove(&coreListener);
            pw_core_disconnect(core);
        }
        if (context != nullptr) {
            pw_context_destroy(context);
        }
        if (loop != nullptr) {
            pw_thread_loop_destroy(loop);
        }
    }
};

PipeWireBackend* backendOf(ma_context* context) {
    return context == nullptr ? nullptr : static_cast<PipeWireBackend*>(context->pUserData);
}

// The stream or the server is gone: the session stops as its output lost, as on PulseAudio.
void outputLost(PipeWireBackend& backend) {
    backend.time.lost.store(true);
    auto* engine =
        backend.device != nullptr ? static_cast<Engine*>(backend.device->pUserData) : nullptr;
    if (engine == nullptr || engine->stopRequested.load()) {
        return; // our own teardown
    }
    const int32_t current = engine->state.load();
    if (current != kStateIdle && current != kStateCompleted) {
        engine->stopReason.store(kStopOutputLost);
        engine->state.store(kStateFailed);
    }
}

void onCoreError(void* data, uint32_t id, int /*seq*/, int res, const char* /*message*/) {
    auto* backend = static_cast<PipeWireBackend*>(data);
    if (id == PW_ID_CORE && res == -EPIPE) {
        outputLost(*backend);
    }
    pw_thread_loop_signal(backend->loop, false);
}

const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = onCoreError;
    return events;
}();

// The session manager moved the stream to another sink (the default changed, or its sink went
// away): the output was rerouted, which stops the session as on PulseAudio.
void rerouted(PipeWireBackend& backend) {
    auto* engine =
        backend.device != nullptr ? static_cast<Engine*>(backend.device->pUserData) : nullptr;
    if (engine == nullptr || engine->stopRequested.load()) {
        return;
    }
    engine->stopReason.store(kStopOutputLost);
    engine->state.store(kStateFailed);
}

void onStreamState(void* data, pw_stream_state old, pw_stream_state state, const char* /*error*/) {
    auto* backend = static_cast<PipeWireBackend*>(data);
    if (state == PW_STREAM_STATE_ERROR ||
        (state == PW_STREAM_STATE_UNCONNECTED && backend->formatSet)) {
        outputLost(*backend);
    } else if (old == PW_STREAM_STATE_STREAMING && state == PW_STREAM_STATE_PAUSED &&
               !backend->deactivated) {
        // A streaming stream pauses when its link goes; other streams joining its sink, at
        // whatever latency, leave it streaming.
        rerouted(*backend);
    }
    pw_thread_loop_signal(backend->loop, false);
}

void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* backend = static_cast<PipeWireBackend*>(data);
    if (id == SPA_PARAM_Format && param != nullptr) {
        backend->formatSet = true;
        pw_thread_loop_signal(backend->loop, false);
    }
}

void countStall(const PipeWireBackend& backend) {
    const auto* engine = static_cast<const Engine*>(backend.device->pUserData);
    if (engine != nullptr && engine->state.load() == kStatePlaying) {
        stallCount.fetch_add(1, std::memory_order_relaxed);
    }
}

// Renders `frames` through miniaudio's callback path; the cursor moves on by what was rendered.
void render(PipeWireBackend& backend, void* out, uint32_t frames, double ticksPerFrame) {
    ma_device_handle_backend_data_callback(backend.device, out, nullptr, frames);
    backend.time.cursor += frames * ticksPerFrame;
}

// On the device thread (the stream's data loop), once per graph cycle: no lock, no allocation.
void onProcess(void* data) {
    auto* backend = static_cast<PipeWireBackend*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(backend->stream);
    if (buffer == nullptr) {
        return;
    }
    spa_data& plane = buffer->buffer->datas[0];
    if (plane.data == nullptr || plane.maxsize < kFrameBytes) {
        pw_stream_queue_buffer(backend->stream, buffer);
        return;
    }
    const uint32_t capacity = plane.maxsize / kFrameBytes;
    const uint32_t frames =
        buffer->requested > 0
            ? static_cast<uint32_t>(std::min<uint64_t>(buffer->requested, capacity))
            : std::min(capacity, std::max<uint32_t>(backend->periodFrames, 1));

    pw_time time{};
    PipeWireStreamTime& t = backend->time;
    if (ma_device_get_state(backend->device) != ma_device_state_started) {
        // Linked before the device starts (and while miniaudio still sets it up): silence.
        std::memset(plane.data, 0, static_cast<size_t>(frames) * kFrameBytes);
        t.valid = false;
    } else if (pw_stream_get_time_n(backend->stream, &time, sizeof time) == 0 && time.now > 0 &&
               time.rate.num > 0 && time.rate.denom > 0) {
        // The driver's time of this cycle is on CLOCK_MONOTONIC; the engine's clock is
        // CLOCK_MONOTONIC_RAW. The two are read side by side in nanoseconds.
        timespec mono{};
        timespec raw0{};
        timespec raw1{};
        clock_gettime(CLOCK_MONOTONIC_RAW, &raw0);
        clock_gettime(CLOCK_MONOTONIC, &mono);
        clock_gettime(CLOCK_MONOTONIC_RAW, &raw1);
        const auto ns = [](const timespec& ts) {
            return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
        };
        const int64_t offset = ns(mono) - (ns(raw0) + ns(raw1)) / 2;
        t.cycleMicros = (time.now - offset) / 1000;
        t.ticks = time.ticks;
        t.ticksPerSecond =
            static_cast<double>(time.rate.denom) / static_cast<double>(time.rate.num);
        const double streamRate = backend->device->playback.internalSampleRate;
        const double ticksPerFrame = t.ticksPerSecond / streamRate;
        // The next frame the stream takes is heard `delay` after the cycle's start, behind what
        // is still queued in the stream and its resampler.
        const double queuedFrames =
            static_cast<double>(time.queued) / kFrameBytes + static_cast<double>(time.buffered);
        const double due = static_cast<double>(time.ticks) + static_cast<double>(time.delay) +
                           queuedFrames * ticksPerFrame;
        if (t.valid && time.ticks == backend->renderedTicks) {
            // A second call in the cycle just filled, as a device thread that was late catches up:
            // its buffer is heard in place of that cycle's or in the next one, which no reading
            // tells apart. Silence, and the cursor stays, so that the next cycle finds the track
            // where it belongs either way; the next cycle's reading settles the rest.
            std::memset(plane.data, 0, static_cast<size_t>(frames) * kFrameBytes);
            countStall(*backend);
        } else {
            // A device thread held for seconds while the graph went on without it is a stall like
            // any other: resumed where it stopped, the rest of the track would play that much
            // late, and the phase watch would stop it and the whole group.
            const double gapSeconds = (due - t.cursor) / t.ticksPerSecond;
            const double drivenSeconds =
                static_cast<double>(time.now - backend->renderedNanos) / 1e9;
            const double playedSeconds =
                static_cast<double>(time.ticks - backend->renderedTicks) / t.ticksPerSecond;
            const bool sameTimeline =
                time.ticks > backend->renderedTicks &&
                std::fabs(drivenSeconds - playedSeconds) < kSameTimelineSeconds;
            if (!t.valid || t.cursor > due + 0.5 ||
                (gapSeconds > kCatchUpLimitSeconds && !sameTimeline)) {
                t.cursor = due;
            } else if (due - t.cursor >= 0.5) {
                // The device thread was late and the device played on without it. What it would
                // have heard is rendered now and dropped, so the rest of the track keeps its place.
                auto missed = static_cast<uint64_t>(std::llround((due - t.cursor) / ticksPerFrame));
                t.missedFrames.fetch_add(missed, std::memory_order_relaxed);
                countStall(*backend);
                while (missed > 0) {
                    const auto chunk = static_cast<uint32_t>(
                        std::min<uint64_t>(missed, backend->scratch.size() / kChannels));
                    render(*backend, backend->scratch.data(), chunk, ticksPerFrame);
                    missed -= chunk;
                }
                t.cursor = due;
            }
            t.valid = true;
            t.cycles.fetch_add(1, std::memory_order_relaxed);
            render(*backend, plane.data, frames, ticksPerFrame);
            backend->renderedTicks = time.ticks;
            backend->renderedNanos = time.now;
            // Filled only after the next cycle began, the buffer is heard a cycle or more late:
            // silence there, and the next cycle's reading counts what it held as missed.
            timespec done{};
            clock_gettime(CLOCK_MONOTONIC, &done);
            const double cycleNanos = frames * ticksPerFrame / t.ticksPerSecond * 1e9;
            if (static_cast<double>(ns(done) - time.now) > cycleNanos) {
                std::memset(plane.data, 0, static_cast<size_t>(frames) * kFrameBytes);
                countStall(*backend);
            }
        }
    } else {
        t.valid = false;
        ma_device_handle_backend_data_callback(backend->device, plane.data, nullptr, frames);
    }
    plane.chunk->offset = 0;
    plane.chunk->stride = kFrameBytes;
    plane.chunk->size = frames * kFrameBytes;
    pw_stream_queue_buffer(backend->stream, buffer);
}

const pw_stream_events kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStreamState;
    events.param_changed = onParamChanged;
    events.process = onProcess;
    return events;
}();

ma_result onContextInit(ma_context* context, const ma_context_config* config,
                        ma_backend_callbacks* /*callbacks*/) {
    if (!pulseServerIsPipeWire(config->pulse.pApplicationName, config->pulse.pServerName)) {
        return MA_NO_BACKEND;
    }
    std::call_once(pipeWireLoaded, [] { pw_init(nullptr, nullptr); });
    auto backend = std::make_unique<PipeWireBackend>();
    backend->loop = pw_thread_loop_new("quorel-pipewire", nullptr);
    if (backend->loop == nullptr) {
        return MA_FAILED_TO_INIT_BACKEND;
    }
    std::lock_guard<std::mutex> creating(contextCreation);
    backend->context = pw_context_new(pw_thread_loop_get_loop(backend->loop), nullptr, 0);
    if (backend->context == nullptr || pw_thread_loop_start(backend->loop) != 0) {
        return MA_FAILED_TO_INIT_BACKEND;
    }
    pw_thread_loop_lock(backend->loop);
    backend->core = pw_context_connect(backend->context, nullptr, 0);
    if (backend->core != nullptr) {
        pw_core_add_listener(backend->core, &backend->coreListener, &kCoreEvents, backend.get());
    }
    pw_thread_loop_unlock(backend->loop);
    if (backend->core == nullptr) {
        return MA_FAILED_TO_INIT_BACKEND;
    }
    context->pUserData = backend.release();
    return MA_SUCCESS;
}

ma_result onContextUninit(ma_context* context) {
    delete backendOf(context);
    context->pUserData = nullptr;
    return MA_SUCCESS;
}

void describeDefaultDevice(ma_device_info& info) {
    info = ma_device_info{};
    std::strncpy(info.name, "PipeWire", sizeof info.name - 1);
    info.isDefault = MA_TRUE;
    info.nativeDataFormatCount = 1;
    info.nativeDataFormats[0].format = ma_format_s16;
    info.nativeDataFormats[0].channels = kChannels;
    info.nativeDataFormats[0].sampleRate = kSampleRate;
}

ma_result onContextEnumerateDevices(ma_context* context, ma_enum_devices_callback_proc callback,
                                    void* user) {
    ma_device_info info;
    describeDefaultDevice(info);
    callback(context, ma_device_type_playback, &info, user);
    return MA_SUCCESS;
}

ma_result onContextGetDeviceInfo(ma_context* /*context*/, ma_device_type type,
                                 const ma_device_id* /*id*/, ma_device_info* info) {
    if (type != ma_device_type_playback) {
        return MA_DEVICE_TYPE_NOT_SUPPORTED;
    }
    describeDefaultDevice(*info);
    return MA_SUCCESS;
}

ma_result onDeviceGetInfo(ma_device* /*device*/, ma_device_type type, ma_device_info* info) {
    return onContextGetDeviceInfo(nullptr, type, nullptr, info);
}

// The stream is connected and linked by the session manager to the default sink, and its format
// set, before the open returns: a stream that opens here plays. A stream connected inactive is
// not linked; until the device starts this one plays silence.
ma_result onDeviceInit(ma_device* device, const ma_device_config* config,
                       ma_device_descriptor* playback, ma_device_descriptor* /*capture*/) {
    PipeWireBackend* backend = backendOf(device->pContext);
    if (backend == nullptr || config->deviceType != ma_device_type_playback ||
        backend->stream != nullptr) {
        return MA_DEVICE_TYPE_NOT_SUPPORTED;
    }
    playback->format = ma_format_s16;
    playback->channels = kChannels;
    playback->sampleRate = kSampleRate;
    playback->channelMap[0] = MA_CHANNEL_FRONT_LEFT;
    playback->channelMap[1] = MA_CHANNEL_FRONT_RIGHT;
    playback->periodSizeInFrames = kCycleFrames;
    playback->periodCount = 1;
    backend->periodFrames = playback->periodSizeInFrames;
    backend->scratch.assign(static_cast<size_t>(kCatchUpChunkFrames) * kChannels, 0);

    char latency[32];
    std::snprintf(latency, sizeof latency, "%u/%u", backend->periodFrames, kSampleRate);
    const char* name = device->pContext->pulse.pApplicationName != nullptr
                           ? device->pContext->pulse.pApplicationName
                           : "Quorel";
    pw_thread_loop_lock(backend->loop);
    backend->device = device;
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music",
        PW_KEY_APP_NAME, name, PW_KEY_NODE_NAME, name, PW_KEY_NODE_LATENCY, latency, nullptr);
    backend->stream = pw_stream_new(backend->core, name, props);
    if (backend->stream == nullptr) {
        backend->device = nullptr;
        pw_thread_loop_unlock(backend->loop);
        return MA_FAILED_TO_OPEN_BACKEND_DEVICE;
    }
    pw_stream_add_listener(backend->stream, &backend->streamListener, &kStreamEvents, backend);
    uint8_t podBuffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_S16_LE;
    info.channels = kChannels;
    info.rate = kSampleRate;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags = static_cast<pw_stream_flags>(
        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    bool ok =
        pw_stream_connect(backend->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) == 0;
    const int64_t until = nowMicros() + kServerWaitMicros;
    while (ok && !backend->formatSet) {
        const char* error = nullptr;
        const pw_stream_state state = pw_stream_get_state(backend->stream, &error);
        const int64_t left = until - nowMicros();
        if (state == PW_STREAM_STATE_ERROR || backend->time.lost.load() || left <= 0) {
            ok = false;
            break;
        }
        pw_thread_loop_timed_wait(backend->loop, static_cast<int>((left + 999999) / 1000000));
    }
    if (!ok) {
        // miniaudio does not uninitialise a device whose initialisation failed.
        spa_hook_remove(&backend->streamListener);
        pw_stream_destroy(backend->stream);
        backend->stream = nullptr;
        backend->device = nullptr;
        backend->formatSet = false;
    }
    pw_thread_loop_unlock(backend->loop);
    return ok ? MA_SUCCESS : MA_FAILED_TO_OPEN_BACKEND_DEVICE;
}

ma_result onDeviceUninit(ma_device* device) {
    PipeWireBackend* backend = backendOf(device->pContext);
    if (backend == nullptr || backend->stream == nullptr) {
        return MA_SUCCESS;
    }
    // Destroying the stream waits for its data loop to let go of it: no callback runs after.
    pw_thread_loop_lock(backend->loop);
    spa_hook_remove(&backend->streamListener);
    pw_stream_destroy(backend->stream);
    backend->stream = nullptr;
    backend->device = nullptr;
    pw_thread_loop_unlock(backend->loop);
    return MA_SUCCESS;
}

ma_result setActive(ma_device* device, bool active) {
    PipeWireBackend* backend = backendOf(device->pContext);
    if (backend == nullptr || backend->stream == nullptr) {
        return MA_INVALID_OPERATION;
    }
    pw_thread_loop_lock(backend->loop);
    backend->deactivated = !active;
    const int result = pw_stream_set_active(backend->stream, active);
    pw_thread_loop_unlock(backend->loop);
    return result == 0 ? MA_SUCCESS : MA_ERROR;
}

ma_result onDeviceStart(ma_device* device) {
    return setActive(device, true);
}

ma_result onDeviceStop(ma_device* device) {
    return setActive(device, false);
}

} // namespace

void usePipeWireBackend(ma_context_config& config) {
    config.custom.onContextInit = onContextInit;
    config.custom.onContextUninit = onContextUninit;
    config.custom.onContextEnumerateDevices = onContextEnumerateDevices;
    config.custom.onContextGetDeviceInfo = onContextGetDeviceInfo;
    config.custom.onDeviceInit = onDeviceInit;
    config.custom.onDeviceUninit = onDeviceUninit;
    config.custom.onDeviceStart = onDeviceStart;
    config.custom.onDeviceStop = onDeviceStop;
    config.custom.onDeviceGetInfo = onDeviceGetInfo;
}

uint64_t pipeWireStalls() {
    return stallCount.load(std::memory_order_relaxed);
}

PipeWireStreamTime* pipeWireStreamTime(ma_device& device) {
    if (device.pContext == nullptr || device.pContext->backend != kPipeWireBackend) {
        return nullptr;
    }
    PipeWireBackend* backend = backendOf(device.pContext);
    return backend != nullptr && backend->device == &device ? &backend->time : nullptr;
}

} // namespace quorel::engine
