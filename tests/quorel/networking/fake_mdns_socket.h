/*
 * An in-memory MdnsSocket and the FakeNetwork it reports to. opener() gives the code under test a
 * factory. Each Socket the factory makes becomes current and records joins, leaves, multicast
 * setup and every send, tagged with the interface set last. It hands back datagrams that the test
 * injects through deliver().
 */
#pragma once

// An in-memory stand-in for the 5353 socket: records what is sent on which interface and
// delivers datagrams that the test injects.

#include "networking/dns_packet.h"
#include "networking/mdns_socket.h"

#include <QCoreApplication>
#include <deque>
#include <vector>

namespace quorel::test {

struct FakeNetwork {
    struct Sent {
        QHostAddress via;
        QByteArray packet;
    };
    std::vector<Sent> sent;
    std::vector<QString> joins;
    std::vector<QString> leaves;
    bool multicastOptionsSet = false;
    // When set, the opener returns nullptr instead of a socket and opened is not incremented.
    bool refuseOpen = false;
    int opened = 0;
    // The most recently created socket that still exists; deliver() reaches only this socket, and
    // a packet is dropped while it is null.
    class Socket* current = nullptr;

    FakeNetwork() = default;
    FakeNetwork(const FakeNetwork&) = delete;
    FakeNetwork& operator=(const FakeNetwork&) = delete;
    // Sockets the discovery let go of are deleted later; they must go before we do.
    ~FakeNetwork() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Parses every sent packet, so a malformed one throws Failure here rather than being skipped.
    std::vector<DnsPacket> sentResponses() const {
        std::vector<DnsPacket> out;
        for (const Sent& s : sent) {
            DnsPacket p = DnsPacket::parse(s.packet);
            if (p.isResponse) {
                out.push_back(p);
            }
        }
        return out;
    }
    size_t sentQueries() const {
        size_t n = 0;
        for (const Sent& s : sent) {
            n += DnsPacket::parse(s.packet).isResponse ? 0 : 1;
        }
        return n;
    }
    void deliver(const QByteArray& packet, const QString& from = "10.1.0.7");
    MdnsSocketOpener opener();
};

class Socket final : public MdnsSocket {
public:
    // A newer socket takes over as current; the destructor clears current only if it still points
    // here, so an older socket dying leaves the newer one in place.
    explicit Socket(FakeNetwork& net) : net_(net) { net_.current = this; }
    ~Socket() override {
        if (net_.current == this) {
            net_.current = nullptr;
        }
    }
    void setMulticastOptions() override { net_.multicastOptionsSet = true; }
    bool joinGroup(const MdnsInterface& i) override {
        net_.joins.push_back(i.name);
        return true;
    }
    bool leaveGroup(const MdnsInterface& i) override {
        net_.leaves.push_back(i.name);
        return true;
    }
    bool setOutgoingInterface(const QHostAddress& a) override {
        via_ = a;
        return true;
    }
    // Recorded with the address from the last setOutgoingInterface call, or a null address if none
    // was set; close() does not stop recording.
    bool send(const QByteArray& packet) override {
        net_.sent.push_back({via_, packet});
        return true;
    }
    // Datagrams come out in the order they were pushed; nullopt once the queue is empty.
    std::optional<Datagram> nextDatagram() override {
        if (inbox_.empty()) {
            return std::nullopt;
        }
        Datagram d = inbox_.front();
        inbox_.pop_front();
        return d;
    }
    void close() override { closed_ = true; }
    void push(const QByteArray& data, const QHostAddress& from) {
        inbox_.push_back({data, from});
        // readyRead is emitted after the datagram is queued, so a slot that reads nextDatagram
        // finds it.
        emit readyRead();
    }
    void end() { emit ended(); }

private:
    FakeNetwork& net_;
    QHostAddress via_;
    std::deque<Datagram> inbox_;
    bool closed_ = false;
};

inline void FakeNetwork::deliver(const QByteArray& packet, const QString& from) {
    if (current) {
        current->push(packet, QHostAddress(from));
    }
}

inline MdnsSocketOpener FakeNetwork::opener() {
    return [this]() -> std::unique_ptr<MdnsSocket> {
        if (refuseOpen) {
            return nullptr;
        }
        ++opened;
        return std::make_unique<Socket>(*this);
    };
}

} // namespace quorel::test
