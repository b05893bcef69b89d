// The desktop portal's Settings interface on a private bus, answering color-scheme as told:
//   --address A      the bus
//   --scheme N       the value (uint32) that Read gives (default 0)
//   --wrap 1|2       variants around it in Read's answer (default 2, as the portal does)
//   --error          Read fails
//   --no-portal      do not own org.freedesktop.portal.Desktop at all
// /control org.quorel.FakePortal.Emit(s namespace, s key, u value) sends SettingChanged.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <cstdio>

namespace {

// Filled from the command line; the defaults give a Read answer of 0, wrapped twice, with no error
// and the portal name owned.
struct Options {
    QString address;
    uint scheme = 0;
    int wrap = 2;
    bool error = false;
    bool portal = true;
};

const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");

class Portal : public QDBusVirtualObject {
public:
    Portal(const Options& options, QDBusConnection bus) : options_(options), bus_(bus) {}

    // Returns no introspection data, so a caller must already know the interface rather than
    // discover it.
    QString introspect(const QString&) const override { return {}; }

    // One object serves both registered paths and tells them apart by path, interface and member;
    // returning false reports any other message as not handled.
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& connection) override {
        if (m.path() == kPath && m.interface() == kSettings && m.member() == "Read") {
            if (options_.error) {
                connection.send(
                    m.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                       QStringLiteral("Requested setting not found")));
                return true;
            }
            // The uint32 scheme is wrapped in one D-Bus variant, and in a second one around that
            // when wrap is 2, so readers can be tested against both shapes of answer.
            QVariant value = QVariant::fromValue(options_.scheme);
            QVariant answer = QVariant::fromValue(QDBusVariant(value));
            if (options_.wrap == 2) {
                answer = QVariant::fromValue(QDBusVariant(answer));
            }
            connection.send(m.createReply(answer));
            return true;
        }
        // The control call must carry exactly three arguments; its third becomes the uint32 value,
        // wrapped once in a variant, that the signal carries.
        if (m.path() == "/control" && m.member() == "Emit" && m.arguments().size() == 3) {
            auto signal =
                QDBusMessage::createSignal(kPath, kSettings, QStringLiteral("SettingChanged"));
            signal << m.arguments().at(0).toString() << m.arguments().at(1).toString()
                   << QVariant::fromValue(
                          QDBusVariant(QVariant::fromValue(m.arguments().at(2).toUInt())));
            // The signal goes out on the connection given at construction, from the portal's path
            // and interface; the Emit caller then gets an empty reply, so a blocking call can
            // return.
            bus_.send(signal);
            connection.send(m.createReply());
            return true;
        }
        return false;
    }

private:
    Options options_;
    QDBusConnection bus_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options options;
    const QStringList args = app.arguments();
    // Flags that lack their value, and unknown flags, are skipped; --scheme and --wrap use toUInt
    // and toInt, so text that is not a number gives 0, and a wrap of 0 means one wrapping.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--address" && i + 1 < args.size()) {
            options.address = args[++i];
        } else if (args[i] == "--scheme" && i + 1 < args.size()) {
            options.scheme = args[++i].toUInt();
        } else if (args[i] == "--wrap" && i + 1 < args.size()) {
            options.wrap = args[++i].toInt();
        } else if (args[i] == "--error") {
            options.error = true;
        } else if (args[i] == "--no-portal") {
            options.portal = false;
        }
    }
    // Connects to the given private bus under a named connection; with a missing or bad address
    // the process exits with status 1 before it registers anything.
    QDBusConnection bus = QDBusConnection::connectToBus(options.address, "fake-portal");
    if (!bus.isConnected()) {
        std::fprintf(stderr, "cannot connect to %s\n", qPrintable(options.address));
        return 1;
    }
    Portal portal(options, bus);
    // Both paths route to the same Portal object, which lives in main and so outlives the event
    // loop that delivers calls to it.
    bus.registerVirtualObject(kPath, &portal);
    bus.registerVirtualObject("/control", &portal);
    // The control name is always requested, and the portal name only without --no-portal; ok stays
    // true only when every requested name was obtained.
    bool ok = bus.registerService("org.quorel.FakePortal");
    if (options.portal) {
        ok = bus.registerService("org.freedesktop.portal.Desktop") && ok;
    }
    // The single ready or failed line on standard output is what the parent process waits for
    // before it uses the bus.
    std::printf("%s\n", ok ? "ready" : "failed");
    std::fflush(stdout);
    return app.exec();
}
