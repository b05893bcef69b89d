#pragma once

#include <QObject>

#include <atomic>

class QQuickWindow;

namespace quorel::main {
class Bootstrap;
}

namespace quorel::app {

// For timing the start-up from outside: with QUOREL_REPORT_FIRST_FRAMES=1 in the environment the
// program prints "first-frame <startup|error|shell> <CLOCK_MONOTONIC µs>" on standard output
// when the first frame showing each screen has been swapped. Off otherwise.
class FirstFrameReport : public QObject {
    Q_OBJECT

public:
    // Makes a report owned by `owner` when the environment asks for one.
    static void installIfAsked(QQuickWindow& window, main::Bootstrap& bootstrap, QObject* owner);

    FirstFrameReport(QQuickWindow& window, main::Bootstrap& bootstrap, QObject* parent);

private:
    void followPhase();

    main::Bootstrap& bootstrap_;
    // The screen the scene shows (set on the GUI thread), the one the render thread last took
    // over in its synchronisation, and a bit per screen already reported.
    std::atomic<int> shown_{0};
    std::atomic<int> synced_{-1};
    std::atomic<unsigned> reported_{0};
};

} // namespace quorel::app
