#pragma once

#include "flac_writer.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace quorel::engine {

// ConversionState
inline constexpr int32_t kConversionRunning = 0;
inline constexpr int32_t kConversionDone = 1;
inline constexpr int32_t kConversionFailed = 2;
inline constexpr int32_t kConversionCancelled = 3;

inline constexpr const char* kConvertCannotDecode = "无法解码此音频，请使用系统转换器";
inline constexpr const char* kConvertCannotCreate = "无法创建转换文件，请检查存储空间";
inline constexpr const char* kConvertWriteFailed = "写入失败，可能存储空间不足";
inline constexpr const char* kConvertSourceFailed = "源文件解码失败";
inline constexpr const char* kConvertEmptyOrTooLong = "音频为空或超出 FLAC 长度限制";
inline constexpr const char* kConvertFinishFailed = "转换输出校验前写入失败";
inline constexpr const char* kConvertCancelled = "转换已取消";
inline constexpr const char* kConvertVerifyFailed = "转换输出校验失败：";

// One conversion of a source file into a canonical playback copy, run by its own worker thread.
struct ConversionJob {
    std::string sourcePath;
    std::string targetPath;
    std::string errorText;
    std::atomic<bool> cancelRequested{false};
    std::atomic<int32_t> state{kConversionRunning};
    std::atomic<double> progress{0.0};
    std::mutex jobLock;
    std::thread worker;
    // The most frames a copy may hold; lowered only by tests.
    uint64_t maxTotalFrames = kFlacMaxTotalFrames;
};

// qr_convert with an adjustable length limit: null for a null path, equal paths or an existing
// target; otherwise a running job.
ConversionJob* startConversion(const char* sourcePath, const char* targetPath,
                               uint64_t maxTotalFrames = kFlacMaxTotalFrames);

// The status document of qr_conversion_status.
std::string conversionStatusDocument(ConversionJob& job);

// Joins the worker and frees the job.
void destroyConversion(ConversionJob* job);

} // namespace quorel::engine
