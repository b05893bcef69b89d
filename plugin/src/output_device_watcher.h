#pragma once

#include <atomic>
#include <functional>
#include <string>

struct pa_threaded_mainloop;
struct pa_context;

namespace quorel_platform {

// Follows the sound server's default sink through a libpulse subscription and calls `onChanged`
// (on libpulse's own thread) only when the default sink's name changes. Without a server it
// stays silent.
class OutputDeviceWatcher {
public:
    // An empty server is the user's default server.
    OutputDeviceWatcher(std::string server, std::function<void()> onChanged);
    ~OutputDeviceWatcher();
    OutputDeviceWatcher(const OutputDeviceWatcher&) = delete;
    OutputDeviceWatcher& operator=(const OutputDeviceWatcher&) = delete;

    // True once the current default sink is known and changes are followed.
    bool watching() const { return watching_.load(); }

private:
    static void onState(pa_context* context, void* self);
    static void onEvent(pa_context* context, unsigned type, unsigned index, void* self);
    void queryServer();

    std::function<void()> onChanged_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::string defaultSink_; // libpulse thread only
    bool known_ = false;
    std::atomic<bool> watching_{false};
};

} // namespace quorel_platform
