/*
 * Finds and loads the engine library lazily. program() builds one process-wide instance that
 * points beside the executable. resolve loads the library on the first binding call and looks up
 * each symbol, reporting any loader failure as ArgumentError.
 */
#include "quorel_audio/engine_library.h"

#include "shared/failure.h"

#include <dlfcn.h>
#include <filesystem>
#include <system_error>

namespace quorel::audio {

namespace {

std::string besideProgram() {
    std::error_code error;
    // On Linux, /proc/self/exe links to the running executable. If it cannot be read, the path is
    // empty, and the failure shows up only at the first binding call.
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    return (program.parent_path() / "libquorel_audio.so").string();
}

} // namespace

EngineLibrary& EngineLibrary::program() {
    static EngineLibrary library(besideProgram());
    return library;
}

EngineLibrary::EngineLibrary(std::string absolutePath) : path_(std::move(absolutePath)) {}

void* EngineLibrary::resolve(const char* name) {
    std::lock_guard lock(mutex_);
    if (handle_ == nullptr) {
        if (path_.empty() || !std::filesystem::path(path_).is_absolute()) {
            throw Failure(FailureKind::ArgumentError,
                          "Failed to load dynamic library '" + path_ + "': not an absolute path");
        }
        // dlerror is cleared before each loader call, so the reason read afterwards belongs to
        // that call alone.
        dlerror();
        handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            const char* reason = dlerror();
            throw Failure(FailureKind::ArgumentError, "Failed to load dynamic library '" + path_ +
                                                          "': " + (reason ? reason : "unknown"));
        }
    }
    dlerror();
    void* address = dlsym(handle_, name);
    if (address == nullptr) {
        const char* reason = dlerror();
        throw Failure(FailureKind::ArgumentError, std::string("Failed to lookup symbol '") + name +
                                                      "': " + (reason ? reason : "null address"));
    }
    return address;
}

} // namespace quorel::audio
