// Multicast DNS: the packet parser, and the same bytes through discovery's receive path. A
// malformed datagram is a FormatException, never anything else; the table of groups stays
// within its cap whatever arrives.
#include "fake_mdns_socket.h"
#include "networking/dns_packet.h"
#include "networking/mdns_discovery.h"
#include "shared/failure.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <qcoro/qcorotask.h>

using namespace quorel;

namespace {

std::unique_ptr<test::FakeNetwork> network;
std::unique_ptr<MdnsDiscovery> discovery;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    new QCoreApplication(*argc, *argv);
    network = std::make_unique<test::FakeNetwork>();
    discovery = std::make_unique<MdnsDiscovery>("self", [] {});
    discovery->setSocketOpener(network->opener());
    discovery->setInterfaceLister(
        [] { return QList<MdnsInterface>{{2, "eth0", {QHostAddress("10.0.0.2")}}}; });
    QCoro::waitFor(discovery->start());
    discovery->advertise(
        DeviceMember("self", "n", "Linux", "", 1, 1, AudioChannel::stereo, false), false, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const DnsPacket packet = DnsPacket::parse(bytes);
        if (packet.records.size() > static_cast<size_t>(DnsPacket::maxRecords)) {
            fail("more records than the parser allows");
        }
        for (const DnsRecord& record : packet.records) {
            if (record.type == DnsRecord::TXT) {
                try {
                    (void)DnsPacket::readText(record.data);
                } catch (const Failure& f) {
                    if (f.kind() != FailureKind::FormatException) {
                        fail("TXT reader failed with a kind other than FormatException");
                    }
                }
            }
        }
    } catch (const Failure& f) {
        if (f.kind() != FailureKind::FormatException) {
            fail("parser failed with a kind other than FormatException");
        }
    }
    // The first byte picks the sender, so groups from several addresses compete for the table.
    network->deliver(bytes, QStringLiteral("10.1.0.%1").arg(size > 0 ? data[0] % 8 + 1 : 1));
    QCoreApplication::processEvents();
    if (discovery->rooms().size() > MdnsDiscovery::maxRooms || !discovery->isOpen()) {
        fail("discovery table over its cap or socket lost");
    }
    return 0;
}
