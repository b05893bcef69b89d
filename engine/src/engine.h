#pragma once

// The engine behind a qr_* handle: one track per session, as master or member.

#include <miniaudio.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorel::engine {

class OutputClock;
class OutputHold;
struct Peer;
struct SimulatedOutput;

// The number in Engine::state.
enum AudioState : int32_t {
    kStateIdle = 0,
    kStatePreparing = 1,
    kStateReady = 2,
    kStateScheduled = 3,
    kStatePlaying = 4,
    kStateCompleted = 5,
    kStateFailed = 6,
};

// The number in Engine::stopReason; while set, its text replaces errorText in the status.
enum StopReason : int32_t {
    kStopNone = 0,
    kStopRingDry = 1,
    kStopOutputLost = 2,
    kStopPhaseFault = 3,
};

inline constexpr const char* kStopRingDryText = "播放缓冲耗尽，已停止出声";
inline constexpr const char* kStopOutputLostText = "音频输出中断或发生变化，已停止出声";
inline constexpr const char* kStopPhaseFaultText = "音频时间轴持续失同步，已停止出声";

// The status text of a stop reason; null for none or an unknown value.
const char* stopReasonText(int32_t reason);

// Texts a session stores through setError.
inline constexpr const char* kErrorNotIpv4 = "音频地址必须是 IPv4 地址";
inline constexpr const char* kErrorCalibration = "无法完成局域网时钟校准";
inline constexpr const char* kErrorSocketSetup = "无法配置实时音频连接";
inline constexpr const char* kErrorConnect = "无法连接主控音频端口";
inline constexpr const char* kErrorHello = "主控音频任务无效";
inline constexpr const char* kErrorNotCanonical = "播放副本必须是 FLAC / 48 kHz / 16-bit / 双声道";
inline constexpr const char* kErrorAudioService = "无法初始化系统音频服务";
inline constexpr const char* kErrorOpenDevice = "无法打开当前音频输出设备";
inline constexpr const char* kErrorStartDevice = "无法启动音频输出";
inline constexpr const char* kErrorCreatePorts = "无法创建音频传输端口";
inline constexpr const char* kErrorAudioPortTaken = "音频端口被占用";
inline constexpr const char* kErrorClockPortTaken = "校时端口被占用";
inline constexpr const char* kErrorDecodeOpen = "无法解码播放副本";
inline constexpr const char* kErrorDecodeInterrupted = "资源解码中断";
inline constexpr const char* kErrorConnectionLost = "音频连接中断";
inline constexpr const char* kErrorDataInvalid = "音频数据不完整或任务失效";
inline constexpr const char* kErrorClockJump = "时钟同步偏差过大，已停止播放";
inline constexpr const char* kErrorClockLost = "持续无法校准时钟，已停止播放";

inline constexpr uint32_t kRingFrames = 240000; // 5 s at 48000 Hz
inline constexpr uint32_t kChunkFrames = 4800;  // 0.1 s
inline constexpr uint32_t kSampleRate = 48000;
inline constexpr uint32_t kChannels = 2;
inline constexpr uint32_t kOutputPeriodMillis = 5;
inline constexpr uint32_t kOutputPeriods = 2;
inline constexpr uint32_t kAlsaOutputPeriods = 10; // 50 ms, as the PulseAudio stream keeps

struct Engine {
    Engine();
    ~Engine(); // where OutputClock and SimulatedOutput are complete
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    std::mutex controlLock; // serialises prepare, stop and destroy
    std::mutex stateLock;   // guards errorText
    std::mutex peerLock;    // guards peers
    std::string errorText;
    std::string playbackCopyPath; // master only
    uint64_t sessionHash = 0;
    uint64_t taskHash = 0;
    std::atomic<int32_t> state{kStateIdle};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> inputComplete{false};
    std::atomic<uint64_t> decodedFrames{0}; // producer thread only writes it
    std::atomic<uint64_t> playedFrames{0};  // output callback only writes it
    std::atomic<uint64_t> totalFrames{0};
    std::unique_ptr<int16_t[]>
        ring; // kRingFrames interleaved stereo frames; frame n in slot n % kRingFrames
    std::atomic<int64_t> startMicros{0};       // on the master's clock
    std::atomic<int64_t> clockOffsetMicros{0}; // master clock minus local clock
    std::atomic<int64_t> clockRttMicros{0};
    std::atomic<int64_t> latencyCompensationMicros{0};
    std::atomic<double> volume{1.0};
    std::atomic<int32_t> channel{0}; // 0 stereo, 1 left on both, 2 right on both
    std::atomic<bool> muted{false};
    std::atomic<int32_t> stopReason{kStopNone};
    std::atomic<int32_t> audioPort{0};
    std::atomic<double> driftPpm{0.0};
    std::atomic<double> hardwareRatePpm{0.0};
    std::atomic<int64_t> hardwarePositionMicros{0};
    std::atomic<int64_t> hardwareTimestampMicros{0};
    std::atomic<int32_t> hardwareClockSource{0};
    std::atomic<int32_t> hardwareRateWindows{0};
    std::atomic<bool> hardwareClockValid{false};
    std::atomic<int32_t> outputUnderruns{0};
    std::atomic<int32_t> outputSampleRate{0};
    std::atomic<int32_t> callbackFrames{0};
    // Output callback only.
    int64_t finishMicros = 0;
    bool phaseFaultActive = false;
    int64_t phaseFaultSinceMicros = 0;
    int64_t phaseFaultLastTimestamp = 0;
    int32_t phaseFaultCount = 0;
    std::atomic<int64_t> phaseErrorMicros{0};
    // The output stream's clock provider (position and buffer fill); null when the back-end has
    // none.
    std::unique_ptr<OutputClock> audioClock;
    uint64_t audioClockFrequency = 0; // position units per second of audioClock
    // What the last session's stream left on its sink for the next one (OutputClock::holdSink).
    std::unique_ptr<OutputHold> sinkHold;
    // Output callback only: device-clock rate measurement.
    bool rateAnchorSet = false;
    double rateAnchorSeconds = 0.0;
    double rateRatio = 1.0;
    int64_t rateAnchorMicros = 0;
    int32_t rateWindows = 0;
    double readFraction = 0.0;
    // Output callback only: the device thread's priority is raised on its first callback.
    bool devicePriorityTried = false;
    // What that achieved (DeviceThreadPriority); for benchmarks and diagnostics.
    std::atomic<int32_t> devicePriority{0};
    // The device thread's id, noted on its first callback; for tests and diagnostics.
    std::atomic<int32_t> deviceThreadId{0};
    ma_context context{};
    ma_device device{};
    bool contextReady = false;
    bool deviceReady = false;
    int listenSocket = -1;      // master's TCP listener
    int clockSocket = -1;       // master's UDP clock socket
    int memberSocket = -1;      // member's TCP connection
    std::thread producerThread; // decode (master) or receive (member)
    std::thread acceptThread;   // master
    std::thread clockThread;    // clock server (master) or clock watchdog (member)
    std::vector<std::shared_ptr<Peer>> peers;
    std::atomic<int32_t> servingPeers{0};

    // Internal hook for tests and the test variant of the library: null back-end and a simulated
    // device clock. Never set from the environment. Kept across sessions.
    std::unique_ptr<SimulatedOutput> simulatedOutput;
    // Internal hook for benchmarks: leave the device thread at normal priority, to measure what
    // raising it buys. Kept across sessions.
    bool keepDevicePriority = false;
};

// FNV-1a 64 of the bytes of `text`.
uint64_t fnv1a64(std::string_view text);

// A new idle engine, or null when memory runs out.
Engine* createEngine();

// Tears the session down, then clears the error text, stores both hashes, clears the stop flag
// and enters state 1.
void resetSession(Engine& engine, const char* sessionId, const char* taskId);

// Stores `text` and enters state 6, unless the stop flag is set.
void setError(Engine& engine, const char* text);

// Stops every thread, socket and the device of the session and zeroes its fields; with
// `holdSink`, the stream's sink is held for the next session's stream (Engine::sinkHold).
void teardownSession(Engine& engine, bool holdSink = true);

// ---- playback (output_device.cpp, playback.cpp) ----

// Context (PulseAudio, then ALSA) and device; stores its text and returns false on failure.
bool openOutputDevice(Engine& engine);

// The master's producerThread.
void decodeLocalLoop(Engine& engine);

// Writes n frames into the ring once there is room; false when stopped or failed.
bool pushToRing(Engine& engine, const int16_t* frames, uint32_t n);

// ---- clock synchronisation (clock_sync.cpp) ----

enum class ClockSyncMode { Initial, Resync };

// Measures the master's clock; true when a measurement was taken and stored.
bool calibrateClock(Engine& engine, const sockaddr_in& master, ClockSyncMode mode);

// The member's clockThread: re-calibrates every 3 s until the stop flag or state 6.
void clockWatchdogLoop(Engine& engine, sockaddr_in master);

// ---- audio transport (audio_transport.cpp) ----

// Master: TCP listener and UDP clock socket on one port (0: the system picks); starts
// acceptThread and clockThread. Stores its text and returns false on failure.
bool openTransportPorts(Engine& engine, int32_t port);

// Member: connects memberSocket to the master and exchanges the hello; on success totalFrames
// holds the reply's count. Stores its text and returns false on failure.
bool connectToMaster(Engine& engine, const sockaddr_in& master);

// The member's producerThread.
void receiveLoop(Engine& engine);

// Teardown steps: shut the three session sockets down; release the member connections (shut
// down under peerLock, then join, close and forget each); close the three sockets (-1).
void shutdownSessionSockets(Engine& engine);
void releasePeers(Engine& engine);
void closeSessionSockets(Engine& engine);

} // namespace quorel::engine
