#pragma once

// parec, the sound server's own recorder, on a private server's null-sink monitor: what every
// stream on the sink sounds like together, as raw frames in a file.

#include "click_track.h"

#include <sys/types.h>

#include <string>

namespace quorel::test {

class PrivateSoundServer;

class MonitorRecorder {
public:
    // Starts recording into `raw` (signed 16-bit, two channels, 48000 Hz). The recorder keeps
    // its default latency, which asks nothing of the sink: a recorder at a low latency would
    // shrink an idle sink's long block for every stream on it, and hide what a user's idle sink
    // does to a stream that joins it.
    MonitorRecorder(const PrivateSoundServer& server, std::string raw);
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& path() const { return raw_; }

    // The monitor hands its audio over in blocks of up to the sink's latency, seconds on an idle
    // sink: waits until `copies` click copies have reached the file, at most `limitMs`, then
    // stops the recorder and tells what it heard.
    HeardClicks stopWhenHeard(size_t copies, int limitMs);

    void stop();

private:
    std::string raw_;
    pid_t pid_ = -1;
};

} // namespace quorel::test
