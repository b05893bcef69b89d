#pragma once

// What the audio session port needs from the platform client: the bracket around every native
// output preparation.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>

namespace quorel::audio {

class NativeOutputPreparation {
public:
    virtual ~NativeOutputPreparation() = default;
    // A token for the end call, or none.
    virtual QCoro::Task<std::optional<int64_t>> beginNativeOutputPreparation() = 0;
    virtual QCoro::Task<void> endNativeOutputPreparation(std::optional<int64_t> token,
                                                         bool success) = 0;
};

} // namespace quorel::audio
