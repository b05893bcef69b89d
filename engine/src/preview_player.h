#pragma once

#include "audio_decoder.h"

#include <miniaudio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quorel::engine {

// PreviewAudioState
inline constexpr int32_t kPreviewIdle = 0;
inline constexpr int32_t kPreviewLoading = 1;
inline constexpr int32_t kPreviewPaused = 2;
inline constexpr int32_t kPreviewPlaying = 3;
inline constexpr int32_t kPreviewCompleted = 4;
inline constexpr int32_t kPreviewFailed = 5;

// Command results.
inline constexpr int32_t kPreviewDone = 0;
inline constexpr int32_t kPreviewSuperseded = 1;
inline constexpr int32_t kPreviewError = -1;

inline constexpr uint32_t kPreviewRate = 48000;
inline constexpr uint64_t kPreviewRingFrames = 48000; // 1 s
inline constexpr uint32_t kPreviewDecodeFrames = 4096;

inline constexpr const char* kPreviewPathInvalid = "音频文件路径无效";
inline constexpr const char* kPreviewCannotOpen = "无法预览此音频，请检查文件或先生成播放副本";
inline constexpr const char* kPreviewNoDevice = "无法打开本机音频输出设备";
inline constexpr const char* kPreviewNothingOpen = "请先选择要预览的音频";
inline constexpr const char* kPreviewCannotReplay = "无法重新播放此音频";
inline constexpr const char* kPreviewCannotStart = "无法开始本机音频播放";
inline constexpr const char* kPreviewCannotSeek = "此音频无法跳转到所选位置";
inline constexpr const char* kPreviewDecodeFailed = "音频解码失败，请检查文件是否损坏";

// One file played on the local output outside any group. Commands that block (open, play, seek,
// pause, stop) come from one caller at a time; interrupt, status and volume from any thread.
struct PreviewPlayer {
    AudioDecoder decoder; // 32-bit float, 2 channels, 48000 Hz
    ma_device device{};
    bool decoderOpen = false;
    bool deviceOpen = false;
    bool deviceStarted = false;
    std::atomic<int32_t> state{kPreviewIdle};
    std::atomic<int64_t> positionFrames{0};
    std::atomic<int64_t> durationFrames{0};
    std::atomic<uint64_t> generation{1};
    std::atomic<uint64_t> playGeneration{0};
    std::atomic<float> volume{1.0f};
    std::unique_ptr<float[]> ring;         // kPreviewRingFrames stereo frames, left then right
    std::unique_ptr<float[]> decodeBuffer; // kPreviewDecodeFrames stereo frames
    std::atomic<uint64_t> readFrames{0};
    std::atomic<uint64_t> writtenFrames{0};
    std::atomic<bool> stopDecode{false};
    std::atomic<bool> decodeEnded{false};
    std::thread decodeThread;
    std::mutex ringLock;
    std::condition_variable ringSignal;
    std::mutex errorLock;
    std::string errorText;
};

// Null when memory runs out.
PreviewPlayer* createPreviewPlayer();

// The output callback's work: fills `frames` stereo float frames of `out` from the ring.
void renderPreview(PreviewPlayer& player, float* out, uint32_t frames);

// The status document of qr_preview_status.
std::string previewStatusDocument(PreviewPlayer& player);

// The volume that qr_preview_volume stores: NaN gives 0, everything else is clamped to 0..1.
float clampPreviewVolume(double volume);

} // namespace quorel::engine
