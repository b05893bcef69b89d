/*
 * Builds and reads the DNS wire format used by multicast discovery. Outgoing packets are assembled
 * byte by byte with put16 and put32 in network order. Incoming datagrams go through parse, which
 * walks the header, questions and records with a Reader whose every access is bounds-checked, so
 * malformed input ends in a thrown Failure. Names are written without compression by nameBytes but
 * read with compression pointers followed, and TXT data is built by textBytes and split back into
 * key-value pairs by readText.
 */
#include "networking/dns_packet.h"

#include "shared/failure.h"

#include <QSet>

namespace quorel {

namespace {

constexpr const char* serviceName = "_quorel._tcp.local";

[[noreturn]] void formatError(const char* text) {
    throw Failure(FailureKind::FormatException, text);
}

// Writes the low 16 bits of v, high byte first; higher bits are dropped, so put32 can pass its
// upper half unmasked.
void put16(QByteArray& out, quint32 v) {
    out.append(static_cast<char>((v >> 8) & 0xff));
    out.append(static_cast<char>(v & 0xff));
}

void put32(QByteArray& out, quint32 v) {
    put16(out, v >> 16);
    put16(out, v & 0xffff);
}

// Every read goes through here: nothing outside the datagram is ever touched.
class Reader {
public:
    // Keeps only a reference, so the byte array must outlive the Reader, as it does in parse and
    // readText.
    explicit Reader(const QByteArray& bytes) : bytes_(bytes) {}

    qsizetype size() const { return bytes_.size(); }
    // Written as at <= size() - n so a large n cannot overflow at + n; a zero-length read at the
    // very end passes.
    bool has(qsizetype at, qsizetype n) const { return at >= 0 && n >= 0 && at <= size() - n; }
    quint8 u8(qsizetype at) const {
        if (!has(at, 1)) {
            throw Failure(FailureKind::RangeError, "read past the datagram");
        }
        return static_cast<quint8>(bytes_[at]);
    }
    // Big-endian: bytes 0x12 0x34 give 0x1234, and each byte is checked by u8, so a read
    // straddling the end throws.
    quint16 u16(qsizetype at) const { return static_cast<quint16>((u8(at) << 8) | u8(at + 1)); }
    quint32 u32(qsizetype at) const { return (static_cast<quint32>(u16(at)) << 16) | u16(at + 2); }
    QByteArray slice(qsizetype at, qsizetype n) const {
        if (!has(at, n)) {
            throw Failure(FailureKind::RangeError, "read past the datagram");
        }
        return bytes_.mid(at, n);
    }

    // Reads a name at `offset` and moves `offset` past it.
    QString name(qsizetype& offset) const {
        // after holds where the name ends at its starting position: one past the zero byte, or two
        // past the first pointer whatever jumps follow. visited rejects pointer loops and
        // maxNameSteps caps labels plus jumps together.
        QStringList labels;
        QSet<qsizetype> visited;
        qsizetype at = offset;
        qsizetype after = -1;
        for (int step = 0;; ++step) {
            if (step >= DnsPacket::maxNameSteps) {
                formatError("DNS name too long");
            }
            if (!has(at, 1) || visited.contains(at)) {
                formatError("Invalid DNS pointer");
            }
            visited.insert(at);
            const quint8 length = u8(at);
            if (length == 0) {
                if (after < 0) {
                    after = at + 1;
                }
                break;
            }
            // Top two bits set marks a pointer with a 14-bit target offset, e.g. 0xc0 0x0c jumps
            // to offset 12.
            if ((length & 0xc0) == 0xc0) {
                if (!has(at + 1, 1)) {
                    formatError("Truncated DNS pointer");
                }
                const qsizetype target = ((length & 0x3f) << 8) | u8(at + 1);
                if (after < 0) {
                    after = at + 2;
                }
                at = target;
                continue;
            }
            // Lengths 64 to 191 are neither a label nor a pointer and are refused here.
            if (length > 63 || !has(at + 1, length)) {
                formatError("Invalid DNS label");
            }
            labels << QString::fromUtf8(bytes_.constData() + at + 1, length);
            at += 1 + length;
        }
        offset = after;
        return labels.join(QLatin1Char('.')).toLower();
    }

private:
    const QByteArray& bytes_;
};

} // namespace

// Empty labels are skipped, so "local." and "local" encode alike and an empty name is the single
// zero byte. The 63 limit counts UTF-8 bytes, not characters.
QByteArray DnsPacket::nameBytes(const QString& name) {
    QByteArray out;
    for (const QString& label : name.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        const QByteArray utf8 = label.toUtf8();
        if (utf8.size() > 63) {
            formatError("DNS label too long");
        }
        out.append(static_cast<char>(utf8.size()));
        out.append(utf8);
    }
    out.append('\0');
    return out;
}

// Example size: 12 header bytes, 20 name bytes (1+7, 1+4, 1+5 and the end byte) and 4 for type and
// class make 36.
QByteArray DnsPacket::query() {
    QByteArray out;
    put16(out, 0);
    put16(out, 0);
    put16(out, 1);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    out.append(nameBytes(QString::fromLatin1(serviceName)));
    put16(out, DnsRecord::PTR);
    put16(out, 1);
    return out;
}

QByteArray DnsPacket::response(const std::vector<DnsRecord>& records) {
    QByteArray out;
    put16(out, 0);
    // Top bit of the flags is set, which parse reads back from byte 2 as isResponse; every record
    // is counted as an answer.
    put16(out, 0x8400);
    put16(out, 0);
    put16(out, static_cast<quint32>(records.size()));
    put16(out, 0);
    put16(out, 0);
    for (const DnsRecord& r : records) {
        out.append(nameBytes(r.name));
        put16(out, r.type);
        put16(out, r.type == DnsRecord::PTR ? 0x0001 : 0x8001);
        put32(out, r.ttl);
        put16(out, static_cast<quint32>(r.data.size()));
        out.append(r.data);
    }
    return out;
}

// The 255 limit is that of the one-byte length prefix; an empty list yields empty data.
QByteArray DnsPacket::textBytes(const std::vector<std::pair<QString, QString>>& entries) {
    QByteArray out;
    for (const auto& [key, value] : entries) {
        const QByteArray entry = (key + QLatin1Char('=') + value).toUtf8();
        if (entry.size() > 255) {
            formatError("DNS TXT too long");
        }
        out.append(static_cast<char>(entry.size()));
        out.append(entry);
    }
    return out;
}

DnsPacket DnsPacket::parse(const QByteArray& bytes) {
    if (bytes.size() < minLength || bytes.size() > maxLength) {
        formatError("Invalid DNS length");
    }
    const Reader r(bytes);
    // The 12-byte minimum length guarantees these header reads; all three record sections are read
    // into one list.
    const int questions = r.u16(4);
    const int records = r.u16(6) + r.u16(8) + r.u16(10);
    if (questions + records > maxRecords) {
        formatError("Too many records");
    }
    DnsPacket packet;
    packet.isResponse = (r.u8(2) & 0x80) != 0;
    qsizetype at = 12;
    for (int i = 0; i < questions; ++i) {
        packet.questions << r.name(at);
        if (!r.has(at, 4)) {
            formatError("Truncated question");
        }
        at += 4;
    }
    packet.records.reserve(static_cast<size_t>(records));
    for (int i = 0; i < records; ++i) {
        DnsRecord record;
        record.name = r.name(at);
        // Type, class, TTL and data length take 10 bytes; the class is never read.
        if (!r.has(at, 10)) {
            formatError("Truncated record");
        }
        record.type = r.u16(at);
        record.ttl = r.u32(at + 4);
        const qsizetype length = r.u16(at + 8);
        at += 10;
        if (!r.has(at, length)) {
            formatError("Truncated rdata");
        }
        record.data = r.slice(at, length);
        at += length;
        packet.records.push_back(std::move(record));
    }
    return packet;
}

QMap<QString, QString> DnsPacket::readText(const QByteArray& bytes) {
    QMap<QString, QString> entries;
    const Reader r(bytes);
    qsizetype at = 0;
    // A zero-length string, or one with no key before '=', adds nothing; a repeated key keeps its
    // last value.
    while (at < r.size()) {
        const quint8 length = r.u8(at);
        if (!r.has(at + 1, length)) {
            formatError("Truncated TXT");
        }
        const QString entry = QString::fromUtf8(bytes.constData() + at + 1, length);
        at += 1 + length;
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        if (equals > 0) {
            entries.insert(entry.left(equals), entry.mid(equals + 1));
        }
    }
    return entries;
}

} // namespace quorel
