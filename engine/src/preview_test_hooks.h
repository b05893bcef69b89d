#pragma once

namespace quorel::engine {

// Internal, for tests only and never exported or read from the environment: when set, a preview
// player opens its output on miniaudio's null back-end (a simulated device clocked in real time)
// instead of the default context. A build of the engine objects with QUOREL_AUDIO_NULL_OUTPUT
// defined starts with it set, for a test variant of the library.
void setPreviewNullOutputForTests(bool enabled);
bool previewNullOutputForTests();

// Internal, for tests only: called by an opening preview player once its decoder is open and
// before it checks whether it was superseded, so a test can interrupt at exactly that point.
void setPreviewOpenHookForTests(void (*hook)(void* user), void* user);
void runPreviewOpenHookForTests();

} // namespace quorel::engine
