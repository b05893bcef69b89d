/*
 * Browses for and advertises groups over multicast DNS on one socket. Datagrams go from the
 * socket's readyRead through drain to receive: responses with this service's TXT and SRV records
 * update rooms_, and queries for the service get an announcement while a device is set. A timer
 * ticks every refreshInterval to expire silent groups, follow interface changes and send a fresh
 * query. generation_ rises whenever the socket is opened or closed, so work begun against an older
 * socket drops its result; onChanged_ runs after each change to the table or socket.
 */
#include "networking/mdns_discovery.h"

#include "networking/dns_packet.h"
#include "shared/failure.h"

#include <QtEndian>
#include <algorithm>

namespace quorel {

namespace {

const QString serviceName = QStringLiteral("_quorel._tcp.local");
const QString defaultRoomName = QString::fromUtf8("奎若设备");
constexpr qsizetype maxIdChars = 128;

// Only called for interfaces with at least one IPv4 address; a changed first address gives a new
// key, so the group is left and joined again.
QString interfaceKey(const MdnsInterface& i) {
    return QString::number(i.index) + QLatin1Char('/') + i.ipv4.first().toString();
}

// Senders that arrive as IPv4-mapped IPv6 come out as plain IPv4; anything else gives an empty
// string.
QString ipv4Text(const QHostAddress& address) {
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : QString();
}

} // namespace

MdnsDiscovery::MdnsDiscovery(QString id, std::function<void()> onChanged, QObject* parent)
    : QObject(parent), id_(std::move(id)), onChanged_(std::move(onChanged)),
      lister_(listMdnsInterfaces), opener_(openMdnsSocket),
      clock_([] { return std::chrono::system_clock::now(); }) {}

MdnsDiscovery::~MdnsDiscovery() {
    closeSocket(true);
}

QString MdnsDiscovery::instanceName() const {
    return QStringLiteral("quorel-") + id_ + QLatin1Char('.') + serviceName;
}

QString MdnsDiscovery::hostName() const {
    return QStringLiteral("quorel-") + id_ + ".local";
}

// Exceptions from the callback are swallowed so a receive loop or timer tick carries on.
void MdnsDiscovery::changed() {
    if (onChanged_) {
        try {
            onChanged_();
        } catch (...) {
        }
    }
}

// Listing interfaces and opening the socket are synchronous here, so a start never
// interleaves with another start, refresh or close.
QCoro::Task<> MdnsDiscovery::start() {
    if (!socket_) {
        startNow();
    }
    co_return;
}

void MdnsDiscovery::startNow() {
    // The generation is checked again after the lister and opener run: if either led to a close or
    // another start, this attempt drops its socket.
    const quint64 g = ++generation_;
    try {
        const QList<MdnsInterface> interfaces = lister_();
        std::unique_ptr<MdnsSocket> socket = opener_ ? opener_() : nullptr;
        if (!socket || generation_ != g) {
            return;
        }
        socket_ = std::move(socket);
        socket_->setMulticastOptions();
        updateInterfaces(interfaces);
        MdnsSocket* current = socket_.get();
        // Handlers capture the socket they were made for and ignore its signals once socket_ holds
        // another.
        connect(current, &MdnsSocket::readyRead, this, [this, current] {
            if (socket_.get() == current) {
                drain();
            }
        });
        connect(current, &MdnsSocket::ended, this, [this, current] {
            if (socket_.get() != current) {
                return;
            }
            // Released and deleted later rather than reset, since this runs inside the socket's
            // own signal; the room table is kept.
            socket_.release()->deleteLater();
            joined_.clear();
            changed();
        });
        queryAndAnnounce();
        // One timer for the instance, restarted rather than replaced: a start may run inside
        // the timer's own tick.
        if (!timer_) {
            timer_ = std::make_unique<QTimer>();
            connect(timer_.get(), &QTimer::timeout, this, &MdnsDiscovery::tick);
        }
        timer_->start(refreshInterval);
    } catch (...) {
        // Undoes only its own work; a newer start or a close is left alone.
        if (generation_ == g && socket_) {
            socket_->close();
            socket_.reset();
            joined_.clear();
        }
    }
}

// Groups are left on vanished interfaces and joined on new ones; a failed join is not recorded, so
// the next refresh retries it. chosen_ still takes every IPv4 interface, so sends go out even
// where the join failed.
void MdnsDiscovery::updateInterfaces(const QList<MdnsInterface>& interfaces) {
    std::map<QString, MdnsInterface> collected;
    QList<MdnsInterface> chosen;
    for (const MdnsInterface& i : interfaces) {
        if (i.ipv4.isEmpty()) {
            continue;
        }
        collected.emplace(interfaceKey(i), i);
        chosen << i;
    }
    for (auto it = joined_.begin(); it != joined_.end();) {
        if (!collected.count(it->first)) {
            socket_->leaveGroup(it->second);
            it = joined_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [key, i] : collected) {
        if (!joined_.count(key) && socket_->joinGroup(i)) {
            joined_.emplace(key, i);
        }
    }
    chosen_ = chosen;
}

void MdnsDiscovery::drain() {
    MdnsSocket* current = socket_.get();
    // Stops once a handler replaced or closed the socket, so nothing is read from a stale one.
    while (current && socket_.get() == current) {
        const auto datagram = current->nextDatagram();
        if (!datagram) {
            break;
        }
        receive(datagram->data, datagram->sender);
    }
}

void MdnsDiscovery::tick() {
    const Timestamp now = clock_();
    const size_t before = rooms_.size();
    // Example: a group last heard at 0 s is still listed at a tick at 15 s and dropped at one at
    // 20 s.
    std::erase_if(rooms_,
                  [&](const auto& entry) { return now - entry.second.seenAt() > roomLifetime; });
    if (rooms_.size() != before) {
        changed();
    }
    try {
        // Refresh errors are dropped; the timer keeps running and the next tick tries again.
        refreshNow();
    } catch (...) {
    }
}

QCoro::Task<> MdnsDiscovery::refresh() {
    refreshNow();
    co_return;
}

void MdnsDiscovery::refreshNow() {
    // Without a socket a refresh is a retry of start.
    if (!socket_) {
        startNow();
        return;
    }
    MdnsSocket* current = socket_.get();
    const quint64 g = generation_;
    try {
        const QList<MdnsInterface> interfaces = lister_();
        // If the socket or generation changed while the lister ran, its list is stale and nothing
        // is sent.
        if (socket_.get() != current || generation_ != g) {
            return;
        }
        updateInterfaces(interfaces);
    } catch (...) {
    }
    // The query and announcement still go out when listing failed, over the previous interfaces.
    if (socket_.get() == current && generation_ == g) {
        queryAndAnnounce();
    }
}

QCoro::Task<> MdnsDiscovery::restart() {
    // The room table survives a restart; close and destruction clear it.
    closeSocket(false);
    startNow();
    changed();
    co_return;
}

QCoro::Task<> MdnsDiscovery::close() {
    try {
        // A goodbye with TTL 0 so listeners drop this group at once; the socket is closed either
        // way and the error rethrown.
        announce(0);
    } catch (...) {
        closeSocket(true);
        throw;
    }
    closeSocket(true);
    co_return;
}

void MdnsDiscovery::closeSocket(bool clearTable) {
    ++generation_;
    if (timer_) {
        timer_->stop();
    }
    if (socket_) {
        socket_->close();
        socket_.release()->deleteLater();
    }
    joined_.clear();
    chosen_.clear();
    if (clearTable) {
        rooms_.clear();
    }
}

void MdnsDiscovery::advertise(std::optional<DeviceMember> device, bool locked, int memberCount) {
    // Sends the goodbye while device_ still holds the device being removed.
    if (device_ && !device) {
        announce(0);
    }
    // Example: same device and lock state but memberCount going from 2 to 3 is announced at once;
    // unchanged calls wait for the next refresh.
    const bool changedAd =
        (device_ ? device_->name() : QString()) != (device ? device->name() : QString()) ||
        (device_ ? device_->port() : -1) != (device ? device->port() : -1) ||
        memberCount_ != memberCount || locked_ != locked ||
        device_.has_value() != device.has_value();
    device_ = std::move(device);
    memberCount_ = memberCount;
    locked_ = locked;
    if (device_ && changedAd) {
        announce(announceTtl);
    }
}

void MdnsDiscovery::queryAndAnnounce() {
    send(DnsPacket::query());
    if (device_) {
        announce(announceTtl);
    }
}

void MdnsDiscovery::announce(quint32 ttl) {
    if (!device_) {
        return;
    }
    const QString instance = instanceName();
    const QString host = hostName();
    std::vector<DnsRecord> records;
    records.push_back({serviceName, DnsRecord::PTR, ttl, DnsPacket::nameBytes(instance)});
    // Priority and weight stay 0, the port sits at bytes 4-5, then the host name; receive reads
    // the port from the same offset.
    QByteArray srv(6, '\0');
    qToBigEndian<quint16>(static_cast<quint16>(device_->port()), srv.data() + 4);
    srv.append(DnsPacket::nameBytes(host));
    records.push_back({instance, DnsRecord::SRV, ttl, srv});
    records.push_back({instance, DnsRecord::TXT, ttl,
                       DnsPacket::textBytes({{"v", "1"},
                                             {"id", id_},
                                             {"name", device_->name()},
                                             {"members", QString::number(memberCount_)},
                                             {"locked", locked_ ? "1" : "0"}})});
    // One A record per non-loopback IPv4 address of every chosen interface, all under the host
    // name.
    for (const MdnsInterface& i : chosen_) {
        for (const QHostAddress& a : i.ipv4) {
            if (a.isLoopback()) {
                continue;
            }
            QByteArray bytes(4, '\0');
            qToBigEndian<quint32>(a.toIPv4Address(), bytes.data());
            records.push_back({host, DnsRecord::A, ttl, bytes});
        }
    }
    send(DnsPacket::response(records));
    lastAnnouncement_ = clock_();
}

void MdnsDiscovery::send(const QByteArray& packet) {
    if (!socket_) {
        return;
    }
    for (const MdnsInterface& i : chosen_) {
        // Sent once per interface, out of its first address; an interface that cannot be selected
        // is skipped.
        if (i.ipv4.isEmpty() || !socket_->setOutgoingInterface(i.ipv4.first())) {
            continue;
        }
        socket_->send(packet);
    }
}

void MdnsDiscovery::receive(const QByteArray& bytes, const QHostAddress& sender) {
    DnsPacket packet;
    try {
        packet = DnsPacket::parse(bytes);
    } catch (const Failure&) {
        return;
    }
    if (packet.isResponse) {
        for (const DnsRecord& txt : packet.records) {
            // Each group is found by its TXT record and also needs an SRV record of the same name
            // in the same packet.
            if (txt.type != DnsRecord::TXT || !txt.name.endsWith("._quorel._tcp.local")) {
                continue;
            }
            QMap<QString, QString> entries;
            try {
                entries = DnsPacket::readText(txt.data);
            } catch (const Failure&) {
                continue;
            }
            const auto idIt = entries.constFind(QStringLiteral("id"));
            if (entries.value(QStringLiteral("v")) != QLatin1String("1") ||
                idIt == entries.constEnd() || *idIt == id_ || idIt->size() > maxIdChars) {
                continue;
            }
            const QString id = *idIt;
            const auto srv =
                std::find_if(packet.records.begin(), packet.records.end(), [&](const DnsRecord& r) {
                    return r.type == DnsRecord::SRV && r.name == txt.name;
                });
            if (srv == packet.records.end() || srv->data.size() < 6) {
                continue;
            }
            const quint16 port = qFromBigEndian<quint16>(srv->data.constData() + 4);
            if (port == 0) {
                continue;
            }
            const auto existing = std::find_if(rooms_.begin(), rooms_.end(),
                                               [&](const auto& e) { return e.first == id; });
            // TTL 0 is a goodbye that removes the group; the address kept is the datagram's
            // sender, not any A record.
            if (txt.ttl == 0) {
                if (existing != rooms_.end()) {
                    rooms_.erase(existing);
                }
            } else {
                const auto name = entries.constFind(QStringLiteral("name"));
                const auto members = entries.constFind(QStringLiteral("members"));
                DiscoveredRoom room(
                    name == entries.constEnd() ? defaultRoomName : *name, ipv4Text(sender), port,
                    DiscoveredRoom::membersFromText(members == entries.constEnd()
                                                        ? std::nullopt
                                                        : std::optional<QString>(*members)),
                    entries.value(QStringLiteral("locked")) == QLatin1String("1"), clock_());
                if (existing != rooms_.end()) {
                    existing->second = room;
                } else if (rooms_.size() < maxRooms) {
                    rooms_.emplace_back(id, room);
                } else {
                    continue;
                }
            }
            changed();
        }
        return;
    }
    // Queries are answered only while advertising; responses never lead to an answer.
    if (!device_) {
        return;
    }
    // Parsed questions are lower case, so the instance is lowered to match.
    const QString instance = instanceName().toLower();
    const bool asked =
        std::any_of(packet.questions.begin(), packet.questions.end(),
                    [&](const QString& q) { return q == serviceName || q == instance; });
    if (!asked) {
        return;
    }
    const Timestamp now = clock_();
    // At most one answer per answerInterval: a query within 250 ms of the last announcement is
    // ignored.
    if (!lastAnnouncement_ || now - *lastAnnouncement_ > answerInterval) {
        try {
            announce(announceTtl);
        } catch (...) {
        }
    }
}

std::vector<DiscoveredRoom> MdnsDiscovery::rooms() const {
    std::vector<DiscoveredRoom> out;
    out.reserve(rooms_.size());
    for (const auto& [id, room] : rooms_) {
        out.push_back(room);
    }
    return out;
}

} // namespace quorel
