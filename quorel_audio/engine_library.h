#pragma once

// The engine's C exports, bound by name on first use from one copy of libquorel_audio.so that is
// named by its absolute path. Each binding's pointer type is the header's own declaration, so a
// changed prototype fails to compile here instead of misbehaving at run time.

#include <quorel_audio.h>

#include <atomic>
#include <mutex>
#include <string>

namespace quorel::audio {

class EngineLibrary {
public:
    // The copy beside the running program.
    static EngineLibrary& program();

    // `absolutePath` must be absolute: the loader's search path is never consulted.
    explicit EngineLibrary(std::string absolutePath);
    EngineLibrary(const EngineLibrary&) = delete;
    EngineLibrary& operator=(const EngineLibrary&) = delete;
    // The library stays loaded: native threads and handles may outlive this object.
    ~EngineLibrary() = default;

    const std::string& path() const { return path_; }

    template <typename Fn>
    class Binding;
    template <typename R, typename... Args>
    class Binding<R (*)(Args...)> {
    public:
        using Function = R (*)(Args...);
        Binding(EngineLibrary& library, const char* name) : library_(library), name_(name) {}
        R operator()(Args... args) {
            Function function = function_.load(std::memory_order_acquire);
            if (function == nullptr) {
                function = reinterpret_cast<Function>(library_.resolve(name_));
                function_.store(function, std::memory_order_release);
            }
            return function(args...);
        }

    private:
        EngineLibrary& library_;
        const char* name_;
        std::atomic<Function> function_{nullptr};
    };

private:
    // Loads the library on first use; throws Failure (ArgumentError) with the loader's reason.
    void* resolve(const char* name);

    std::string path_;
    std::mutex mutex_;
    void* handle_ = nullptr;

public:
#define QUOREL_BINDING(name) Binding<decltype(&::name)> name{*this, #name};
    QUOREL_BINDING(qr_create)
    QUOREL_BINDING(qr_destroy)
    QUOREL_BINDING(qr_prepare_local)
    QUOREL_BINDING(qr_prepare_remote)
    QUOREL_BINDING(qr_schedule)
    QUOREL_BINDING(qr_output)
    QUOREL_BINDING(qr_stop)
    QUOREL_BINDING(qr_interrupt)
    QUOREL_BINDING(qr_status)
    QUOREL_BINDING(qr_now_us)
    QUOREL_BINDING(qr_free)
    QUOREL_BINDING(qr_probe)
    QUOREL_BINDING(qr_convert)
    QUOREL_BINDING(qr_conversion_status)
    QUOREL_BINDING(qr_conversion_cancel)
    QUOREL_BINDING(qr_conversion_destroy)
    QUOREL_BINDING(qr_preview_create)
    QUOREL_BINDING(qr_preview_destroy)
    QUOREL_BINDING(qr_preview_interrupt)
    QUOREL_BINDING(qr_preview_open)
    QUOREL_BINDING(qr_preview_play)
    QUOREL_BINDING(qr_preview_pause)
    QUOREL_BINDING(qr_preview_seek)
    QUOREL_BINDING(qr_preview_stop)
    QUOREL_BINDING(qr_preview_status)
    QUOREL_BINDING(qr_preview_volume)
#undef QUOREL_BINDING
};

} // namespace quorel::audio
