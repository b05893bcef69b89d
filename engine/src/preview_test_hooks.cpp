/*
 * Holds process-wide test switches for the preview player in atomics, so any thread may set or
 * read them: whether output goes to the null back-end, and an optional callback with its user
 * pointer that runs while a player opens.
 */
#include "preview_test_hooks.h"

#include "simulated_output.h"

#include <atomic>

namespace quorel::engine {

namespace {

#if defined(QUOREL_AUDIO_NULL_OUTPUT)
std::atomic<bool> nullOutput{true};
#else
std::atomic<bool> nullOutput{false};
#endif

std::atomic<void (*)(void*)> openHook{nullptr};
std::atomic<void*> openHookUser{nullptr};

} // namespace

void setPreviewNullOutputForTests(bool enabled) {
    nullOutput.store(enabled);
}

// The user is stored before the hook, so a caller that loads the new hook then also loads its
// user.
void setPreviewOpenHookForTests(void (*hook)(void* user), void* user) {
    openHookUser.store(user);
    openHook.store(hook);
}

void runPreviewOpenHookForTests() {
    // A null hook, the starting value, makes this a no-op.
    if (auto* hook = openHook.load()) {
        hook(openHookUser.load());
    }
}

bool previewNullOutputForTests() {
    // The test variant of the library plays everything on the null back-end.
    return nullOutput.load() || simulatedOutputByDefault();
}

} // namespace quorel::engine
