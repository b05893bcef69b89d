#pragma once

// The control server: a TCP front that reads and bounds each request head, answers 404 to
// anything but a WebSocket upgrade on "/quorel", and hands upgrades to the WebSocket layer.
// Also the client side's connect.

#include "networking/control_connection.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QWebSocketServer;

namespace quorel {

// Lets the owner of a connect in flight give it up: the attempt fails at once instead of at its
// time-out.
class ConnectAbort : public QObject {
    Q_OBJECT

public:
    void abort() {
        if (!aborted_) {
            aborted_ = true;
            emit aborted();
        }
    }
    bool isAborted() const { return aborted_; }

signals:
    void aborted();

private:
    bool aborted_ = false;
};

class ControlServer : public QObject {
    Q_OBJECT

public:
    using ConnectionHandler = std::function<void(std::shared_ptr<ControlConnection>)>;

    static constexpr quint16 defaultPort = 19786;
    static constexpr const char* path = "/quorel";
    // Connections that have not joined yet (reading their head, in the handshake, or upgraded
    // without a member id); further ones are refused at once.
    static constexpr int maxUnjoined = 32;
    // Of those, from one remote address: one host cannot take the whole allowance and keep every
    // other device from joining.
    static constexpr int maxUnjoinedPerAddress = 4;
    // Time allowed for a request head, and for the WebSocket handshake after it.
    static constexpr std::chrono::milliseconds headLimit{5000};
    static constexpr std::chrono::milliseconds openLimit{5000};

    explicit ControlServer(QObject* parent = nullptr);
    ~ControlServer() override;

    // Binds 0.0.0.0:port (0: the system chooses) unless already bound. Throws a Failure of kind
    // SocketException when the bind fails.
    void start(ConnectionHandler onConnection, quint16 port);
    quint16 port() const;
    // Stops accepting and drops requests that have not become connections; upgraded
    // connections belong to their owners.
    void close();

    // Connects to ws://<first IPv4 address of host>:port/quorel within `openLimit`.
    // Throws a Failure: SocketException ("No IPv4 address for host", refused, ...) or
    // TimeoutException. An abort fails it with a SocketException ("Connection attempt aborted").
    static QCoro::Task<std::shared_ptr<ControlConnection>>
    connect(QString host, quint16 port, std::shared_ptr<ConnectAbort> abort = nullptr);

    // Connections counted against `maxUnjoined` right now, and those of them from `address`
    // (an IPv4 address as text).
    int unjoinedCount();
    int unjoinedCountFrom(const QString& address);

private:
    void onTcpConnection();
    void examineHead(QTcpSocket* socket);
    void answerNotFound(QTcpSocket* socket);
    void onUpgraded();

    QTcpServer* tcp_ = nullptr;
    QWebSocketServer* webSockets_ = nullptr;
    ConnectionHandler onConnection_;
    QList<QPointer<QTcpSocket>> reading_;
    QList<QPointer<QTcpSocket>> handshaking_;
    std::vector<std::weak_ptr<ControlConnection>> upgraded_;
};

} // namespace quorel
