/*
 * Loopback fixtures for control-channel tests. RecordingServer starts a ControlServer, keeps every
 * accepted connection alive and logs each message it receives, answering pings unless told not to.
 * RawClient speaks WebSocket by hand: clientFrame builds masked frames to write, handshake sends a
 * fixed upgrade request and splits the HTTP head off, and frames() re-parses the bytes received
 * after it, which hasFrame and closeCodeOf search. DeafServer is the opposite party, completing
 * one upgrade and then never replying.
 */
#pragma once

// A control server on loopback that records what its connections receive, and a raw
// WebSocket client over TCP that can send any frame and sees every byte the server sends.

#include "networking/control_server.h"
#include "qt_test_support.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <vector>

namespace quorel::test {

struct RecordingServer {
    ControlServer server;
    // Holding each shared_ptr keeps the connection alive for the fixture's lifetime, which also
    // keeps the raw pointer captured below valid.
    std::vector<std::shared_ptr<ControlConnection>> connections;
    std::vector<Json> messages;
    // Incremented once per call of the second callback passed to listen.
    int done = 0;
    // Set to false to leave pings unanswered while still recording them.
    bool answerPing = true;

    RecordingServer() {
        qtApp();
        server.start(
            [this](std::shared_ptr<ControlConnection> c) {
                connections.push_back(c);
                ControlConnection* raw = c.get();
                c->listen(
                    [this, raw](const Json& m) {
                        messages.push_back(m);
                        // The message is recorded first in every case; a reply goes out only for
                        // type ping and only while answerPing is true.
                        if (answerPing && m["type"] == "ping") {
                            raw->send("pong");
                        }
                    },
                    [this] { ++done; });
            },
            0);
    }
    quint16 port() const { return server.port(); }
};

struct Frame {
    int opcode = 0;
    QByteArray payload;
    // A close payload starts with a two-byte big-endian code, so bytes 0x03 0xF0 give 1008; a
    // payload shorter than two bytes yields -1.
    int closeCode() const {
        return payload.size() >= 2
                   ? (static_cast<uchar>(payload[0]) << 8) | static_cast<uchar>(payload[1])
                   : -1;
    }
};

// A masked client frame.
inline QByteArray clientFrame(int opcode, const QByteArray& payload, bool fin = true) {
    QByteArray f;
    // First byte: FIN in the top bit and the opcode in the low four bits; passing fin=false lets a
    // test send fragments.
    f.append(static_cast<char>((fin ? 0x80 : 0) | (opcode & 0x0f)));
    const qsizetype n = payload.size();
    // Every length byte has the mask bit 0x80 set. Up to 125 bytes the length fits in seven bits;
    // 200 bytes becomes 126 followed by 0x00 0xC8; 65536 or more becomes 127 followed by an
    // eight-byte big-endian length.
    if (n < 126) {
        f.append(static_cast<char>(0x80 | n));
    } else if (n < 65536) {
        f.append(static_cast<char>(0x80 | 126));
        f.append(static_cast<char>(n >> 8)).append(static_cast<char>(n & 0xff));
    } else {
        f.append(static_cast<char>(0x80 | 127));
        for (int i = 7; i >= 0; --i) {
            f.append(static_cast<char>((static_cast<quint64>(n) >> (8 * i)) & 0xff));
        }
    }
    // A fixed mask: payload byte i is XORed with mask byte i mod 4, so the server must unmask the
    // payload to read it.
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    f.append(mask, 4);
    for (qsizetype i = 0; i < n; ++i) {
        f.append(static_cast<char>(payload[i] ^ mask[i % 4]));
    }
    return f;
}

class RawClient {
public:
    // `from`: the loopback address to connect from (any of 127.0.0.0/8), else 127.0.0.1.
    explicit RawClient(quint16 port, const QHostAddress& from = QHostAddress()) {
        // Binding before connecting only sets the source address; the destination is always
        // 127.0.0.1.
        if (!from.isNull()) {
            socket_.bind(from);
        }
        socket_.connectToHost(QHostAddress::LocalHost, port);
        QObject::connect(&socket_, &QTcpSocket::readyRead,
                         [this] { received_.append(socket_.readAll()); });
        QObject::connect(&socket_, &QTcpSocket::disconnected, [this] { closed_ = true; });
        // Until connected, or refused (a server over its bound cuts a connection at once).
        waitUntil([this] {
            return closed_ || (socket_.state() != QAbstractSocket::HostLookupState &&
                               socket_.state() != QAbstractSocket::ConnectingState);
        });
    }
    void write(const QByteArray& bytes) { socket_.write(bytes); }
    bool handshake(const QByteArray& path = "/quorel") {
        write("GET " + path +
              " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        // Fails if neither the end of the HTTP head nor a disconnect arrives in time; a disconnect
        // without a complete head fails just below.
        if (!waitUntil([this] { return received_.contains("\r\n\r\n") || closed_; })) {
            return false;
        }
        const qsizetype end = received_.indexOf("\r\n\r\n");
        if (end < 0) {
            return false;
        }
        // A non-101 status still stores the head, so tests can inspect a refusal, but handshake
        // returns false.
        const bool ok = received_.startsWith("HTTP/1.1 101");
        head_ = received_.left(end + 4);
        // Whatever follows the head is already frame data and stays in received_ for frames().
        received_.remove(0, end + 4);
        return ok;
    }
    // Server frames parsed so far (unmasked).
    std::vector<Frame> frames() const {
        std::vector<Frame> out;
        qsizetype at = 0;
        // Parsing restarts from the first byte on every call and stops at the first frame whose
        // header or payload has not fully arrived. Server frames carry no mask, so no masking key
        // is read.
        while (received_.size() - at >= 2) {
            const int opcode = static_cast<uchar>(received_[at]) & 0x0f;
            quint64 n = static_cast<uchar>(received_[at + 1]) & 0x7f;
            qsizetype header = 2;
            if (n == 126) {
                if (received_.size() - at < 4) {
                    break;
                }
                n = (static_cast<uchar>(received_[at + 2]) << 8) |
                    static_cast<uchar>(received_[at + 3]);
                header = 4;
            } else if (n == 127) {
                if (received_.size() - at < 10) {
                    break;
                }
                n = 0;
                for (int i = 0; i < 8; ++i) {
                    n = (n << 8) | static_cast<uchar>(received_[at + 2 + i]);
                }
                header = 10;
            }
            // Example: 0x81 0x05 followed by five bytes gives one text frame; if only three
            // payload bytes have arrived, the loop stops here.
            if (static_cast<quint64>(received_.size() - at - header) < n) {
                break;
            }
            out.push_back({opcode, received_.mid(at + header, static_cast<qsizetype>(n))});
            at += header + static_cast<qsizetype>(n);
        }
        return out;
    }
    bool closed() const { return closed_; }
    const QByteArray& received() const { return received_; }
    const QByteArray& head() const { return head_; }
    QTcpSocket& socket() { return socket_; }

private:
    QTcpSocket socket_;
    QByteArray received_;
    QByteArray head_;
    bool closed_ = false;
};

// Searches every frame parsed so far, including frames received before the most recent write.
inline bool hasFrame(const RawClient& c, int opcode) {
    for (const Frame& f : c.frames()) {
        if (f.opcode == opcode) {
            return true;
        }
    }
    return false;
}

// Returns the code of the first close frame, or -1 when none has arrived.
inline int closeCodeOf(const RawClient& c) {
    for (const Frame& f : c.frames()) {
        if (f.opcode == 8) {
            return f.closeCode();
        }
    }
    return -1;
}

// Accepts one WebSocket upgrade, answers 101 and then ignores everything (also a close).
class DeafServer {
public:
    // Listens on a loopback port the system picks; port() reads it back.
    DeafServer() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            // Each new connection replaces socket_, so only the latest one is answered and seen by
            // peerClosed().
            socket_ = server_.nextPendingConnection();
            QObject::connect(socket_, &QTcpSocket::readyRead, [this] {
                buffer_.append(socket_->readAll());
                // Bytes keep accumulating after the answer but are never looked at again, which is
                // how frames, including a close, go unanswered.
                if (!answered_ && buffer_.contains("\r\n\r\n")) {
                    answered_ = true;
                    QByteArray key;
                    for (const QByteArray& line : buffer_.split('\n')) {
                        if (line.toLower().startsWith("sec-websocket-key:")) {
                            // Skips the 18 characters of the header name; trimming removes the
                            // space and the carriage return that splitting on newline leaves.
                            key = line.mid(18).trimmed();
                        }
                    }
                    // The accept value is the Base64 SHA-1 of the client key followed by the fixed
                    // WebSocket GUID, which the client checks before treating the upgrade as done.
                    const QByteArray accept =
                        QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                 QCryptographicHash::Sha1)
                            .toBase64();
                    socket_->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                   "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                                   accept + "\r\n\r\n");
                }
            });
        });
    }
    quint16 port() const { return server_.serverPort(); }
    // False before any connection arrives; true once the peer's disconnect has moved the socket to
    // the unconnected state.
    bool peerClosed() const {
        return socket_ && socket_->state() == QAbstractSocket::UnconnectedState;
    }

private:
    QTcpServer server_;
    QTcpSocket* socket_ = nullptr;
    QByteArray buffer_;
    bool answered_ = false;
};

} // namespace quorel::test
