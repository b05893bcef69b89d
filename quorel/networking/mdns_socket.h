#pragma once

// What multicast discovery needs from the network: the machine's IPv4 interfaces and one UDP
// socket on port 5353. Both are replaceable, so tests can run discovery without a network.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace quorel {

struct MdnsInterface {
    int index = 0;
    QString name;
    QList<QHostAddress> ipv4; // in the order the system lists them
};

class MdnsSocket : public QObject {
    Q_OBJECT

public:
    struct Datagram {
        QByteArray data;
        QHostAddress sender;
    };

    static constexpr quint16 port = 5353;
    static QHostAddress group() { return QHostAddress(QStringLiteral("224.0.0.251")); }

    // Multicast hop limit 255 and no loopback: the device never hears itself.
    virtual void setMulticastOptions() = 0;
    virtual bool joinGroup(const MdnsInterface& interface) = 0;
    virtual bool leaveGroup(const MdnsInterface& interface) = 0;
    virtual bool setOutgoingInterface(const QHostAddress& address) = 0;
    // To 224.0.0.251:5353.
    virtual bool send(const QByteArray& packet) = 0;
    // The next waiting datagram; longer ones come cut to one byte over the DNS limit.
    virtual std::optional<Datagram> nextDatagram() = 0;
    virtual void close() = 0;

signals:
    void readyRead();
    // The system ended the socket's events.
    void ended();
};

using MdnsInterfaceLister = std::function<QList<MdnsInterface>()>;
// Nothing when the socket cannot be opened.
using MdnsSocketOpener = std::function<std::unique_ptr<MdnsSocket>()>;

// Interfaces that are up, with their IPv4 addresses, loopback and link-local left out.
QList<MdnsInterface> listMdnsInterfaces();
// UDP on 0.0.0.0:5353, address reuse on (a running Avahi keeps working), port reuse off,
// unicast time-to-live 1.
std::unique_ptr<MdnsSocket> openMdnsSocket();

} // namespace quorel
