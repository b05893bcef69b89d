#pragma once

#include <QTcpServer>
#include <QUrl>

namespace quorel::test::ui {

// A local HTTP address that nothing may fetch: put url() into a text that a screen shows
// (for example "<img src=...>"), render, and expect connections() to stay 0.
class NoConnectionServer : public QObject {
    Q_OBJECT
public:
    NoConnectionServer();
    bool listening() const { return server_.isListening(); }
    QUrl url(const QString& path = QStringLiteral("/probe.png")) const;
    // An HTML image tag pointing here, the usual bait.
    QString imageTag() const;
    int connections() const { return connections_; }

private:
    QTcpServer server_;
    int connections_ = 0;
};

} // namespace quorel::test::ui
