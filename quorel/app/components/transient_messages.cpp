/*
 * Shows queued messages one at a time. show queues a message and starts it when nothing is shown.
 * A single-shot timer calls dismiss, which either clears the display or moves to the next message.
 * Both paths emit currentChanged, so QML rereads text and showing.
 */
#include "app/components/transient_messages.h"

#include "app/components/qml_boundary.h"

namespace quorel::app {

TransientMessages::TransientMessages(QObject* parent) : QObject(parent) {
    // Single-shot: each message gets one timeout, and next() restarts the timer for the one that
    // follows.
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &TransientMessages::dismiss);
}

void TransientMessages::show(const QString& text, int displayMs) {
    // A display time of zero or less falls back to the default; for example show("x", 0) stays for
    // 4000 ms.
    queue_.push_back(Message{text, displayMs > 0 ? displayMs : kDefaultDisplayMs});
    if (!showing_) {
        next();
    }
}

void TransientMessages::showText(const QString& text) {
    atQmlBoundary("Showing a message", [&] { show(text); });
}

void TransientMessages::dismiss() {
    atQmlBoundary("Dismissing a message", [&] {
        // A dismiss when nothing is shown, from QML or from a timeout, changes nothing.
        if (!showing_) {
            return;
        }
        timer_.stop();
        showing_ = false;
        if (queue_.empty()) {
            emit currentChanged();
            return;
        }
        next();
    });
}

void TransientMessages::next() {
    // Both callers ensure the queue is not empty: show has just pushed a message, and dismiss
    // checks first.
    current_ = std::move(queue_.front());
    queue_.pop_front();
    showing_ = true;
    timer_.start(current_.displayMs);
    emit currentChanged();
}

} // namespace quorel::app
