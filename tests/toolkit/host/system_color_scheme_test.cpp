#include "event_loop.h"
#include "test_support.h"

#include "quorel_toolkit_host/system_color_scheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

using quorel::toolkit::SystemColorScheme;

// A dbus-daemon of the test's own with the fake portal on it.
class PortalBus {
public:
    explicit PortalBus(const QStringList& portalOptions) {
        const QString dir = QString::fromStdString(dir_.path().string());
        QFile config(dir + "/bus.conf");
        if (!config.open(QIODevice::WriteOnly)) {
            return;
        }
        // No service directories: nothing is activated behind the test's back.
        config.write(
            QStringLiteral(
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration "
                "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                "<busconfig><type>session</type><listen>unix:path=%1/bus</listen>"
                "<auth>EXTERNAL</auth><policy context=\"default\">"
                "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                "<allow own=\"*\"/></policy></busconfig>")
                .arg(dir)
                .toUtf8());
        config.close();
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {"--config-file=" + dir + "/bus.conf", "--nofork", "--print-address=1"});
        if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000)) {
            return;
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        portal_.start(QStringLiteral(QUOREL_FAKE_PORTAL),
                      QStringList{QStringLiteral("--address"), address_} + portalOptions);
        if (!portal_.waitForStarted(5000) || !portal_.waitForReadyRead(5000)) {
            return;
        }
        ok_ = portal_.readLine().trimmed() == "ready";
        static std::atomic<int> counter{0};
        connectionName_ = QStringLiteral("portal-test-%1").arg(++counter);
    }
    ~PortalBus() {
        if (!connectionName_.isEmpty()) {
            QDBusConnection::disconnectFromBus(connectionName_);
        }
        for (QProcess* p : {&portal_, &daemon_}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(3000)) {
                    p->kill();
                    p->waitForFinished(3000);
                }
            }
        }
    }
    bool ok() const { return ok_; }
    const QString& address() const { return address_; }

    void emitChange(const QString& nameSpace, const QString& key, uint value) {
        auto call = QDBusMessage::createMethodCall(
            QStringLiteral("org.quorel.FakePortal"), QStringLiteral("/control"),
            QStringLiteral("org.quorel.FakePortal"), QStringLiteral("Emit"));
        call << nameSpace << key << value;
        QDBusConnection::connectToBus(address_, connectionName_).call(call);
    }

private:
    quorel::test::TempDir dir_;
    QProcess daemon_;
    QProcess portal_;
    QString address_;
    QString connectionName_;
    bool ok_ = false;
};

bool haveDbusDaemon() {
    return quorel::test::haveProgram("dbus-daemon");
}

TEST(SystemColorScheme, ReadsThePortalAnswer) {
    if (!haveDbusDaemon()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    struct Case {
        const char* name;
        QStringList options;
        bool dark;
    };
    const Case cases[] = {
        {"dark, wrapped twice as the portal answers", {"--scheme", "1"}, true},
        {"dark, wrapped once", {"--scheme", "1", "--wrap", "1"}, true},
        {"light preferred", {"--scheme", "2"}, false},
        {"light preferred, wrapped once", {"--scheme", "2", "--wrap", "1"}, false},
        {"no preference", {"--scheme", "0"}, false},
        {"unknown value", {"--scheme", "7"}, false},
        {"the read fails", {"--scheme", "1", "--error"}, false},
        {"no portal on the bus", {"--scheme", "1", "--no-portal"}, false},
    };
    for (const auto& c : cases) {
        PortalBus bus(c.options);
        ASSERT_TRUE(bus.ok()) << c.name;
        SystemColorScheme scheme(bus.address());
        EXPECT_FALSE(scheme.known()) << c.name << ": the answer comes later, never blocking";
        ASSERT_TRUE(quorel::test::spinUntil([&]() { return scheme.known(); }, 10000)) << c.name;
        EXPECT_EQ(scheme.dark(), c.dark) << c.name;
    }
}

TEST(SystemColorScheme, NoBusAtAllMeansLight) {
    SystemColorScheme scheme(QStringLiteral("unix:path=/nonexistent/quorel-test-bus"));
    EXPECT_TRUE(scheme.known());
    EXPECT_FALSE(scheme.dark());
}

TEST(SystemColorScheme, FollowsChangesOfColorSchemeOnly) {
    if (!haveDbusDaemon()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    PortalBus bus({"--scheme", "0"});
    ASSERT_TRUE(bus.ok());
    SystemColorScheme scheme(bus.address());
    ASSERT_TRUE(quorel::test::spinUntil([&]() { return scheme.known(); }, 10000));
    int notices = 0;
    QObject::connect(&scheme, &SystemColorScheme::darkChanged, [&]() { ++notices; });

    // Another key of the same namespace, and the same key of another namespace: no change.
    bus.emitChange(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 1);
    bus.emitChange(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"),
                   1);
    quorel::test::spinFor(300);
    EXPECT_FALSE(scheme.dark());
    EXPECT_EQ(notices, 0);

    bus.emitChange(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1);
    ASSERT_TRUE(quorel::test::spinUntil([&]() { return scheme.dark(); }, 5000));
    EXPECT_EQ(notices, 1);

    bus.emitChange(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2);
    ASSERT_TRUE(quorel::test::spinUntil([&]() { return !scheme.dark(); }, 5000));
    EXPECT_EQ(notices, 2);
}

} // namespace
