/*
 * Ranks this device's network adapters and turns their IPv4 addresses into one ordered list of
 * dotted strings. listLocalInterfaces gathers the interfaces that are up from QNetworkInterface
 * and uses sysfs to mark those with hardware behind them. interfaceRank scores each interface from
 * its name and that flag. rankLocalAddresses then stable-sorts by score and flattens the
 * addresses, dropping loopback and anything that does not convert to IPv4.
 */
#include "session/local_addresses.h"

#include <QFileInfo>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <algorithm>

namespace quorel::session {

int interfaceRank(const LocalInterface& interface) {
    static const QRegularExpression virtualName(
        QStringLiteral("vmware|vmnet|vethernet|virtual|meta|tun|tap|vpn|wsl|docker|loopback"));
    static const QRegularExpression preferredName(
        QString::fromUtf8("wi-?fi|wlan|wireless|ethernet|以太网|无线"));
    // Lowercasing the name first makes both patterns match regardless of case.
    const QString name = interface.name.toLower();
    // The virtual check runs before the preferred one. A name matching both, such as "vethernet"
    // (which contains "ethernet"), therefore ranks 2, and a missing device forces 2 whatever the
    // name.
    if (name.contains(virtualName) || !interface.hasDevice) {
        return 2;
    }
    if (name.contains(preferredName)) {
        return 0;
    }
    return 1;
}

QStringList rankLocalAddresses(const std::vector<LocalInterface>& interfaces) {
    // These pointers point into the caller's vector and are used only inside this call.
    std::vector<std::pair<int, const LocalInterface*>> ranked;
    ranked.reserve(interfaces.size());
    for (const LocalInterface& i : interfaces) {
        ranked.emplace_back(interfaceRank(i), &i);
    }
    // Stable sort keeps the system's order among equal ranks: interfaces ranked [1, 0, 1] come out
    // as second, first, third.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList out;
    for (const auto& [rank, interface] : ranked) {
        for (const QHostAddress& address : interface->ipv4) {
            bool ok = false;
            const quint32 v4 = address.toIPv4Address(&ok);
            if (!ok || address.isLoopback()) {
                continue;
            }
            // Rebuilding from the plain 32-bit value prints the address in dotted IPv4 form.
            out.append(QHostAddress(v4).toString());
        }
    }
    return out;
}

std::vector<LocalInterface> listLocalInterfaces() {
    std::vector<LocalInterface> out;
    for (const QNetworkInterface& ni : QNetworkInterface::allInterfaces()) {
        // Interfaces that are down are skipped even when they still hold addresses.
        if (!ni.flags().testFlag(QNetworkInterface::IsUp)) {
            continue;
        }
        LocalInterface i;
        i.name = ni.name();
        for (const QNetworkAddressEntry& entry : ni.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                i.ipv4.append(entry.ip());
            }
        }
        // Where this sysfs path does not exist, hasDevice is false and every interface ranks 2.
        // All ranks are then equal and the system's order stands.
        i.hasDevice = QFileInfo::exists(QStringLiteral("/sys/class/net/") + ni.name() +
                                        QStringLiteral("/device"));
        out.push_back(std::move(i));
    }
    return out;
}

} // namespace quorel::session
