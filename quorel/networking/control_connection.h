#pragma once

// One WebSocket control connection, either direction: JSON messages in text frames, the
// message limit, keep-alive pings and the close codes of the group.

#include "shared/group_models.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWebSocketProtocol>
#include <chrono>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

class QWebSocket;

namespace quorel {

class ControlConnection : public QObject {
    Q_OBJECT

public:
    using MessageHandler = std::function<void(const Json&)>;
    using DoneHandler = std::function<void()>;

    // 65,536 UTF-16 code units per message; the byte caps leave room for that many
    // three-byte UTF-8 characters and no more.
    static constexpr qsizetype maxMessageChars = 65536;
    static constexpr quint64 maxMessageBytes = 3 * 65536;
    static constexpr std::chrono::milliseconds pingInterval{3000};
    // A close that the peer never completes is cut off after this long.
    static constexpr std::chrono::milliseconds closeLimit{3000};
    // Frames held while nobody listens yet.
    static constexpr size_t maxQueuedBeforeListen = 64;

    enum : quint16 { closeNormal = 1000, closeGoingAway = 1001, closePolicyViolation = 1008 };

    // Takes an open socket; the caps are set on it here if the caller did not already.
    ControlConnection(QWebSocket* socket, QString remoteAddress);
    ~ControlConnection() override;

    // Owners hold connections through this; the object itself goes on the event loop.
    static std::shared_ptr<ControlConnection> make(QWebSocket* socket, QString remoteAddress);
    // Byte caps on incoming messages and frames; applied before a socket reads anything.
    static void limitIncoming(QWebSocket* socket);

    const QString& remoteAddress() const { return remoteAddress_; }
    const std::optional<QString>& memberId() const { return memberId_; }
    void setMemberId(std::optional<QString> id) { memberId_ = std::move(id); }
    bool accepted() const { return accepted_; }
    void setAccepted(bool accepted) { accepted_ = accepted; }
    bool ended() const { return ended_; }
    bool closing() const { return closing_; }
    // Milliseconds since the last valid message (or since creation).
    qint64 silenceMs() const { return silence_.elapsed(); }

    // {"v":1,"type":type, ...fields} as one compact text frame; nothing once closing or ended.
    // Throws only when `fields` cannot be encoded.
    void send(const std::string& type, const Json& fields = Json::object());
    // Once per connection. onMessage for each valid message, onDone at most once at the end.
    void listen(MessageHandler onMessage, DoneHandler onDone);
    // Completes when the socket has gone (at the latest `closeLimit` later).
    QCoro::Task<> close(quint16 code = closeNormal);
    // Ends the connection without onDone; safe in any state.
    QCoro::Task<> dispose();

signals:
    void socketGone();

private:
    struct Incoming {
        bool binary;
        QString text;
    };

    void onText(const QString& text);
    void onBinary();
    void handle(const Incoming& frame);
    void fault();
    void beginClosing(quint16 code);
    void armCloseLimit();
    void onPingTimer();
    void onSocketGone();
    void finish();
    void runDone();
    QCoro::Task<> waitForSocketGone();
    void wakeGoneWaiters();

    QWebSocket* socket_;
    QString remoteAddress_;
    std::optional<QString> memberId_;
    bool accepted_ = false;
    bool ended_ = false;
    bool closing_ = false;
    bool listening_ = false;
    bool subscribed_ = true;
    bool awaitingPong_ = false;
    bool gone_ = false;
    bool doneDue_ = false;
    QElapsedTimer silence_;
    MessageHandler onMessage_;
    DoneHandler onDone_;
    std::deque<Incoming> queued_;
    // Coroutines suspended in waitForSocketGone(), resumed once the socket has gone.
    std::vector<std::coroutine_handle<>> goneWaiters_;
    QTimer pingTimer_;
    QTimer closeTimer_;
};

} // namespace quorel
