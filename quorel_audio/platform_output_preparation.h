#pragma once

// The platform client as the session port's output-preparation bracket.

#include "quorel_audio/native_output_preparation.h"

namespace quorel {
class QuorelPlatform;
}

namespace quorel::audio {

class PlatformOutputPreparation : public NativeOutputPreparation {
public:
    // The client is shared and must outlive this object.
    explicit PlatformOutputPreparation(quorel::QuorelPlatform& platform) : platform_(platform) {}

    QCoro::Task<std::optional<int64_t>> beginNativeOutputPreparation() override;
    QCoro::Task<void> endNativeOutputPreparation(std::optional<int64_t> token,
                                                 bool success) override;

private:
    quorel::QuorelPlatform& platform_;
};

} // namespace quorel::audio
