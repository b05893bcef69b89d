/*
 * Turns one engine status document into an AudioStatus. Every numeric, boolean and state key is
 * read strictly, so the first missing or mistyped key throws a TypeError Failure and nothing gets
 * a default; only error may be absent or null.
 */
#include "quorel_audio/audio_status.h"

#include "shared/failure.h"

namespace quorel::audio {

AudioStatus AudioStatus::fromJson(const EngineJson& object, std::optional<std::string> taskId) {
    AudioStatus status;
    const int64_t state = requireInt64(object, "state");
    // The state is checked before the cast, because casting an integer outside the enum gives a
    // value that no enumerator names. int64_t(AudioState::failed) is 6, so 7 or -1 throws
    // RangeError.
    if (state < 0 || state > int64_t(AudioState::failed)) {
        throw Failure(FailureKind::RangeError,
                      "state: Invalid value: Not in inclusive range 0..6: " +
                          std::to_string(state));
    }
    status.state = AudioState(state);
    status.bufferedFrames = requireInt64(object, "bufferedFrames");
    status.playedFrames = requireInt64(object, "playedFrames");
    status.totalFrames = requireInt64(object, "totalFrames");
    status.clockOffsetMicros = requireInt64(object, "clockOffsetMicros");
    status.clockRttMicros = requireInt64(object, "clockRttMicros");
    status.latencyCompensationMicros = requireInt64(object, "latencyCompensationMicros");
    status.audioPort = requireInt64(object, "audioPort");
    status.hardwarePositionMicros = requireInt64(object, "hardwarePositionMicros");
    status.hardwareTimestampMicros = requireInt64(object, "hardwareTimestampMicros");
    status.hardwareClockSource = requireInt64(object, "hardwareClockSource");
    status.hardwareRateWindows = requireInt64(object, "hardwareRateWindows");
    status.outputUnderruns = requireInt64(object, "outputUnderruns");
    status.outputSampleRate = requireInt64(object, "outputSampleRate");
    status.callbackFrames = requireInt64(object, "callbackFrames");
    status.phaseErrorMicros = requireInt64(object, "phaseErrorMicros");
    status.driftPpm = requireNumber(object, "driftPpm");
    status.hardwareRatePpm = requireNumber(object, "hardwareRatePpm");
    status.hardwareClockValid = requireBool(object, "hardwareClockValid");
    status.error = optionalText(object, "error");
    // An empty error text is stored as no error, so callers can test the optional alone without
    // also checking for an empty string.
    if (status.error && status.error->empty()) {
        status.error.reset();
    }
    status.taskId = std::move(taskId);
    return status;
}

} // namespace quorel::audio
