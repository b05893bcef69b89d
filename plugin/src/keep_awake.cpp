/*
 * Keeps the system from idling or suspending while active. It first asks the desktop portal's
 * Inhibit on the session bus, and falls back to logind's Inhibit on the system bus. Callbacks wait
 * in a queue while one request is in flight, and settle answers them all with a D-Bus error name
 * or with nothing. wanted_ holds the latest wish, so a hold granted after deactivation is dropped
 * at once. holding_ records which inhibitor is held, so release knows what to undo.
 */
#include "keep_awake.h"

#include "dbus_call.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

namespace quorel_platform {

namespace {
// Inhibit flags of the portal: 4 suspend, 8 idle.
constexpr uint kPortalSuspendAndIdle = 4 | 8;
} // namespace

KeepAwake::KeepAwake(QDBusConnection sessionBus, QDBusConnection systemBus, QObject* parent)
    : QObject(parent), sessionBus_(std::move(sessionBus)), systemBus_(std::move(systemBus)) {}

KeepAwake::~KeepAwake() {
    wanted_ = false;
    release();
    // Pending requests are answered by nobody now; whatever they hand back is let go when the
    // watchers go with this object and the connection's peer sees the descriptor closed.
}

// Deactivating answers at once, but callbacks already waiting are answered only when the pending
// request settles.
void KeepAwake::setActive(bool active, Done done) {
    if (!active) {
        wanted_ = false;
        release();
        if (done) {
            done(std::nullopt);
        }
        return;
    }
    wanted_ = true;
    if (holding_ != Holding::none) {
        if (done) {
            done(std::nullopt);
        }
        return;
    }
    // A null `done` is not queued, yet a request still starts.
    if (done) {
        waiting_.push_back(std::move(done));
    }
    // Only one request is in flight at a time; later callers join the waiting list.
    if (!pending_) {
        pending_ = true;
        requestPortal();
    }
}

void KeepAwake::requestPortal() {
    auto message = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop",
                                                  "/org/freedesktop/portal/desktop",
                                                  "org.freedesktop.portal.Inhibit", "Inhibit");
    // Sends an empty parent-window identifier, flags for suspend and idle, and a reason.
    message << QString() << kPortalSuspendAndIdle
            << QVariantMap{{"reason", QString::fromUtf8(kKeepAwakeReason)}};
    whenAnswered(sessionBus_.asyncCall(message), this, [this](const QDBusPendingCall& call) {
        QDBusPendingReply<QDBusObjectPath> reply = call;
        if (reply.isError()) {
            // Any portal error falls through to logind, with pending_ still set and the waiters
            // still waiting.
            requestLogind();
            return;
        }
        portalRequest_ = reply.value();
        holding_ = Holding::portal;
        // Deactivated while the request was in flight: the new hold is dropped, but the waiters
        // still get success.
        if (!wanted_) {
            release();
        }
        settle(std::nullopt);
    });
}

void KeepAwake::requestLogind() {
    auto message =
        QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", "Inhibit");
    // logind is asked to block idle only, with no suspend flag.
    message << QString("idle") << QString::fromUtf8(kInhibitorWho)
            << QString::fromUtf8(kKeepAwakeReason) << QString("block");
    whenAnswered(systemBus_.asyncCall(message), this, [this](const QDBusPendingCall& call) {
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = call;
        if (reply.isError()) {
            wanted_ = false;
            settle(reply.error().name());
            return;
        }
        // The descriptor is duplicated with close-on-exec. The copy is what release later closes.
        const int fd = reply.value().isValid()
                           ? ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0)
                           : -1;
        if (fd < 0) {
            wanted_ = false;
            // A reply without a usable descriptor is reported under this error name.
            settle(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
            return;
        }
        logindFd_ = fd;
        holding_ = Holding::logind;
        if (!wanted_) {
            release();
        }
        settle(std::nullopt);
    });
}

void KeepAwake::settle(std::optional<QString> failure) {
    pending_ = false;
    // Moved out before any callback runs, so a callback that calls setActive again queues into a
    // fresh list.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& done : waiting) {
        done(failure);
    }
}

void KeepAwake::release() {
    if (holding_ == Holding::portal) {
        auto close =
            QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", portalRequest_.path(),
                                           "org.freedesktop.portal.Request", "Close");
        // Closing the portal's Request object ends its inhibition. The message is sent without
        // waiting for a reply.
        sessionBus_.send(close);
        portalRequest_ = QDBusObjectPath();
    } else if (holding_ == Holding::logind) {
        ::close(logindFd_);
        logindFd_ = -1;
    }
    holding_ = Holding::none;
}

} // namespace quorel_platform
