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

} // namespace

void setPreviewNullOutputForTests(bool enabled) {
    nullOutput.store(enabled);
}

bool previewNullOutputForTests() {
    // The test variant of the library plays everything on the null back-end.
    return nullOutput.load() || simulatedOutputByDefault();
}

} // namespace quorel::engine
