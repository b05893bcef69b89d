/*
 * Starts a private dbus-daemon from a config written into a temporary folder, then starts the fake
 * portal process on that bus, and tears both down in the destructor. Construction stops at the
 * first step that fails and leaves ok() false, so tests must check ok() before they use address().
 * emitChange reaches the fake portal's control object over a named client connection that the
 * destructor closes.
 */
#pragma once

#include "test_support.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <atomic>

namespace quorel::test {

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
        // --print-address=1 makes the daemon write its address as one line on standard output,
        // which is read as soon as output is ready.
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {"--config-file=" + dir + "/bus.conf", "--nofork", "--print-address=1"});
        if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000)) {
            return;
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        // QUOREL_FAKE_PORTAL names the helper program to run; its first line of output is the
        // ready or failed verdict.
        portal_.start(QStringLiteral(QUOREL_FAKE_PORTAL),
                      QStringList{QStringLiteral("--address"), address_} + portalOptions);
        if (!portal_.waitForStarted(5000) || !portal_.waitForReadyRead(5000)) {
            return;
        }
        ok_ = portal_.readLine().trimmed() == "ready";
        // A process-wide counter gives each PortalBus its own connection name, so one instance
        // never picks up a connection Qt holds under another instance's name.
        static std::atomic<int> counter{0};
        connectionName_ = QStringLiteral("portal-test-%1").arg(++counter);
    }
    ~PortalBus() {
        if (!connectionName_.isEmpty()) {
            QDBusConnection::disconnectFromBus(connectionName_);
        }
        // The portal is stopped before its daemon; each gets terminate, then kill if it has not
        // finished within 3 s.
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
        // connectToBus with an existing name returns that connection, and call() blocks until the
        // portal replies; the portal sends the signal before it replies, so the signal is out when
        // this returns.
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
} // namespace quorel::test
