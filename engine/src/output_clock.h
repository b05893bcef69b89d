#pragma once

// The output stream's own clock, where the back-end lets us read it: how far the device has
// played and how much is still queued ahead of the speaker.

#include <cstdint>
#include <memory>

namespace quorel::engine {

// Something an output leaves on its server after its stream has closed; released when destroyed.
class OutputHold {
public:
    virtual ~OutputHold() = default;
};

enum class ClockStatus { Ok, Failed, DeviceLost };

class OutputClock {
public:
    virtual ~OutputClock() = default;

    // Position units per second; 0 when the clock cannot be used.
    virtual uint64_t frequency() = 0;

    // The stream position and the engine-clock time (nowMicros) at which it held. DeviceLost
    // when the stream was invalidated or its server went away.
    virtual ClockStatus readPosition(uint64_t& position, int64_t& timestampMicros) = 0;

    // Frames (at the stream's internal rate) written but not yet heard: when the frame about to
    // be rendered will be heard, counted from now. Fractional where the device's own count is,
    // and negative where that frame is due before now.
    virtual bool readPadding(double& frames) = 0;

    // Whether the server has begun to play what the stream is given, as a reading of the device
    // thread last showed; readable from any thread. Providers that cannot tell say true.
    virtual bool heard() const { return true; }

    // Called on the device thread after each buffer, with the frames the callback filled.
    virtual void framesWritten(uint32_t /*frames*/) {}

    // Readings returned, and those held back because the provider could not vouch for them;
    // readable from any thread, for benchmarks and diagnostics.
    struct ReadingCounts {
        uint64_t returned = 0;
        uint64_t refused = 0;
    };
    virtual ReadingCounts readingCounts() const { return {}; }

    // Frames the device played without us while the device thread was late, where the provider
    // can tell; readable from any thread.
    virtual uint64_t framesMissed() const { return 0; }

    // Called as the stream is about to close, from the thread that closes it: what keeps the
    // stream's sink as the stream had set it until the next stream of a queue plays, where the
    // server would otherwise keep that stream waiting; null where nothing is needed.
    virtual std::unique_ptr<OutputHold> holdSink() { return nullptr; }
};

} // namespace quorel::engine
