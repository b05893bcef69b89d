#pragma once

#include <cstdint>

namespace quorel::engine {

// The engine's one time base: CLOCK_MONOTONIC_RAW (never slewed) in whole microseconds.
int64_t nowMicros();

// Sleeps until nowMicros() has reached now + milliseconds ms, in whole-millisecond steps.
void sleepMillis(int64_t milliseconds);

} // namespace quorel::engine
