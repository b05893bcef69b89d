/*
 * Pins down the DNS wire format that DnsPacket writes and reads: the exact bytes of the service
 * query, the record layout and classes of a built response, size limits on names and text entries,
 * the rules for reading text entries, and the message of each refusal. Packets are assembled byte
 * by byte with bytes() and header() and fed to parse(), whose Failure message parseError returns
 * for comparison.
 */
#include "networking/dns_packet.h"
#include "shared/failure.h"

#include <gtest/gtest.h>

using namespace quorel;

namespace {

// Each int is truncated to one byte, so 0xc0 and 200 go in as single raw bytes.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) {
        out.append(static_cast<char>(v));
    }
    return out;
}

// Twelve header bytes: a zero ID, the flags, big-endian question and answer counts, then zero
// authority and additional counts. Tests that parse questions pass flags 0.
QByteArray header(int questions, int answers, int flags = 0x8400) {
    return bytes({0, 0, flags >> 8, flags & 0xff, questions >> 8, questions & 0xff, answers >> 8,
                  answers & 0xff, 0, 0, 0, 0});
}

// Returns "accepted" when parse succeeds and otherwise the Failure message, so one string
// comparison covers both outcomes.
std::string parseError(const QByteArray& packet) {
    try {
        (void)DnsPacket::parse(packet);
        return "accepted";
    } catch (const Failure& f) {
        return f.message();
    }
}

} // namespace

TEST(DnsPacket, QueryIsTheExact36Bytes) {
    // 12 header bytes with one question; labels of 7, 4 and 5 characters, each with a length byte;
    // the terminating zero; then type 12 and class 1: 12 + 8 + 5 + 6 + 1 + 4 = 36.
    const QByteArray expected = bytes({0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 7}) + "_quorel" +
                                bytes({4}) + "_tcp" + bytes({5}) + "local" +
                                bytes({0, 0, 12, 0, 1});
    EXPECT_EQ(DnsPacket::query().size(), 36);
    EXPECT_EQ(DnsPacket::query(), expected);
    const DnsPacket parsed = DnsPacket::parse(DnsPacket::query());
    EXPECT_FALSE(parsed.isResponse);
    EXPECT_EQ(parsed.questions, QStringList{"_quorel._tcp.local"});
}

TEST(DnsPacket, ResponseHeaderClassesAndRoundTrip) {
    std::vector<DnsRecord> records = {
        {"_quorel._tcp.local", DnsRecord::PTR, 15,
         DnsPacket::nameBytes("quorel-a._quorel._tcp.local")},
        {"quorel-a._quorel._tcp.local", DnsRecord::SRV, 15, bytes({0, 0, 0, 0, 0x4d, 0x4a})},
        {"quorel-a._quorel._tcp.local", DnsRecord::TXT, 15, DnsPacket::textBytes({{"v", "1"}})},
        {"quorel-a.local", DnsRecord::A, 15, bytes({10, 0, 0, 1})},
        {"quorel-a.local", DnsRecord::A, 15, bytes({10, 0, 0, 2})},
    };
    const QByteArray packet = DnsPacket::response(records);
    // A built response carries no questions and one answer per record, with the flags that
    // header() uses by default.
    EXPECT_EQ(packet.left(12), header(0, 5));
    const DnsPacket parsed = DnsPacket::parse(packet);
    EXPECT_TRUE(parsed.isResponse);
    ASSERT_EQ(parsed.records.size(), 5u);
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(parsed.records[i].name, records[i].name);
        EXPECT_EQ(parsed.records[i].type, records[i].type);
        EXPECT_EQ(parsed.records[i].ttl, 15u);
        EXPECT_EQ(parsed.records[i].data, records[i].data);
    }
    // Class: 0x0001 for PTR, cache-flush 0x8001 for the others.
    const qsizetype ptrClass = 12 + DnsPacket::nameBytes(records[0].name).size() + 2;
    EXPECT_EQ(packet.mid(ptrClass, 2), bytes({0, 1}));
    const qsizetype srvClass =
        ptrClass + 8 + records[0].data.size() + DnsPacket::nameBytes(records[1].name).size() + 2;
    EXPECT_EQ(packet.mid(srvClass, 2), bytes({0x80, 1}));
}

TEST(DnsPacket, NamesAndTextLimits) {
    // Empty labels from doubled and trailing dots are dropped rather than encoded as zero-length
    // labels.
    EXPECT_EQ(DnsPacket::nameBytes("a..b."), bytes({1, 'a', 1, 'b', 0}));
    EXPECT_NO_THROW(DnsPacket::nameBytes(QString(63, 'x')));
    EXPECT_THROW(DnsPacket::nameBytes(QString(64, 'x')), Failure);
    // 22 three-byte characters are 66 bytes.
    EXPECT_THROW(DnsPacket::nameBytes(QString(22, QChar(0x4e2d))), Failure);
    // A text entry has a single length byte, so key, '=' and value must total at most 255: 4 + 1 +
    // 250 passes, 251 does not.
    EXPECT_NO_THROW(DnsPacket::textBytes({{"name", QString(250, 'x')}}));
    EXPECT_THROW(DnsPacket::textBytes({{"name", QString(251, 'x')}}), Failure);
    // Entries are written in the order given, not sorted by key.
    EXPECT_EQ(DnsPacket::textBytes({{"v", "1"}, {"id", "x"}}),
              bytes({3, 'v', '=', '1', 4, 'i', 'd', '=', 'x'}));
}

TEST(DnsPacket, TextRules) {
    const auto entry = [](const QByteArray& e) { return bytes({static_cast<int>(e.size())}) + e; };
    // One input covers each reading rule: an empty key or a missing '=' drops the entry, only the
    // first '=' splits, a repeated key keeps its last value, an empty value is kept, and invalid
    // UTF-8 becomes U+FFFD.
    const QMap<QString, QString> text =
        DnsPacket::readText(entry("=nokey") + entry("novalue") + entry("name=a=b") + entry("id=1") +
                            entry("id=2") + entry("empty=") + entry("bad=\xff"));
    EXPECT_FALSE(text.contains(""));
    EXPECT_FALSE(text.contains("novalue"));
    EXPECT_EQ(text.value("name"), "a=b");
    EXPECT_EQ(text.value("id"), "2");
    EXPECT_TRUE(text.contains("empty"));
    EXPECT_EQ(text.value("bad"), QString(QChar(0xfffd)));
    // A length byte of 5 with only two bytes after it is a truncated entry and throws; empty input
    // simply yields no entries.
    EXPECT_THROW(DnsPacket::readText(bytes({5, 'a', '='})), Failure);
    EXPECT_TRUE(DnsPacket::readText({}).isEmpty());
}

TEST(DnsPacket, ParserRefusals) {
    const QByteArray question = header(1, 0, 0);
    struct Case {
        const char* what;
        QByteArray packet;
        const char* error;
    };
    // Each case must fail with exactly this message. 0xc0 12 points to offset 12, where the name
    // itself starts; in the loop, offset 12 points to 14 and 14 points back to 12. A name that
    // runs off the end also reports a pointer error, as does a header claiming 3 answers with
    // nothing after it. "too many" claims 257 records in all.
    const Case cases[] = {
        {"short", QByteArray(11, '\0'), "Invalid DNS length"},
        {"long", QByteArray(9001, '\0'), "Invalid DNS length"},
        {"too many", header(200, 57), "Too many records"},
        {"pointer to itself", question + bytes({0xc0, 12, 0, 12, 0, 1}), "Invalid DNS pointer"},
        {"pointer loop", question + bytes({0xc0, 14, 0xc0, 12}), "Invalid DNS pointer"},
        {"pointer past the end", question + bytes({0xc0, 0xff}), "Invalid DNS pointer"},
        {"pointer as last byte", question + bytes({0xc0}), "Truncated DNS pointer"},
        {"label bits 01", question + bytes({0x40, 0}), "Invalid DNS label"},
        {"label past the end", question + bytes({5, 'a', 'b'}), "Invalid DNS label"},
        {"name without end", question + bytes({1, 'a'}), "Invalid DNS pointer"},
        {"question cut", question + bytes({0, 0, 12, 0}), "Truncated question"},
        {"record cut", header(0, 1) + bytes({0, 0, 1, 0, 1}), "Truncated record"},
        {"rdata cut", header(0, 1) + bytes({0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4, 1, 2}),
         "Truncated rdata"},
        {"missing records", header(0, 3), "Invalid DNS pointer"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseError(c.packet), c.error) << c.what;
    }
}

TEST(DnsPacket, NameStepLimit) {
    // 128 one-letter labels are 128 steps plus the end: too long; 127 are fine.
    for (const auto& [labels, ok] : {std::pair{127, true}, std::pair{128, false}}) {
        QByteArray name;
        for (int i = 0; i < labels; ++i) {
            name += bytes({1, 'a'});
        }
        // Each label takes 2 bytes, so 127 labels make a 255-byte name with its terminator and 128
        // labels make 257; the question's type and class follow.
        const QByteArray packet = header(1, 0, 0) + name + bytes({0, 0, 12, 0, 1});
        EXPECT_EQ(parseError(packet), ok ? "accepted" : "DNS name too long") << labels;
    }
}

TEST(DnsPacket, CompressedAndCapitalNamesAreReadLowerCase) {
    // The second name points into the first.
    const QByteArray packet = header(2, 0, 0) + bytes({7}) + "_QUOREL" + bytes({4}) + "_tcp" +
                              bytes({5}) + "LOCAL" + bytes({0, 0, 12, 0, 1}) +
                              bytes({1, 'x', 0xc0, 12}) + bytes({0, 12, 0, 1});
    // The second question is label x followed by pointer 0xc0 12 back to offset 12, so it reads as
    // x plus the whole first name; upper-case input comes out lower-case.
    const DnsPacket parsed = DnsPacket::parse(packet);
    EXPECT_EQ(parsed.questions, (QStringList{"_quorel._tcp.local", "x._quorel._tcp.local"}));
}
