#include "preview_test_hooks.h"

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
    return nullOutput.load();
}

} // namespace quorel::engine
