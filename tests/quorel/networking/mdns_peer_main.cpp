// A discovery instance as its own process, for tests across network namespaces.
// Usage: quorel_mdns_peer <device id>. Commands on standard input, one per line:
//   advertise <name> <port> <members> <locked 0|1>
//   withdraw
//   quit
// Prints "rooms <JSON array>" whenever the table changes, and "ready" once started.

#include "networking/mdns_discovery.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

using namespace quorel;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <device id>\n", argv[0]);
        return 2;
    }
    const QString id = QString::fromUtf8(argv[1]);
    // discovery starts as null so printRooms can capture it by reference and see the pointer
    // assigned when the object is built with that callback.
    MdnsDiscovery* discovery = nullptr;
    const auto printRooms = [&] {
        Json rooms = Json::array();
        for (const DiscoveredRoom& r : discovery->rooms()) {
            rooms.push_back({{"name", r.name().toStdString()},
                             {"address", r.address().toStdString()},
                             {"port", r.port()},
                             {"members", r.members()},
                             {"locked", r.locked()}});
        }
        std::cout << "rooms " << rooms.dump() << std::endl;
    };
    // Parented to app, so it is deleted with it.
    discovery = new MdnsDiscovery(id, printRooms, &app);
    auto started = discovery->start();
    Q_UNUSED(started);
    // "ready" is printed only if the socket opened; the namespace test waits for it.
    std::cout << (discovery->isOpen() ? "ready" : "no-socket") << std::endl;

    // stdin is watched by the event loop so commands arrive while discovery keeps running; pending
    // holds bytes until a newline arrives.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[512];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        // End of input or a read error stops the program.
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, static_cast<size_t>(n));
        size_t end = 0;
        // Each complete line is handled and removed from pending; a partial last line waits for
        // more input. Empty lines are skipped.
        while ((end = pending.find('\n')) != std::string::npos) {
            const QStringList words =
                QString::fromStdString(pending.substr(0, end)).split(' ', Qt::SkipEmptyParts);
            pending.erase(0, end + 1);
            if (words.isEmpty()) {
                continue;
            }
            try {
                // Exactly five words are needed, so a name cannot contain a space. Port and
                // members go through toInt, which gives 0 for anything not a number.
                if (words[0] == "advertise" && words.size() == 5) {
                    discovery->advertise(DeviceMember(id, words[1], "Windows", "", words[2].toInt(),
                                                      1, AudioChannel::stereo, false),
                                         words[4] == "1", words[3].toInt());
                    std::cout << "advertised" << std::endl;
                } else if (words[0] == "withdraw") {
                    // No device means a withdrawal.
                    discovery->advertise(std::nullopt, false, 1);
                    std::cout << "withdrawn" << std::endl;
                } else if (words[0] == "quit") {
                    // close() is started and its task dropped before the event loop quits.
                    auto closing = discovery->close();
                    Q_UNUSED(closing);
                    app.quit();
                }
            } catch (const std::exception& e) {
                std::cout << "error " << e.what() << std::endl;
            }
        }
    });
    return app.exec();
}
