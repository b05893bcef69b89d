#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QCoro/QCoroTask>

#include "data/audio_metadata.h"

namespace quorel::data {

// One queued or running conversion. `onCancel` reaches whatever step runs now (the platform
// extraction, then the engine job) and is empty between steps.
struct ConversionToken {
    bool cancelled = false;
    std::function<void()> onCancel;

    // Marks the token cancelled, then runs `onCancel` when set (without clearing it).
    void cancel() {
        cancelled = true;
        if (onCancel) {
            onCancel();
        }
    }
};

// Inspection and conversion of media files, filled by the engine and platform front end.
class MediaBackend {
public:
    virtual ~MediaBackend() = default;

    virtual QCoro::Task<AudioMetadata> inspect(std::string path, bool verifyDecode) = 0;

    // Writes the canonical playback copy of `source` to `target`; progress in 0..1.
    virtual QCoro::Task<> convert(std::string source, std::string target,
                                  std::shared_ptr<ConversionToken> token,
                                  std::function<void(double)> onProgress) = 0;
};

} // namespace quorel::data
