#pragma once

// The preview player's state and its parsed status document.

#include "quorel_audio/engine_json.h"

#include <QMetaType>

#include <cstdint>
#include <optional>
#include <string>

namespace quorel::audio {

enum class PreviewAudioState { idle, loading, paused, playing, completed, failed };

struct PreviewAudioStatus {
    PreviewAudioState state = PreviewAudioState::idle;
    int64_t positionMs = 0;
    int64_t durationMs = 0;
    std::optional<std::string> error;

    // Throws Failure: TypeError for a missing or mistyped key, RangeError for a state outside 0..5.
    static PreviewAudioStatus fromJson(const EngineJson& object);

    bool operator==(const PreviewAudioStatus&) const = default;
};

} // namespace quorel::audio

Q_DECLARE_METATYPE(quorel::audio::PreviewAudioStatus)
