/*
 * When the environment variable is exactly "1", prints the monotonic time of the first swapped
 * frame that shows each of the startup, error and shell screens. The GUI thread stores in shown_
 * the screen that the bootstrap phase maps to. beforeSynchronizing copies that into synced_, and
 * frameSwapped prints for that screen. A bit per screen in reported_ lets each screen print once.
 * The two window handlers run directly on the rendering thread, which is why all three members are
 * atomics.
 */
#include "first_frame_report.h"

#include "main/bootstrap.h"

#include <QQuickWindow>

#include <cstdio>
#include <ctime>

namespace quorel::app {

namespace {

constexpr const char* kScreens[] = {"startup", "error", "shell"};

// Maps each phase to an index into kScreens; a value outside the switch falls back to 0,
// "startup".
int screenOf(main::Bootstrap::Phase phase) {
    switch (phase) {
    case main::Bootstrap::Phase::starting:
        return 0;
    case main::Bootstrap::Phase::failed:
        return 1;
    case main::Bootstrap::Phase::running:
        return 2;
    }
    return 0;
}

long long monotonicMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds are scaled to microseconds and nanoseconds are truncated to whole microseconds, e.g.
    // 2 s and 1 500 999 ns give 2001500.
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

} // namespace

void FirstFrameReport::installIfAsked(QQuickWindow& window, main::Bootstrap& bootstrap,
                                      QObject* owner) {
    if (qEnvironmentVariable("QUOREL_REPORT_FIRST_FRAMES") == QLatin1String("1")) {
        new FirstFrameReport(window, bootstrap, owner);
    }
}

FirstFrameReport::FirstFrameReport(QQuickWindow& window, main::Bootstrap& bootstrap,
                                   QObject* parent)
    : QObject(parent), bootstrap_(bootstrap) {
    // Seeds shown_ before any frame, since the bootstrap may already be past its starting phase
    // when the report is made.
    followPhase();
    connect(&bootstrap, &main::Bootstrap::changed, this, &FirstFrameReport::followPhase);
    // Both run where the scene graph renders (the render thread, or the GUI thread); the GUI
    // thread is blocked while the scene is synchronised, so the screen taken there is the one
    // the following swap shows.
    connect(
        &window, &QQuickWindow::beforeSynchronizing, this, [this] { synced_.store(shown_.load()); },
        Qt::DirectConnection);
    connect(
        &window, &QQuickWindow::frameSwapped, this,
        [this] {
            const int screen = synced_.load();
            // synced_ is still -1 until the first synchronisation, so a swap before it has no
            // screen to report.
            if (screen < 0) {
                return;
            }
            const unsigned bit = 1u << screen;
            // fetch_or sets the bit and returns the old mask, so only the first swap showing a
            // screen (e.g. screen 2, bit 4) sees the bit clear and prints.
            if ((reported_.fetch_or(bit) & bit) == 0) {
                std::printf("first-frame %s %lld\n", kScreens[screen], monotonicMicroseconds());
                std::fflush(stdout);
            }
        },
        Qt::DirectConnection);
}

void FirstFrameReport::followPhase() {
    shown_.store(screenOf(bootstrap_.phase()));
}

} // namespace quorel::app
