/*
 * Accepts control connections over TCP, screens each raw request head before handing the socket to
 * Qt's WebSocket server, and opens outgoing control connections. Incoming sockets pass through
 * three tracked stages: reading_ while the head arrives, handshaking_ during the upgrade, and
 * upgraded_ until the connection has a member id or ends. These lists bound how many unjoined
 * peers are held, in total and per address. start() must run before anything is accepted; close()
 * tears the listener down and aborts sockets still in the first two stages.
 */
#include "networking/control_server.h"

#include "networking/http_request_head.h"
#include "shared/failure.h"

#include <QHostInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <qcoro/qcorosignal.h>

namespace quorel {

namespace {

// While the head is read nothing more than this is pulled off the wire.
constexpr qint64 headReadBuffer = 4 * HttpRequestHead::maxSize;

// Gives the IPv4 text of an address, an IPv4-mapped IPv6 one included, or an empty string when
// there is none, so peer addresses compare equal to remoteAddress().
QString ipv4Text(const QHostAddress& address) {
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : QString();
}

// One outcome of an asynchronous step, as a signal a coroutine can wait for.
class Outcome : public QObject {
    Q_OBJECT
signals:
    void done(int result);
};

} // namespace

ControlServer::ControlServer(QObject* parent) : QObject(parent) {}

ControlServer::~ControlServer() {
    close();
}

void ControlServer::start(ConnectionHandler onConnection, quint16 port) {
    // A second start() while listening is ignored, keeping the first handler and port.
    if (tcp_) {
        return;
    }
    auto* tcp = new QTcpServer(this);
    // On failure nothing is kept, so start() can be called again; port 0 lets the system choose,
    // readable through port().
    if (!tcp->listen(QHostAddress::AnyIPv4, port)) {
        const QString why = tcp->errorString();
        delete tcp;
        throw Failure(FailureKind::SocketException, why.toStdString());
    }
    tcp_ = tcp;
    onConnection_ = std::move(onConnection);
    webSockets_ =
        new QWebSocketServer(QStringLiteral("quorel"), QWebSocketServer::NonSecureMode, this);
    webSockets_->setHandshakeTimeout(openLimit);
    QObject::connect(tcp_, &QTcpServer::newConnection, this, &ControlServer::onTcpConnection);
    QObject::connect(webSockets_, &QWebSocketServer::newConnection, this,
                     &ControlServer::onUpgraded);
}

quint16 ControlServer::port() const {
    return tcp_ ? tcp_->serverPort() : 0;
}

void ControlServer::close() {
    if (!tcp_) {
        return;
    }
    tcp_->close();
    delete tcp_;
    tcp_ = nullptr;
    // Connections already upgraded are left alone: upgraded_ holds only weak references, and their
    // owners received them through the handler.
    for (const auto& list : {reading_, handshaking_}) {
        for (const QPointer<QTcpSocket>& socket : list) {
            if (socket) {
                socket->abort();
                socket->deleteLater();
            }
        }
    }
    reading_.clear();
    handshaking_.clear();
    delete webSockets_;
    webSockets_ = nullptr;
    onConnection_ = {};
}

// Prunes as it counts: deleted or disconnected sockets, and connections that ended or got a member
// id, leave the lists, so the result counts only peers still waiting to join.
int ControlServer::unjoinedCount() {
    const auto live = [](const QPointer<QTcpSocket>& s) {
        return !s.isNull() && s->state() != QAbstractSocket::UnconnectedState;
    };
    reading_.removeIf([&](const QPointer<QTcpSocket>& s) { return !live(s); });
    handshaking_.removeIf([&](const QPointer<QTcpSocket>& s) { return !live(s); });
    std::erase_if(upgraded_, [](const std::weak_ptr<ControlConnection>& w) {
        const auto c = w.lock();
        return !c || c->ended() || c->memberId().has_value();
    });
    return static_cast<int>(reading_.size() + handshaking_.size() + upgraded_.size());
}

int ControlServer::unjoinedCountFrom(const QString& address) {
    // Run for its pruning, so every QPointer left is non-null before peerAddress() is read below.
    unjoinedCount(); // drops the ended ones
    const auto from = [&](const QPointer<QTcpSocket>& s) {
        return ipv4Text(s->peerAddress()) == address;
    };
    const auto count = std::count_if(reading_.begin(), reading_.end(), from) +
                       std::count_if(handshaking_.begin(), handshaking_.end(), from) +
                       std::count_if(upgraded_.begin(), upgraded_.end(),
                                     [&](const std::weak_ptr<ControlConnection>& w) {
                                         const auto c = w.lock();
                                         return c && c->remoteAddress() == address;
                                     });
    return static_cast<int>(count);
}

void ControlServer::onTcpConnection() {
    while (tcp_ && tcp_->hasPendingConnections()) {
        QTcpSocket* socket = tcp_->nextPendingConnection();
        if (!socket) {
            break;
        }
        // Both caps are checked before the socket is tracked; e.g. with a per-address cap of N and
        // N peers from one address still unjoined, the next from that address is aborted while
        // other addresses still get in.
        if (unjoinedCount() >= maxUnjoined ||
            unjoinedCountFrom(ipv4Text(socket->peerAddress())) >= maxUnjoinedPerAddress) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setParent(this);
        // Caps what Qt buffers while the head is awaited, so a peer cannot pile up data before it
        // is screened.
        socket->setReadBufferSize(headReadBuffer);
        reading_.append(socket);
        // A child of the socket, so it dies with it; examineHead() finds it by this object name to
        // cancel it once the head is accepted.
        auto* limit = new QTimer(socket);
        limit->setObjectName(QStringLiteral("headLimit"));
        limit->setSingleShot(true);
        QObject::connect(limit, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        limit->start(headLimit);
        // A peer hanging up in this stage deletes its socket; its QPointer in reading_ turns null
        // and is pruned.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, this,
                         [this, socket] { examineHead(socket); });
        // Bytes buffered before readyRead was linked would otherwise wait for the next arrival.
        if (socket->bytesAvailable() > 0) {
            examineHead(socket);
        }
    }
}

void ControlServer::examineHead(QTcpSocket* socket) {
    // Peek only: the WebSocket layer reads the same bytes again for its handshake.
    const QByteArray buffered = socket->peek(HttpRequestHead::maxSize + 1);
    // No end of head within the first maxSize bytes: wait for more, unless more than maxSize are
    // already here, which means the head is too long and the socket is dropped.
    if (HttpRequestHead::endOfHead(buffered.left(HttpRequestHead::maxSize)) < 0) {
        if (buffered.size() > HttpRequestHead::maxSize) {
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    // Whatever follows, the socket leaves the reading stage, and unlinking readyRead stops further
    // examination.
    reading_.removeAll(socket);
    QObject::disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    const auto head = HttpRequestHead::parse(buffered);
    // Anything but a WebSocket upgrade on the expected path, or a server already closed, gets a
    // 404.
    if (!head || !head->upgradeToWebSocket || head->path != path || !webSockets_) {
        answerNotFound(socket);
        return;
    }
    // Past the head, the handshake timeout replaces the head timer, and the self-delete on
    // disconnect is removed before the WebSocket server takes the socket.
    delete socket->findChild<QTimer*>(QStringLiteral("headLimit"));
    QObject::disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Zero means unlimited, lifting the head-stage cap for the handshake and later frames.
    socket->setReadBufferSize(0);
    handshaking_.append(socket);
    webSockets_->handleConnection(socket);
}

void ControlServer::answerNotFound(QTcpSocket* socket) {
    socket->write("HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
    // The head limit timer still cuts off a peer that never lets the answer drain.
    socket->disconnectFromHost();
}

void ControlServer::onUpgraded() {
    while (webSockets_ && webSockets_->hasPendingConnections()) {
        QWebSocket* ws = webSockets_->nextPendingConnection();
        if (!ws) {
            break;
        }
        // Finds the handshaking socket by peer address and port, dropping null entries at the same
        // time.
        handshaking_.removeIf([ws](const QPointer<QTcpSocket>& s) {
            return s.isNull() ||
                   (s->peerAddress() == ws->peerAddress() && s->peerPort() == ws->peerPort());
        });
        try {
            // Kept as a weak reference, so the connection counts as unjoined until it has a member
            // id or ends without being kept alive here.
            auto connection = ControlConnection::make(ws, ipv4Text(ws->peerAddress()));
            upgraded_.push_back(connection);
            if (onConnection_) {
                onConnection_(std::move(connection));
            }
        } catch (...) {
            // The request is simply dropped.
        }
    }
}

QCoro::Task<std::shared_ptr<ControlConnection>>
ControlServer::connect(QString host, quint16 port, std::shared_ptr<ConnectAbort> abort) {
    const auto abortedFailure = [] {
        return Failure(FailureKind::SocketException, "Connection attempt aborted");
    };
    if (abort && abort->isAborted()) {
        throw abortedFailure();
    }
    QHostAddress address;
    // An IPv6 literal is not used directly; it goes through lookup, and only IPv4 results are
    // kept.
    if (!address.setAddress(host) || address.protocol() != QAbstractSocket::IPv4Protocol) {
        Outcome lookedUp;
        QHostInfo info;
        QHostInfo::lookupHost(host, &lookedUp, [&](const QHostInfo& result) {
            info = result;
            emit lookedUp.done(0);
        });
        // Linked with lookedUp as context, so the link ends when lookedUp, a coroutine local, is
        // destroyed.
        if (abort) {
            QObject::connect(abort.get(), &ConnectAbort::aborted, &lookedUp,
                             [&] { emit lookedUp.done(1); });
        }
        co_await qCoro(&lookedUp, &Outcome::done);
        // The abort may have ended the wait instead of the lookup, so it is checked again whatever
        // the result code.
        if (abort && abort->isAborted()) {
            throw abortedFailure();
        }
        address.clear();
        // The first IPv4 address in lookup order is taken; others are skipped.
        for (const QHostAddress& a : info.addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                address = a;
                break;
            }
        }
        if (address.isNull()) {
            throw Failure(FailureKind::SocketException, "No IPv4 address for host");
        }
    }

    auto* ws = new QWebSocket();
    ControlConnection::limitIncoming(ws);
    Outcome opened;
    enum { connected, failed, timedOut, aborted };
    // Whichever of connected, error, abort or timeout fires first decides the result; the socket's
    // links to opened are cut right after the wait.
    QObject::connect(ws, &QWebSocket::connected, &opened, [&] { emit opened.done(connected); });
    QObject::connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &opened,
                     [&] { emit opened.done(failed); });
    if (abort) {
        QObject::connect(abort.get(), &ConnectAbort::aborted, &opened,
                         [&] { emit opened.done(aborted); });
    }
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &opened, [&] { emit opened.done(timedOut); });
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(address.toString());
    url.setPort(port);
    url.setPath(QString::fromLatin1(path));
    // Started before open(), so a handshake that never completes still ends the wait after
    // openLimit.
    limit.start(openLimit);
    ws->open(url);
    const int result = co_await qCoro(&opened, &Outcome::done);
    limit.stop();
    QObject::disconnect(ws, nullptr, &opened, nullptr);
    if (result != connected) {
        // Read before abort(), which may change the error text.
        const QString why = ws->errorString();
        ws->abort();
        ws->deleteLater();
        if (result == aborted) {
            throw abortedFailure();
        }
        if (result == timedOut) {
            throw Failure(FailureKind::TimeoutException, "Control connection not open within 5 s");
        }
        throw Failure(FailureKind::SocketException, why.toStdString());
    }
    // The remote address is the resolved IPv4 text, the same form the accepting side records
    // through ipv4Text().
    co_return ControlConnection::make(ws, address.toString());
}

} // namespace quorel

#include "control_server.moc"
