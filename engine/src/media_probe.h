#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace quorel::engine {

struct ProbeInfo {
    std::string codec; // "flac", "wav" or "mp3"
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t bitsPerSample = 0;
    uint64_t totalFrames = 0; // 0 when unknown
};

// Failure texts of the probe, in the order of its steps.
inline constexpr const char* kProbeUnreadable = "无法读取文件";
inline constexpr const char* kProbeNoDecoder = "此格式需要系统解码器，或文件没有可解码音轨";
inline constexpr const char* kProbeBadParameters = "音频参数无效";
inline constexpr const char* kProbeCancelled = "转换已取消";
inline constexpr const char* kProbeDecodeFailed = "音频解码失败";
inline constexpr const char* kProbeIncomplete = "音频不完整或样本数校验失败";

// Reads a file's codec, format and length. With `verify` it decodes the whole file and checks the
// frame count; `cancel`, when given, stops that decode with kProbeCancelled.
bool probeAudioFile(const char* path, ProbeInfo& info, bool verify, std::string& failure,
                    const std::atomic<bool>* cancel = nullptr);

// The probe document of qr_probe.
std::string probeDocument(const char* path, bool verify);

} // namespace quorel::engine
