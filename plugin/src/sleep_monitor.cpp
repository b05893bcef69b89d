/*
 * Keeps a logind sleep-delay inhibitor open and hands each suspend notice to a callback that
 * releases it. The constructor subscribes to NameOwnerChanged and PrepareForSleep, asks for the
 * current owner of the login name asynchronously, and requests the first delay. A
 * PrepareForSleep(true) from the recorded owner starts a new round and passes a release callback
 * to onSuspending_. PrepareForSleep(false) after resume takes a fresh delay, and the destructor
 * closes any descriptor still held.
 */
#include "sleep_monitor.h"

#include "dbus_call.h"
#include "keep_awake.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QPointer>

#include <fcntl.h>
#include <unistd.h>

namespace quorel_platform {

namespace {
constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kSleepDelayReason = "奎若在休眠前通知播放组";
} // namespace

SleepMonitor::SleepMonitor(QDBusConnection systemBus,
                           std::function<void(std::function<void()>)> onSuspending, QObject* parent)
    : QObject(parent), systemBus_(std::move(systemBus)), onSuspending_(std::move(onSuspending)) {
    // Subscribing by the well-known name would make Qt ask for its owner synchronously; the
    // owner is followed here instead, asynchronously, and checked on every signal.
    systemBus_.connect("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "NameOwnerChanged", QStringList{kLogin}, QString(), this,
                       SLOT(onNameOwnerChanged(QString, QString, QString)));
    systemBus_.connect(QString(), "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                       "PrepareForSleep", this, SLOT(onPrepareForSleep(bool, QDBusMessage)));
    auto owner = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner");
    owner << QString(kLogin);
    whenAnswered(systemBus_.asyncCall(owner), this, [this](const QDBusPendingCall& call) {
        QDBusPendingReply<QString> reply = call;
        // A NameOwnerChanged that arrived before this answer is newer, so the answer fills
        // loginOwner_ only while it is still empty.
        if (!reply.isError() && loginOwner_.isEmpty()) {
            loginOwner_ = reply.value();
        }
    });
    // Requested at once so the inhibitor is in place before the first suspend; if this request
    // fails because logind is not on the bus, the owner-change handler asks again when it appears.
    takeDelay();
}

SleepMonitor::~SleepMonitor() {
    releaseDelay();
}

void SleepMonitor::onNameOwnerChanged(const QString& name, const QString&,
                                      const QString& newOwner) {
    if (name == kLogin) {
        // An empty newOwner means logind left the bus, and PrepareForSleep is then ignored until a
        // new owner is seen.
        loginOwner_ = newOwner;
        if (!newOwner.isEmpty() && delayFd_ < 0) {
            takeDelay();
        }
    }
}

void SleepMonitor::onPrepareForSleep(bool start, const QDBusMessage& message) {
    // The signal is matched from any sender, so one not sent by the current login owner is
    // dropped; until the owner is known, every one is dropped.
    if (loginOwner_.isEmpty() || message.service() != loginOwner_) {
        return;
    }
    // false means the system has resumed; the delay released for this sleep is taken again for the
    // next one.
    if (!start) {
        takeDelay();
        return;
    }
    // Each sleep gets a new round, and the callback releases only if no later sleep has begun: a
    // release for round 1 arriving after round 2 began does nothing. QPointer makes it a no-op
    // once the monitor is destroyed.
    const quint64 round = ++round_;
    QPointer<SleepMonitor> self(this);
    onSuspending_([self, round]() {
        if (self && self->round_ == round) {
            self->releaseDelay();
        }
    });
}

void SleepMonitor::takeDelay() {
    // At most one descriptor and one outstanding Inhibit request at a time.
    if (delayFd_ >= 0 || delayPending_) {
        return;
    }
    delayPending_ = true;
    auto message = QDBusMessage::createMethodCall(kLogin, "/org/freedesktop/login1",
                                                  "org.freedesktop.login1.Manager", "Inhibit");
    message << QString("sleep") << QString::fromUtf8(kInhibitorWho)
            << QString::fromUtf8(kSleepDelayReason) << QString("delay");
    whenAnswered(systemBus_.asyncCall(message), this, [this](const QDBusPendingCall& call) {
        delayPending_ = false;
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = call;
        if (reply.isError() || !reply.value().isValid() || delayFd_ >= 0) {
            return;
        }
        // The reply's descriptor is duplicated with close-on-exec so this object owns its own copy
        // after the reply goes away; a failed fcntl leaves -1, so the next takeDelay tries again.
        delayFd_ = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    });
}

void SleepMonitor::releaseDelay() {
    // Closing the descriptor ends the delay and lets the suspend go on; -1 marks that none is
    // held.
    if (delayFd_ >= 0) {
        ::close(delayFd_);
        delayFd_ = -1;
    }
}

} // namespace quorel_platform
