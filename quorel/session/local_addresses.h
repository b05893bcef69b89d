#pragma once

// This device's IPv4 addresses, preferred first: physical wired and wireless adapters before
// other ones, virtual adapters (VPNs, containers, virtual machines) last.

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace quorel::session {

struct LocalInterface {
    QString name;
    QList<QHostAddress> ipv4; // in the order the system lists them
    // Backed by hardware. On Linux an interface without /sys/class/net/<name>/device (veth,
    // bridges, docker0, tun, wg) is virtual whatever its name says.
    bool hasDevice = true;
};

// Throws Failure (SocketException) when the system cannot list its interfaces.
using InterfaceLister = std::function<std::vector<LocalInterface>()>;

// 2 for a virtual adapter, 0 for one named as wired or wireless, else 1.
int interfaceRank(const LocalInterface& interface);
// Every non-loopback address of `interfaces` as dotted text, by rank (lowest first); equal
// ranks keep the system's order.
QStringList rankLocalAddresses(const std::vector<LocalInterface>& interfaces);

// The interfaces that are up, with their IPv4 addresses, in the system's order.
std::vector<LocalInterface> listLocalInterfaces();

} // namespace quorel::session
