// Ranking of this device's addresses: wired and wireless first, virtual adapters last, loopback
// never, and on Linux an interface without a device behind it counts as virtual.

#include "session/local_addresses.h"

#include <gtest/gtest.h>

using quorel::session::LocalInterface;
using quorel::session::rankLocalAddresses;

namespace {

LocalInterface iface(const char* name, std::initializer_list<const char*> addresses,
                     bool hasDevice = true) {
    LocalInterface i;
    i.name = QString::fromUtf8(name);
    for (const char* a : addresses) {
        i.ipv4.append(QHostAddress(QString::fromLatin1(a)));
    }
    i.hasDevice = hasDevice;
    return i;
}

} // namespace

TEST(LocalAddresses, RankingTable) {
    struct Case {
        const char* name;
        std::vector<LocalInterface> interfaces;
        QStringList expected;
    };
    const Case cases[] = {
        {"virtual machine adapter, wired and wireless in system order",
         {iface("VMware Network Adapter VMnet8", {"192.168.56.1"}), iface("以太网", {"10.0.0.5"}),
          iface("WLAN", {"192.168.1.7"})},
         {"10.0.0.5", "192.168.1.7", "192.168.56.1"}},
        {"only loopback", {iface("lo", {"127.0.0.1"}, false)}, {}},
        {"loopback addresses are dropped wherever they are",
         {iface("eth0", {"127.0.0.2", "10.1.1.1"})},
         {"10.1.1.1"}},
        {"Linux: physical names rank above devices-less interfaces",
         {iface("docker0", {"172.17.0.1"}, false), iface("br-lan", {"10.10.0.1"}, false),
          iface("wlp2s0", {"192.168.0.9"}), iface("enp3s0", {"192.168.0.10"})},
         {"192.168.0.9", "192.168.0.10", "172.17.0.1", "10.10.0.1"}},
        {"Linux: veth, tun and wg without a device are virtual",
         {iface("veth12ab", {"10.200.0.1"}, false), iface("wg0", {"10.66.0.2"}, false),
          iface("tun0", {"10.8.0.2"}, false), iface("eno1", {"10.0.0.2"})},
         {"10.0.0.2", "10.200.0.1", "10.66.0.2", "10.8.0.2"}},
        {"preferred names win over plain ones, virtual names lose even with a device",
         {iface("eno1", {"10.0.0.2"}), iface("OpenVPN TAP", {"10.9.0.1"}),
          iface("Wi-Fi", {"192.168.3.3"}), iface("ethernet-usb", {"192.168.4.4"})},
         {"192.168.3.3", "192.168.4.4", "10.0.0.2", "10.9.0.1"}},
        {"several addresses keep the interface's order",
         {iface("eth0", {"10.0.0.1", "10.0.0.2"})},
         {"10.0.0.1", "10.0.0.2"}},
        {"nothing at all", {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(rankLocalAddresses(k.interfaces), k.expected);
    }
}

// The machine's own list: every interface is up and has IPv4 addresses only.
TEST(LocalAddresses, MachineListIsUsable) {
    for (const LocalInterface& i : quorel::session::listLocalInterfaces()) {
        for (const QHostAddress& a : i.ipv4) {
            EXPECT_EQ(a.protocol(), QAbstractSocket::IPv4Protocol) << i.name.toStdString();
        }
        if (i.name == QLatin1String("lo")) {
            EXPECT_FALSE(i.hasDevice);
        }
    }
}
