/*
 * Parses the engine's status document into a PreviewAudioStatus, range-checking the state number
 * before it is cast to the enum.
 */
#include "quorel_audio/preview_audio_status.h"

#include "shared/failure.h"

namespace quorel::audio {

PreviewAudioStatus PreviewAudioStatus::fromJson(const EngineJson& object) {
    PreviewAudioStatus status;
    const int64_t state = requireInt64(object, "state");
    // failed is the last enumerator (5); a state of 6 or -1 throws here instead of becoming an
    // unnamed enum value.
    if (state < 0 || state > int64_t(PreviewAudioState::failed)) {
        throw Failure(FailureKind::RangeError,
                      "state: Invalid value: Not in inclusive range 0..5: " +
                          std::to_string(state));
    }
    status.state = PreviewAudioState(state);
    status.positionMs = requireInt64(object, "positionMs");
    status.durationMs = requireInt64(object, "durationMs");
    status.error = optionalText(object, "error");
    return status;
}

} // namespace quorel::audio
