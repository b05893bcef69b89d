#pragma once

namespace quorel::engine {

// miniaudio's FLAC decoder records the CPU's features in unsynchronised statics on its first open,
// so two first opens on two threads race. This runs that first open once, synchronised, and it
// also runs while the library loads, before any caller can have started a thread.
void ensureDecodersInitialised();

} // namespace quorel::engine
