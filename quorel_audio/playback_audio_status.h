#pragma once

// The session's view of the engine: its state and the status fields the session reads, and the
// result of a master's preparation.

#include <QMetaType>

#include <cstdint>
#include <optional>
#include <string>

namespace quorel::audio {

enum class PlaybackAudioState { idle, preparing, ready, scheduled, playing, completed, failed };

struct PlaybackAudioStatus {
    PlaybackAudioState state = PlaybackAudioState::idle;
    int64_t bufferedFrames = 0;
    int64_t playedFrames = 0;
    int64_t totalFrames = 0;
    int64_t clockOffsetMicros = 0;
    int64_t clockRttMicros = 0;
    std::optional<std::string> error;
    std::optional<std::string> taskId;
};

struct AudioPreparation {
    int64_t audioPort = 0;
    int64_t totalFrames = 0;
};

} // namespace quorel::audio

Q_DECLARE_METATYPE(quorel::audio::PlaybackAudioStatus)
