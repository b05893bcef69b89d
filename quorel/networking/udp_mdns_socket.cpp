/*
 * Provides the network-backed MdnsSocket over a QUdpSocket, with the default interface lister and
 * socket opener discovery uses. openMdnsSocket binds port 5353 and wraps the socket; the wrapper
 * forwards readyRead, reports a disconnect it did not ask for as ended, and picks the outgoing
 * multicast interface with setsockopt on the descriptor.
 */
#include "networking/dns_packet.h"
#include "networking/mdns_socket.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>
#include <QVariant>
#include <algorithm>
#include <netinet/in.h>
#include <sys/socket.h>

namespace quorel {

namespace {

class UdpMdnsSocket final : public MdnsSocket {
public:
    explicit UdpMdnsSocket(std::unique_ptr<QUdpSocket> socket) : socket_(std::move(socket)) {
        connect(socket_.get(), &QUdpSocket::readyRead, this, &MdnsSocket::readyRead);
        connect(socket_.get(), &QUdpSocket::stateChanged, this,
                [this](QAbstractSocket::SocketState state) {
                    // closed_ separates a close requested through close() from one the system
                    // caused; only the latter emits ended.
                    if (state == QAbstractSocket::UnconnectedState && !closed_) {
                        emit ended();
                    }
                });
    }

    void setMulticastOptions() override {
        socket_->setSocketOption(QAbstractSocket::MulticastTtlOption, 255);
        socket_->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 0);
    }

    bool joinGroup(const MdnsInterface& interface) override {
        return socket_->joinMulticastGroup(group(),
                                           QNetworkInterface::interfaceFromIndex(interface.index));
    }

    bool leaveGroup(const MdnsInterface& interface) override {
        return socket_->leaveMulticastGroup(group(),
                                            QNetworkInterface::interfaceFromIndex(interface.index));
    }

    bool setOutgoingInterface(const QHostAddress& address) override {
        in_addr a{};
        // The multicast interface option takes the address in network byte order.
        a.s_addr = htonl(address.toIPv4Address());
        return setsockopt(static_cast<int>(socket_->socketDescriptor()), IPPROTO_IP,
                          IP_MULTICAST_IF, &a, sizeof a) == 0;
    }

    bool send(const QByteArray& packet) override {
        // Succeeds only when the whole packet was written.
        return socket_->writeDatagram(packet, group(), port) == packet.size();
    }

    std::optional<Datagram> nextDatagram() override {
        if (closed_ || !socket_->hasPendingDatagrams()) {
            return std::nullopt;
        }
        const qint64 size = socket_->pendingDatagramSize();
        // One byte over the limit is enough for the parser to refuse it.
        const qint64 take = std::clamp<qint64>(size, 0, DnsPacket::maxLength + 1);
        const QNetworkDatagram d = socket_->receiveDatagram(take);
        return Datagram{d.data(), d.senderAddress()};
    }

    void close() override {
        // Set before closing so the state change this causes does not emit ended.
        closed_ = true;
        socket_->close();
    }

private:
    std::unique_ptr<QUdpSocket> socket_;
    bool closed_ = false;
};

} // namespace

QList<MdnsInterface> listMdnsInterfaces() {
    QList<MdnsInterface> out;
    for (const QNetworkInterface& ni : QNetworkInterface::allInterfaces()) {
        if (!(ni.flags() & QNetworkInterface::IsUp)) {
            continue;
        }
        MdnsInterface mi;
        mi.index = ni.index();
        mi.name = ni.name();
        for (const QNetworkAddressEntry& e : ni.addressEntries()) {
            const QHostAddress a = e.ip();
            // Loopback and link-local addresses are left out, and an interface left with none is
            // not listed.
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback() &&
                !a.isLinkLocal()) {
                mi.ipv4 << a;
            }
        }
        if (!mi.ipv4.isEmpty()) {
            out << mi;
        }
    }
    return out;
}

std::unique_ptr<MdnsSocket> openMdnsSocket() {
    auto socket = std::make_unique<QUdpSocket>();
    // Shared address with the reuse hint lets another responder keep port 5353; a failed bind
    // returns nothing and discovery stays closed.
    if (!socket->bind(QHostAddress::AnyIPv4, MdnsSocket::port,
                      QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        return nullptr;
    }
    const int ttl = 1;
    // Unicast packets get a TTL of 1, keeping them on the local link.
    setsockopt(static_cast<int>(socket->socketDescriptor()), IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    return std::make_unique<UdpMdnsSocket>(std::move(socket));
}

} // namespace quorel
