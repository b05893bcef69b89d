#pragma once

#include <functional>

namespace quorel::test {

// Runs the event loop until `done` holds or the time is up; returns whether it held.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000);
// Runs the event loop for a while, to let late events arrive.
void spinFor(int ms);

} // namespace quorel::test
