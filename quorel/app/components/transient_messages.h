#pragma once

#include "app/app_export.h"

#include <deque>

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace quorel::app {

// The message host: transient messages float above the content one at a time, first in first
// out. Each stays for its display time (4 s unless the caller gives one) or until dismissed.
class QUOREL_APP_EXPORT TransientMessages : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Messages)
    QML_SINGLETON
    Q_PROPERTY(QString text READ text NOTIFY currentChanged)
    Q_PROPERTY(bool showing READ showing NOTIFY currentChanged)

public:
    static constexpr int kDefaultDisplayMs = 4000;

    // Not default-constructible, so that QML takes the window's instance from create().
    explicit TransientMessages(QObject* parent);

    QString text() const { return showing_ ? current_.text : QString(); }
    bool showing() const { return showing_; }
    // Waiting behind the one shown.
    int pending() const { return int(queue_.size()); }
    // The shown message's display time, and what is left of it (-1 when none is counting; a
    // coarse timer may count a little past the display time).
    int displayMs() const { return showing_ ? timer_.interval() : 0; }
    int remainingMs() const { return timer_.remainingTime(); }

    void show(const QString& text, int displayMs = kDefaultDisplayMs);
    // From QML; never throws.
    Q_INVOKABLE void showText(const QString& text);
    // Hides the shown message; the next one, if any, takes its place.
    Q_INVOKABLE void dismiss();

    // The one instance of the engine's window (see SharedUi).
    static TransientMessages* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

signals:
    void currentChanged();

private:
    struct Message {
        QString text;
        int displayMs = kDefaultDisplayMs;
    };
    void next();

    std::deque<Message> queue_;
    Message current_;
    bool showing_ = false;
    QTimer timer_;
};

} // namespace quorel::app
