#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <functional>

namespace quorel_platform {

// Learns of system suspend from logind's PrepareForSleep(true) and holds a sleep delay inhibitor,
// so that the notice can go out before the system sleeps. Only signals sent by the owner of
// org.freedesktop.login1 count.
class SleepMonitor : public QObject {
    Q_OBJECT
public:
    // `onSuspending` gets a callback that releases the delay; call it once the notice is out.
    SleepMonitor(QDBusConnection systemBus, std::function<void(std::function<void()>)> onSuspending,
                 QObject* parent = nullptr);
    ~SleepMonitor() override;

    bool holdsDelay() const { return delayFd_ >= 0; }

private slots:
    void onPrepareForSleep(bool start, const QDBusMessage& message);
    void onNameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    void takeDelay();
    void releaseDelay();

    QDBusConnection systemBus_;
    std::function<void(std::function<void()>)> onSuspending_;
    QString loginOwner_;
    int delayFd_ = -1;
    bool delayPending_ = false;
    // Counts sleeps, so that a late release of an old round leaves the new delay alone.
    quint64 round_ = 0;
};

} // namespace quorel_platform
