#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace quorel::runner {

// SIGTERM, SIGINT and SIGHUP through a self-pipe: the first becomes `received` on the event loop.
// A second one, or any once a close is under way (markClosing), ends the process at once with
// status 1 from the handler itself: the close in progress may be what hangs.
class SignalPipe : public QObject {
    Q_OBJECT
public:
    explicit SignalPipe(QObject* parent = nullptr);
    ~SignalPipe() override;

    bool ok() const { return ok_; }
    // A close has begun (from the window or a signal); async-signal-safe to read.
    static void markClosing();

signals:
    void received(int signalNumber);

private:
    void drain();

    std::unique_ptr<QSocketNotifier> notifier_;
    bool ok_ = false;
};

} // namespace quorel::runner
