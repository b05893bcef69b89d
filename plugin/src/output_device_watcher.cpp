/*
 * Runs a libpulse threaded main loop with a context that, once ready, subscribes to server events
 * and asks for the server information. Each answer records the default sink name and calls
 * onChanged when the name differs from the one already known. All of these callbacks run on the
 * libpulse thread, which is why the sink name is touched only there and watching_ is atomic. If
 * any setup step fails, the object stays inert and the destructor frees whatever was created.
 */
#include "output_device_watcher.h"

#include <pulse/pulseaudio.h>

namespace quorel_platform {

OutputDeviceWatcher::OutputDeviceWatcher(std::string server, std::function<void()> onChanged)
    : onChanged_(std::move(onChanged)) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) {
        return;
    }
    // The string is the client name the sound server is given for this connection.
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "奎若");
    if (context_ == nullptr) {
        return;
    }
    // Both callbacks are set before connecting, so the READY transition cannot be missed.
    pa_context_set_state_callback(context_, &OutputDeviceWatcher::onState, this);
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context* c, pa_subscription_event_type_t t, uint32_t i, void* self) {
            onEvent(c, static_cast<unsigned>(t), i, self);
        },
        this);
    // With NOAUTOSPAWN and no running server, the connection fails instead of starting one, and
    // the watcher stays silent.
    if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return;
    }
    pa_threaded_mainloop_start(loop_);
}

OutputDeviceWatcher::~OutputDeviceWatcher() {
    // The loop thread is stopped first, so no callback runs while the callbacks are cleared and
    // the context is dropped.
    if (loop_ != nullptr) {
        pa_threaded_mainloop_stop(loop_);
    }
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_ != nullptr) {
        pa_threaded_mainloop_free(loop_);
    }
}

void OutputDeviceWatcher::onState(pa_context* context, void* opaque) {
    auto* self = static_cast<OutputDeviceWatcher*>(opaque);
    // Every other state is ignored, including failure, which leaves watching() false.
    if (pa_context_get_state(context) != PA_CONTEXT_READY) {
        return;
    }
    // Server events include a change of default sink; the operation is not awaited, so its
    // reference is dropped at once.
    pa_operation* op = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr);
    if (op != nullptr) {
        pa_operation_unref(op);
    }
    // The first query records the current sink without reporting a change.
    self->queryServer();
}

void OutputDeviceWatcher::onEvent(pa_context*, unsigned type, unsigned, void* opaque) {
    auto* self = static_cast<OutputDeviceWatcher*>(opaque);
    // The facility mask strips the kind of change and keeps only which object changed, so only
    // server events trigger a query.
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER) {
        self->queryServer();
    }
}

void OutputDeviceWatcher::queryServer() {
    pa_operation* op = pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* opaque) {
            auto* self = static_cast<OutputDeviceWatcher*>(opaque);
            // A failed query gives null and changes nothing.
            if (info == nullptr) {
                return;
            }
            std::string sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
            // On the first answer known_ is false, so nothing is reported. Later, a name going
            // from "a" to "b" reports once, and the same name again reports nothing.
            const bool changed = self->known_ && sink != self->defaultSink_;
            self->defaultSink_ = std::move(sink);
            self->known_ = true;
            self->watching_.store(true);
            if (changed && self->onChanged_) {
                self->onChanged_();
            }
        },
        this);
    if (op != nullptr) {
        pa_operation_unref(op);
    }
}

} // namespace quorel_platform
