/*
 * Turns the ALSA playback PCM behind a miniaudio device into an OutputClock that tells how many
 * device frames have already played and when that reading was taken. makeAlsaOutputClock reads the
 * PCM's software parameters to learn which system clock stamps its status. readPosition subtracts
 * the PCM's current delay from the frames counted through framesWritten, then moves the status
 * timestamp onto the engine's clock with toEngineMicros. The position is only meaningful if
 * framesWritten sees every frame each callback hands over.
 */
#include "monotonic_clock.h"
#include "output_clocks.h"

#include <alsa/asoundlib.h>

#include <cerrno>

namespace quorel::engine {

namespace {

// These codes mean the PCM was unplugged, is in a bad state or is suspended, so callers get
// DeviceLost rather than an ordinary Failed.
bool deviceGone(int error) {
    return error == -ENODEV || error == -EBADFD || error == -ESTRPIPE;
}

// Position in frames: what the callbacks have handed to the PCM minus what it still holds.
class AlsaOutputClock final : public OutputClock {
public:
    // The PCM handle comes from the miniaudio device; this clock only queries it and never closes
    // it.
    AlsaOutputClock(snd_pcm_t* pcm, uint32_t sampleRate, clockid_t stampClock)
        : pcm_(pcm), sampleRate_(sampleRate), stampClock_(stampClock) {}

    uint64_t frequency() override { return sampleRate_; }

    ClockStatus readPosition(uint64_t& position, int64_t& timestampMicros) override {
        snd_pcm_status_t* status = nullptr;
        snd_pcm_status_alloca(&status);
        const int result = snd_pcm_status(pcm_, status);
        if (result < 0) {
            return deviceGone(result) ? ClockStatus::DeviceLost : ClockStatus::Failed;
        }
        const snd_pcm_state_t state = snd_pcm_status_get_state(status);
        if (state == SND_PCM_STATE_DISCONNECTED || state == SND_PCM_STATE_SUSPENDED) {
            return ClockStatus::DeviceLost;
        }
        // Only a running stream has a delay worth subtracting; prepared, drained or underrun
        // states report Failed.
        if (state != SND_PCM_STATE_RUNNING) {
            return ClockStatus::Failed;
        }
        const snd_pcm_sframes_t delay = snd_pcm_status_get_delay(status);
        snd_htimestamp_t stamp{};
        snd_pcm_status_get_htstamp(status, &stamp);
        // A negative delay counts as nothing queued, and the position floors at 0, so an early
        // reading with more queued than counted cannot wrap around.
        const uint64_t queued = delay > 0 ? static_cast<uint64_t>(delay) : 0;
        position = written_ > queued ? written_ - queued : 0;
        const int64_t micros = static_cast<int64_t>(stamp.tv_sec) * 1000000 + stamp.tv_nsec / 1000;
        // A zero stamp means ALSA supplied no timestamp; it passes through as 0 rather than being
        // converted into a bogus engine time.
        timestampMicros = micros == 0 ? 0 : toEngineMicros(stampClock_, micros);
        return ClockStatus::Ok;
    }

    bool readPadding(double& frames) override {
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(pcm_, &delay) < 0) {
            return false;
        }
        frames = delay > 0 ? static_cast<double>(delay) : 0.0;
        return true;
    }

    void framesWritten(uint32_t frames) override {
        // The callback fills client frames at 48000 Hz; the PCM counts its own.
        written_ += static_cast<uint64_t>(frames) * sampleRate_ / 48000;
    }

private:
    snd_pcm_t* pcm_;
    uint32_t sampleRate_;
    clockid_t stampClock_;
    uint64_t written_ = 0;
};

} // namespace

// Returns null when the device has no ALSA playback PCM or no known rate, leaving the caller
// without a device clock.
std::unique_ptr<OutputClock> makeAlsaOutputClock(ma_device& device) {
    auto* pcm = static_cast<snd_pcm_t*>(device.alsa.pPCMPlayback);
    if (pcm == nullptr || device.playback.internalSampleRate == 0) {
        return nullptr;
    }
    // CLOCK_REALTIME matches the gettimeofday stamp type and stays in effect when the software
    // parameters cannot be read.
    clockid_t stampClock = CLOCK_REALTIME;
    snd_pcm_sw_params_t* params = nullptr;
    snd_pcm_sw_params_alloca(&params);
    snd_pcm_tstamp_type_t type = SND_PCM_TSTAMP_TYPE_GETTIMEOFDAY;
    if (snd_pcm_sw_params_current(pcm, params) == 0 &&
        snd_pcm_sw_params_get_tstamp_type(params, &type) == 0) {
        if (type == SND_PCM_TSTAMP_TYPE_MONOTONIC) {
            stampClock = CLOCK_MONOTONIC;
        } else if (type == SND_PCM_TSTAMP_TYPE_MONOTONIC_RAW) {
            stampClock = CLOCK_MONOTONIC_RAW;
        }
    }
    return std::make_unique<AlsaOutputClock>(pcm, device.playback.internalSampleRate, stampClock);
}

// Stamps on CLOCK_MONOTONIC_RAW are returned unchanged. Example for another clock: before 1000,
// other reading 5000000, after 1004, stamp 4999900 gives 4999900 - 5000000 + 1002 = 902.
int64_t toEngineMicros(clockid_t clock, int64_t micros) {
    if (clock == CLOCK_MONOTONIC_RAW) {
        return micros;
    }
    // Bracket a reading of the other clock between two of ours and take the midpoint.
    timespec other{};
    const int64_t before = nowMicros();
    clock_gettime(clock, &other);
    const int64_t after = nowMicros();
    const int64_t otherMicros = static_cast<int64_t>(other.tv_sec) * 1000000 + other.tv_nsec / 1000;
    return micros - otherMicros + (before + after) / 2;
}

} // namespace quorel::engine
