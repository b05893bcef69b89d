#pragma once

// The few DNS packets multicast discovery needs: one PTR query, responses of PTR, SRV, TXT
// and A records, and a parser that checks every read against the datagram.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace quorel {

struct DnsRecord {
    enum Type : quint16 { A = 1, PTR = 12, TXT = 16, SRV = 33 };

    QString name; // lower case when parsed
    quint16 type = 0;
    quint32 ttl = 0;
    QByteArray data;
};

struct DnsPacket {
    static constexpr qsizetype minLength = 12;
    static constexpr qsizetype maxLength = 9000;
    static constexpr int maxRecords = 256;
    static constexpr int maxNameSteps = 128;

    bool isResponse = false;
    QStringList questions;
    std::vector<DnsRecord> records; // answer, authority and additional sections in order

    // The 36-byte PTR query for "_quorel._tcp.local".
    static QByteArray query();
    static QByteArray response(const std::vector<DnsRecord>& records);
    // Throws Failure (FormatException "DNS label too long").
    static QByteArray nameBytes(const QString& name);
    // Throws Failure (FormatException "DNS TXT too long").
    static QByteArray textBytes(const std::vector<std::pair<QString, QString>>& entries);
    // Throws Failure (FormatException) for every malformed datagram.
    static DnsPacket parse(const QByteArray& bytes);
    // Throws Failure (FormatException "Truncated TXT").
    static QMap<QString, QString> readText(const QByteArray& bytes);
};

} // namespace quorel
