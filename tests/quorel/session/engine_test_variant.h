#pragma once

// Whole devices in one process or a tool of the tests: the engine's test variant (a simulated
// output device) and a platform bracket that lets every preparation go ahead.

#include "quorel_audio/engine_library.h"
#include "quorel_audio/native_output_preparation.h"

#include <cstdint>
#include <optional>

namespace quorel::test {

#ifdef QUOREL_TEST_BIN_DIR
inline audio::EngineLibrary& testingEngine() {
    static audio::EngineLibrary library(QUOREL_TEST_BIN_DIR "/libquorel_audio_testing.so");
    return library;
}

inline int64_t engineNow() {
    return testingEngine().qr_now_us();
}
#endif

// No platform client: every preparation's bracket is empty.
class NoOutputPreparation final : public audio::NativeOutputPreparation {
public:
    QCoro::Task<std::optional<int64_t>> beginNativeOutputPreparation() override {
        co_return std::nullopt;
    }
    QCoro::Task<void> endNativeOutputPreparation(std::optional<int64_t>, bool) override {
        co_return;
    }
};

} // namespace quorel::test
