#pragma once

// The engine's state and its parsed status document.

#include "quorel_audio/engine_json.h"

#include <QMetaType>

#include <cstdint>
#include <optional>
#include <string>

namespace quorel::audio {

enum class AudioState { idle, preparing, ready, scheduled, playing, completed, failed };

// The engine wrapper's own channel; its index is the channel number of qr_output.
enum class AudioChannel { stereo, left, right };

struct AudioStatus {
    AudioState state = AudioState::idle;
    int64_t bufferedFrames = 0;
    int64_t playedFrames = 0;
    int64_t totalFrames = 0;
    int64_t clockOffsetMicros = 0;
    int64_t clockRttMicros = 0;
    int64_t latencyCompensationMicros = 0;
    int64_t audioPort = 0;
    int64_t hardwarePositionMicros = 0;
    int64_t hardwareTimestampMicros = 0;
    int64_t hardwareClockSource = 0;
    int64_t hardwareRateWindows = 0;
    int64_t outputUnderruns = 0;
    int64_t outputSampleRate = 0;
    int64_t callbackFrames = 0;
    int64_t phaseErrorMicros = 0;
    double driftPpm = 0;
    double hardwareRatePpm = 0;
    bool hardwareClockValid = false;
    std::optional<std::string> error;  // an empty text in the document is none
    std::optional<std::string> taskId; // the wrapper's, not the document's

    // Throws Failure: TypeError for a missing or mistyped key, RangeError for a state outside 0..6.
    static AudioStatus fromJson(const EngineJson& object, std::optional<std::string> taskId);
};

} // namespace quorel::audio

Q_DECLARE_METATYPE(quorel::audio::AudioStatus)
