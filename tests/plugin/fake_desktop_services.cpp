// Small stand-ins for the desktop's services on a private bus: the portal's Inhibit, logind's
// Inhibit (a pipe whose closing ends the inhibitor) and PrepareForSleep, and FileManager1. The
// tests read what they saw through org.quorel.FakeDesktop /control State.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <cstdio>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace {

// Filled from the command line in main; each flag removes a service or makes one fail, so tests
// can run the plugin against a partial desktop.
struct Options {
    QString address;
    bool portal = true;
    bool fileManager = true;
    bool logindFails = false;
    int portalDelayMs = 0;
};

// Answers every D-Bus call on the private bus from one handler and keeps counters and live tables
// that State reports back. The portal reply timer and the pipe notifiers run their lambdas on the
// event loop and change the same maps.
class FakeDesktop : public QDBusVirtualObject {
public:
    FakeDesktop(QDBusConnection bus, Options options)
        : bus_(std::move(bus)), options_(std::move(options)) {}

    // Empty introspection, so clients cannot discover the interfaces and must call them by name.
    QString introspect(const QString&) const override { return {}; }

    // Dispatches on interface and member only, not on object path, because the object is
    // registered for every path under the root. Each branch sends its own reply and returns true
    // so Qt adds none.
    bool handleMessage(const QDBusMessage& m, const QDBusConnection&) override {
        const QString iface = m.interface();
        const QString member = m.member();
        const QList<QVariant> args = m.arguments();
        // With the portal disabled this branch is skipped, and the call falls through to the
        // UnknownMethod error at the end. Argument 1 is read as the flags and argument 2 as the
        // options map, from which only "reason" is kept.
        if (iface == "org.freedesktop.portal.Inhibit" && member == "Inhibit" && options_.portal) {
            ++portalCalls_;
            lastPortalFlags_ = args.value(1).toUInt();
            const QVariantMap opts = qdbus_cast<QVariantMap>(args.value(2));
            lastPortalReason_ = opts.value("reason").toString();
            const QString path =
                QString("/org/freedesktop/portal/desktop/request/%1").arg(++nextRequest_);
            m.setDelayedReply(true);
            // The reply is held back portalDelayMs (0 by default, which still waits for the next
            // event-loop turn). The handle is counted in portalLive_ only when the reply goes out,
            // so a State query during the delay shows the call but no live request.
            QTimer::singleShot(options_.portalDelayMs, [this, m, path]() {
                portalLive_[path] = true;
                bus_.send(m.createReply(QVariant::fromValue(QDBusObjectPath(path))));
            });
            return true;
        }
        // Not gated on options_.portal; closing an unknown handle erases nothing and still
        // succeeds.
        if (iface == "org.freedesktop.portal.Request" && member == "Close") {
            portalLive_.erase(m.path());
            bus_.send(m.createReply());
            return true;
        }
        // Arguments are read as what, who, why and mode. The key joins what and mode, so "sleep"
        // with "delay" gives "sleep/delay", which State counts.
        if (iface == "org.freedesktop.login1.Manager" && member == "Inhibit") {
            ++logindCalls_;
            // Counted before the refusal, so logindCalls in State includes failed attempts.
            if (options_.logindFails) {
                bus_.send(m.createErrorReply("org.freedesktop.DBus.Error.AccessDenied", "no"));
                return true;
            }
            const QString key = args.value(0).toString() + "/" + args.value(3).toString();
            lastWho_ = args.value(1).toString();
            lastWhy_ = args.value(2).toString();
            int fds[2];
            if (pipe2(fds, O_CLOEXEC) != 0) {
                bus_.send(m.createErrorReply("org.freedesktop.DBus.Error.Failed", "pipe"));
                return true;
            }
            const int readEnd = fds[0];
            auto* notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read);
            live_[readEnd] = key;
            QObject::connect(notifier, &QSocketNotifier::activated, [this, notifier, readEnd]() {
                char c;
                // A read of 0 means the write end is closed everywhere, which ends the inhibitor.
                // Bytes the client writes are consumed, and the inhibitor stays live.
                if (::read(readEnd, &c, 1) <= 0) {
                    notifier->setEnabled(false);
                    notifier->deleteLater();
                    live_.erase(readEnd);
                    ::close(readEnd);
                }
            });
            // The local write end is closed right after, so the inhibitor lasts as long as the
            // copy handed to the client.
            bus_.send(m.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]))));
            ::close(fds[1]);
            return true;
        }
        // With the file-manager flag off, ShowItems gets UnknownMethod; otherwise URIs from every
        // call are appended, duplicates included.
        if (iface == "org.freedesktop.FileManager1" && member == "ShowItems" &&
            options_.fileManager) {
            shown_ += args.value(0).toStringList();
            bus_.send(m.createReply());
            return true;
        }
        // Lets a test raise logind's PrepareForSleep signal with its boolean argument (false when
        // absent), then acknowledges the call.
        if (iface == "org.quorel.FakeDesktop" && member == "EmitPrepareForSleep") {
            auto signal = QDBusMessage::createSignal(
                "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
            signal << args.value(0).toBool();
            bus_.send(signal);
            bus_.send(m.createReply());
            return true;
        }
        if (iface == "org.quorel.FakeDesktop" && member == "State") {
            QVariantMap state;
            state["portalCalls"] = portalCalls_;
            state["portalLive"] = static_cast<int>(portalLive_.size());
            state["portalFlags"] = lastPortalFlags_;
            state["portalReason"] = lastPortalReason_;
            state["logindCalls"] = logindCalls_;
            int idleBlock = 0;
            int sleepDelay = 0;
            // Counts are rebuilt from the live table on each call; inhibitors with any other key
            // appear in neither count.
            for (const auto& [fd, key] : live_) {
                idleBlock += key == "idle/block";
                sleepDelay += key == "sleep/delay";
            }
            state["idleBlockLive"] = idleBlock;
            state["sleepDelayLive"] = sleepDelay;
            state["lastWho"] = lastWho_;
            state["lastWhy"] = lastWhy_;
            state["shownItems"] = shown_;
            bus_.send(m.createReply(QVariant(state)));
            return true;
        }
        // Any other call, including those to disabled services, gets this error with the member
        // name as its message.
        bus_.send(m.createErrorReply("org.freedesktop.DBus.Error.UnknownMethod", member));
        return true;
    }

private:
    QDBusConnection bus_;
    Options options_;
    int portalCalls_ = 0;
    int nextRequest_ = 0;
    uint lastPortalFlags_ = 0;
    QString lastPortalReason_;
    // Only the number of entries is reported; the bool is never read.
    std::map<QString, bool> portalLive_;
    int logindCalls_ = 0;
    QString lastWho_;
    QString lastWhy_;
    // Keyed by the pipe's read end, with the "what/mode" key as the value.
    std::map<int, QString> live_;
    QStringList shown_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options options;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        // A flag that needs a value is ignored when the value is missing, unknown flags are
        // skipped, and a non-numeric delay becomes 0.
        if (args[i] == "--address" && i + 1 < args.size()) {
            options.address = args[++i];
        } else if (args[i] == "--no-portal") {
            options.portal = false;
        } else if (args[i] == "--no-file-manager") {
            options.fileManager = false;
        } else if (args[i] == "--logind-fails") {
            options.logindFails = true;
        } else if (args[i] == "--portal-delay-ms" && i + 1 < args.size()) {
            options.portalDelayMs = args[++i].toInt();
        }
    }
    QDBusConnection bus = QDBusConnection::connectToBus(options.address, "fake");
    if (!bus.isConnected()) {
        std::fprintf(stderr, "cannot connect to %s\n", qPrintable(options.address));
        return 1;
    }
    FakeDesktop fake(bus, options);
    // SubPath routes calls for "/" and every path below it, such as the request handles and
    // /control, to the one handler.
    if (!bus.registerVirtualObject("/", &fake, QDBusConnection::SubPath)) {
        std::fprintf(stderr, "cannot register objects\n");
        return 1;
    }
    // Portal and file-manager names are owned only when enabled, so a disabled service is absent
    // from the bus rather than merely refusing calls.
    QStringList names = {"org.freedesktop.login1", "org.quorel.FakeDesktop"};
    if (options.portal) {
        names << "org.freedesktop.portal.Desktop";
    }
    if (options.fileManager) {
        names << "org.freedesktop.FileManager1";
    }
    for (const auto& name : names) {
        if (!bus.registerService(name)) {
            std::fprintf(stderr, "cannot own %s\n", qPrintable(name));
            return 1;
        }
    }
    // Printed only after the object and every name are registered, so a reader of stdout can wait
    // for it before using the bus.
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
