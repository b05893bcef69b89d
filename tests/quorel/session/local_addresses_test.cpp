// Ranking of this device's addresses: wired and wireless first, virtual adapters last, loopback
// never, and on Linux an interface without a device behind it counts as virtual.

#include "session/local_addresses.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using quorel::session::LocalInterface;
using quorel::session::rankLocalAddresses;

namespace {

// Builds an interface from address strings. hasDevice defaults to true, so only the entries that
// pass false model an interface without a device.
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
        // SCOPED_TRACE names the failing case in the test output.
        EXPECT_EQ(rankLocalAddresses(k.interfaces), k.expected);
    }
}

// The machine's own list: IPv4 addresses only, and every address that `ip` shows on an interface
// that is up is there under its interface's name.
TEST(LocalAddresses, MachineListIsUsable) {
    // Checks the library's listing against the system ip tool, which must be installed and exit
    // with 0.
    const std::vector<LocalInterface> listed = quorel::session::listLocalInterfaces();
    const quorel::test::CommandResult ip =
        quorel::test::runCommand({"ip", "-4", "-o", "addr", "show", "up"});
    ASSERT_EQ(ip.exitCode, 0) << ip.output;
    int seen = 0;
    std::istringstream lines(ip.output);
    // With -o each address is printed on one line, so one line yields one name and address pair.
    for (std::string line; std::getline(lines, line);) {
        // "2: eth0    inet 192.0.2.2/24 brd ... scope global eth0"
        std::istringstream words(line);
        std::string index, name, family, address;
        // Only the first four fields are read: index, name, family, and the address with its
        // prefix length.
        words >> index >> name >> family >> address;
        ASSERT_EQ(family, "inet") << line;
        // A name like veth0@if5 is compared by the part before '@', and the address without its
        // /prefix length.
        name = name.substr(0, name.find('@'));
        address = address.substr(0, address.find('/'));
        const auto found = std::find_if(listed.begin(), listed.end(), [&](const LocalInterface& i) {
            return i.name.toStdString() == name &&
                   i.ipv4.contains(QHostAddress(QString::fromStdString(address)));
        });
        EXPECT_NE(found, listed.end()) << name << " " << address;
        ++seen;
    }
    // A machine with no IPv4 address fails here instead of passing with nothing checked.
    EXPECT_GT(seen, 0) << "ip shows no IPv4 address at all:\n" << ip.output;
    for (const LocalInterface& i : listed) {
        for (const QHostAddress& a : i.ipv4) {
            EXPECT_EQ(a.protocol(), QAbstractSocket::IPv4Protocol) << i.name.toStdString();
        }
        // On Linux the loopback interface has no device behind it, so lo must report hasDevice as
        // false.
        if (i.name == QLatin1String("lo")) {
            EXPECT_FALSE(i.hasDevice);
        }
    }
}
