/*
 * A local TCP listener on a port the system picks when given 0; it accepts each connection, counts
 * it and closes it without replying. url() and imageTag() point at that port, so a test can tell
 * whether rendering tried to fetch them.
 */
#include "no_connection_server.h"

#include <QTcpSocket>

namespace quorel::test::ui {

NoConnectionServer::NoConnectionServer() {
    connect(&server_, &QTcpServer::newConnection, this, [this]() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            ++connections_;
            socket->disconnectFromHost();
            socket->deleteLater();
        }
    });
    server_.listen(QHostAddress::LocalHost, 0);
}

QUrl NoConnectionServer::url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
}

QString NoConnectionServer::imageTag() const {
    return QStringLiteral("<img src=\"%1\">").arg(url().toString());
}

} // namespace quorel::test::ui
