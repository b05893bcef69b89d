// Discovery between separate processes in two network namespaces joined by a veth pair,
// and against Avahi, a multicast DNS stack that nobody here wrote.

#include "netns_support.h"
#include "qt_test_support.h"
#include "shared/group_models.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace quorel;
using namespace quorel::test;
using namespace std::chrono_literals;

namespace {

// QUOREL_TEST_BIN_DIR is pasted in at build time to find the helper program.
const QString peerProgram = QStringLiteral(QUOREL_TEST_BIN_DIR "/quorel_mdns_peer");

// The table as the peer printed it last.
Json lastRooms(NamespaceProcess& p) {
    // Scanning from the end makes the newest "rooms " line win; mid(6) drops that six-character
    // prefix. With no such line yet the result is an empty array, the same as an empty table.
    const QList<QByteArray> lines = p.output().split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (it->startsWith("rooms ")) {
            return Json::parse(it->mid(6).toStdString());
        }
    }
    return Json::array();
}

// Rooms are compared as whole JSON objects, so every field must match exactly.
bool hasRoom(NamespaceProcess& p, const Json& expected) {
    for (const Json& room : lastRooms(p)) {
        if (room == expected) {
            return true;
        }
    }
    return false;
}

// A macro rather than a function, because GTEST_SKIP must return from the test body itself.
#define REQUIRE_NAMESPACES(pair)                                                                   \
    if (!(pair).ok()) {                                                                            \
        GTEST_SKIP() << (pair).why();                                                              \
    }

} // namespace

TEST(MdnsNamespaces, TwoDevicesSeeEachOtherAndAWithdrawalRemovesTheGroup) {
    qtApp();
    NamespacePair net;
    REQUIRE_NAMESPACES(net);
    NamespaceProcess a(net.a(), {peerProgram, "alpha"});
    NamespaceProcess b(net.b(), {peerProgram, "beta"});
    // A peer prints "ready" only once its socket is open, and "no-socket" otherwise.
    ASSERT_TRUE(waitUntil([&] {
        return a.output().contains("ready") && b.output().contains("ready");
    })) << a.output().constData()
        << b.output().constData();

    // The command is name, port, members and locked.
    a.write("advertise 客厅 19786 3 0");
    const Json alpha = {{"name", "客厅"},
                        {"address", net.addressA()},
                        {"port", 19786},
                        {"members", 3},
                        {"locked", false}};
    ASSERT_TRUE(waitUntil([&] { return hasRoom(b, alpha); }, 8000ms)) << b.output().constData();

    // beta asks for 9 members and a lock; alpha must see 6 and locked true, the same clamp as the
    // in-process "members 9" case.
    b.write("advertise 书房 4321 9 1");
    const Json beta = {{"name", "书房"},
                       {"address", net.addressB()},
                       {"port", 4321},
                       {"members", 6},
                       {"locked", true}};
    ASSERT_TRUE(waitUntil([&] { return hasRoom(a, beta); }, 8000ms)) << a.output().constData();
    // alpha's table holds only beta, so its own announcements came back to it and were ignored.
    EXPECT_EQ(lastRooms(a).size(), 1u) << "a device never lists itself";

    a.write("withdraw");
    // Four seconds is well under the 16 s expiry, so the room can only go through the withdrawal.
    ASSERT_TRUE(waitUntil([&] { return lastRooms(b).empty(); }, 4000ms)) << b.output().constData();
    // And it stays away: nothing re-announces it at the next refresh.
    runFor(5500ms);
    EXPECT_TRUE(lastRooms(b).empty()) << b.output().constData();
    EXPECT_TRUE(hasRoom(a, beta));
}

TEST(MdnsNamespaces, AvahiBrowseResolvesAnAdvertisedGroup) {
    qtApp();
    // Any missing program skips the test rather than failing it.
    for (const char* program : {"avahi-daemon", "avahi-browse", "dbus-daemon", "unshare"}) {
        if (!haveProgram(program)) {
            GTEST_SKIP() << program << " not installed";
        }
    }
    NamespacePair net;
    REQUIRE_NAMESPACES(net);
    TempDir dir;
    const std::string busPath = dir.file("system_bus");
    // A private system bus on a socket in the temp dir, open to every user. It includes Avahi's
    // own bus policy so the daemon may take its name there.
    std::ofstream(dir.file("bus.conf"))
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>system</type>\n  <listen>unix:path="
        << busPath
        << "</listen>\n  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n    <allow user=\"*\"/>\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n  </policy>\n"
           "  <include>/usr/share/dbus-1/system.d/avahi-dbus.conf</include>\n</busconfig>\n";
    // IPv4 only, no wide-area lookups and no publishing of its own, so this daemon only browses.
    std::ofstream(dir.file("avahi.conf"))
        << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nenable-dbus=yes\n"
           "[wide-area]\nenable-wide-area=no\n[publish]\ndisable-publishing=yes\n";

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The bus daemon, avahi-daemon and avahi-browse all get this environment and so use the
    // private bus, not the machine's.
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
               QString::fromStdString("unix:path=" + busPath));
    NamespaceProcess bus(net.a(),
                         {"dbus-daemon",
                          "--config-file=" + QString::fromStdString(dir.file("bus.conf")),
                          "--nofork", "--nopidfile"},
                         env);
    // The socket file appears once the bus is listening; Avahi needs it before starting.
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(busPath); }));
    // The daemon keeps its pid file and socket in /run/avahi-daemon, where the machine's own
    // daemon may already keep its: a mount namespace gives this one an empty /run of its own.
    const QString daemon = QStringLiteral("mount -t tmpfs -o mode=0755 quorel-run /run && "
                                          "mkdir /run/avahi-daemon && exec avahi-daemon -f '%1' "
                                          "--no-drop-root --no-chroot --no-rlimits")
                               .arg(QString::fromStdString(dir.file("avahi.conf")));
    // Private propagation keeps the tmpfs over /run from showing outside this mount namespace. The
    // daemon runs as root, with no chroot and no rlimit changes.
    NamespaceProcess avahi(
        net.a(), {"unshare", "--mount", "--propagation", "private", "sh", "-c", daemon}, env);
    ASSERT_TRUE(
        waitUntil([&] { return avahi.output().contains("Server startup complete"); }, 10000ms))
        << avahi.output().constData();

    NamespaceProcess peer(net.b(), {peerProgram, "beta"});
    ASSERT_TRUE(waitUntil([&] { return peer.output().contains("ready"); }));
    peer.write("advertise 书房 19786 2 0");
    ASSERT_TRUE(waitUntil([&] { return peer.output().contains("advertised"); }));

    QByteArray resolved;
    // Up to five browse runs, each waited on for up to 10 s, since one run may end before the
    // announcement reaches the daemon.
    for (int attempt = 0; attempt < 5 && resolved.isEmpty(); ++attempt) {
        NamespaceProcess browse(net.a(), {"avahi-browse", "-rpt", "_quorel._tcp"}, env);
        waitUntil([&] { return browse.process().state() == QProcess::NotRunning; }, 10000ms);
        for (const QByteArray& line : browse.output().split('\n')) {
            // In parsable output, lines starting "=;" are resolved entries; the last matching one
            // is kept.
            if (line.startsWith("=;") && line.contains("quorel-beta")) {
                resolved = line;
            }
        }
    }
    ASSERT_FALSE(resolved.isEmpty()) << avahi.output().constData();
    // =;iface;IPv4;instance;type;domain;host;address;port;txt
    const QList<QByteArray> fields = resolved.split(';');
    ASSERT_GE(fields.size(), 10) << resolved.constData();
    EXPECT_EQ(fields[3], "quorel-beta");
    EXPECT_EQ(fields[6], "quorel-beta.local");
    EXPECT_EQ(fields[7], QByteArray::fromStdString(net.addressB()));
    EXPECT_EQ(fields[8], "19786");
    // TXT entries are joined back because a value may itself contain ';'.
    const QByteArray txt = fields.mid(9).join(';');
    // avahi-browse prints bytes above 127 as decimal escapes: "书房" in UTF-8.
    for (const char* entry : {"\"v=1\"", "\"id=beta\"", "\"name=\\228\\185\\166\\230\\136\\191\"",
                              "\"members=2\"", "\"locked=0\""}) {
        EXPECT_TRUE(txt.contains(entry)) << entry << " in " << txt.constData();
    }
}
