#pragma once

// Multicast DNS browser and advertiser for "_quorel._tcp.local": keeps the table of groups
// heard on the network and, while this device is master, announces its group.

#include "networking/mdns_socket.h"
#include "shared/group_models.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>
#include <vector>

namespace quorel {

class MdnsDiscovery : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<Timestamp()>;

    static constexpr std::chrono::milliseconds refreshInterval{5000};
    static constexpr std::chrono::microseconds roomLifetime{16'000'000};
    static constexpr std::chrono::microseconds answerInterval{250'000};
    static constexpr quint32 announceTtl = 15;
    // Groups kept at most; more ids are not taken in until some expire.
    static constexpr size_t maxRooms = 64;

    MdnsDiscovery(QString id, std::function<void()> onChanged, QObject* parent = nullptr);
    ~MdnsDiscovery() override;

    // Seams for tests; the defaults use the machine's interfaces, port 5353 and the wall clock.
    void setInterfaceLister(MdnsInterfaceLister lister) { lister_ = std::move(lister); }
    void setSocketOpener(MdnsSocketOpener opener) { opener_ = std::move(opener); }
    void setClock(Clock clock) { clock_ = std::move(clock); }

    // Never fails: without a socket the instance simply stays closed.
    QCoro::Task<> start();
    // Throws Failure (FormatException) when the announcement cannot be built.
    void advertise(std::optional<DeviceMember> device, bool locked, int memberCount);
    QCoro::Task<> refresh();
    QCoro::Task<> restart();
    QCoro::Task<> close();

    std::vector<DiscoveredRoom> rooms() const;
    // The same groups with the key each is kept under (its advertised instance), so that a
    // screen can follow one group across refreshes.
    std::vector<std::pair<QString, DiscoveredRoom>> keyedRooms() const { return rooms_; }
    bool isOpen() const { return socket_ != nullptr; }
    // What the 5-second timer runs: drop groups not heard for 16 s, then refresh.
    void tick();

    QString instanceName() const;
    QString hostName() const;

private:
    void startNow();
    void refreshNow();
    void closeSocket(bool clearTable);
    void updateInterfaces(const QList<MdnsInterface>& interfaces);
    void drain();
    void receive(const QByteArray& bytes, const QHostAddress& sender);
    void queryAndAnnounce();
    void announce(quint32 ttl);
    void send(const QByteArray& packet);
    void changed();

    QString id_;
    std::function<void()> onChanged_;
    MdnsInterfaceLister lister_;
    MdnsSocketOpener opener_;
    Clock clock_;

    std::vector<std::pair<QString, DiscoveredRoom>> rooms_; // insertion order
    std::unique_ptr<MdnsSocket> socket_;
    std::unique_ptr<QTimer> timer_;
    QList<MdnsInterface> chosen_;
    std::map<QString, MdnsInterface> joined_;
    quint64 generation_ = 0;

    std::optional<DeviceMember> device_;
    int memberCount_ = 1;
    bool locked_ = false;
    std::optional<Timestamp> lastAnnouncement_;
};

} // namespace quorel
