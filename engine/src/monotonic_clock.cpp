/*
 * Reads a monotonic clock in microseconds and sleeps until a deadline measured on that clock;
 * qr_now_us exports the clock to C.
 */
#include "monotonic_clock.h"

#include "quorel_audio.h"

#include <cerrno>
#include <ctime>

namespace quorel::engine {

int64_t nowMicros() {
    timespec ts{};
    // CLOCK_MONOTONIC_RAW is a Linux clock that NTP slewing does not adjust.
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void sleepMillis(int64_t milliseconds) {
    const int64_t deadline = nowMicros() + milliseconds * 1000;
    for (;;) {
        const int64_t remaining = deadline - nowMicros();
        if (remaining <= 0) {
            return;
        }
        // Rounds up so a sleep never ends early: 1500 µs left becomes 2 ms.
        const int64_t wholeMs = (remaining + 999) / 1000;
        timespec request{static_cast<time_t>(wholeMs / 1000),
                         static_cast<long>((wholeMs % 1000) * 1000000)};
        // After EINTR, nanosleep resumes with the time left; the outer loop then checks the
        // deadline again.
        while (nanosleep(&request, &request) != 0 && errno == EINTR) {
        }
    }
}

} // namespace quorel::engine

extern "C" QR_API int64_t qr_now_us(void) {
    return quorel::engine::nowMicros();
}
