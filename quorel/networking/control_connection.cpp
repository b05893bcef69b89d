#include "networking/control_connection.h"

#include "shared/failure.h"

#include <QWebSocket>
#include <utility>

namespace quorel {

ControlConnection::ControlConnection(QWebSocket* socket, QString remoteAddress)
    : socket_(socket), remoteAddress_(std::move(remoteAddress)) {
    socket_->setParent(this);
    limitIncoming(socket_);
    silence_.start();

    connect(socket_, &QWebSocket::textMessageReceived, this, &ControlConnection::onText);
    connect(socket_, &QWebSocket::binaryMessageReceived, this, [this] { onBinary(); });
    connect(socket_, &QWebSocket::pong, this, [this] {
        awaitingPong_ = false;
        if (!closing_ && !ended_) {
            pingTimer_.start(pingInterval);
        }
    });
    // Closing has started, by us or by the peer: frames from now on are dropped and the
    // close must complete within the limit.
    connect(socket_, &QWebSocket::aboutToClose, this, [this] {
        closing_ = true;
        armCloseLimit();
    });
    connect(socket_, &QWebSocket::disconnected, this, &ControlConnection::onSocketGone);
    // The frame stream failed: nothing more is read from this socket.
    connect(socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this] {
        if (gone_) {
            return;
        }
        socket_->abort();
        onSocketGone();
    });

    pingTimer_.setSingleShot(true);
    connect(&pingTimer_, &QTimer::timeout, this, &ControlConnection::onPingTimer);
    pingTimer_.start(pingInterval);
    closeTimer_.setSingleShot(true);
    connect(&closeTimer_, &QTimer::timeout, this, [this] {
        if (!gone_) {
            socket_->abort();
            onSocketGone();
        }
    });
    if (socket_->state() == QAbstractSocket::UnconnectedState) {
        // Already gone before we were built; report it from the event loop.
        QTimer::singleShot(0, this, &ControlConnection::onSocketGone);
    }
}

ControlConnection::~ControlConnection() {
    if (!gone_) {
        gone_ = true;
        emit socketGone();
    }
    // Directly: a call queued to this object now would be dropped with it, and a waiter left
    // here (fault()'s unawaited close()) would stay suspended for good. What resumes only
    // finishes its close or dispose, which touch nothing of this object after the wait.
    wakeGoneWaiters();
}

std::shared_ptr<ControlConnection> ControlConnection::make(QWebSocket* socket,
                                                           QString remoteAddress) {
    return std::shared_ptr<ControlConnection>(
        new ControlConnection(socket, std::move(remoteAddress)),
        [](ControlConnection* c) { c->deleteLater(); });
}

void ControlConnection::limitIncoming(QWebSocket* socket) {
    socket->setMaxAllowedIncomingFrameSize(maxMessageBytes);
    socket->setMaxAllowedIncomingMessageSize(maxMessageBytes);
}

void ControlConnection::send(const std::string& type, const Json& fields) {
    if (ended_ || closing_ || socket_->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    if (!fields.is_object() && !fields.is_null()) {
        throw Failure(FailureKind::ArgumentError, "message fields must be an object");
    }
    Json message = Json::object();
    message["v"] = 1;
    message["type"] = type;
    if (fields.is_object()) {
        for (const auto& [key, value] : fields.items()) {
            message[key] = value;
        }
    }
    // Throws for text that is not valid UTF-8: that is the caller's fault.
    const std::string text = message.dump();
    const qint64 sent = socket_->sendTextMessage(QString::fromStdString(text));
    if (sent < 0 || socket_->state() != QAbstractSocket::ConnectedState) {
        closing_ = true;
        pingTimer_.stop();
        socket_->close(QWebSocketProtocol::CloseCodeNormal);
        armCloseLimit();
    }
}

void ControlConnection::listen(MessageHandler onMessage, DoneHandler onDone) {
    if (listening_) {
        return;
    }
    listening_ = true;
    onMessage_ = std::move(onMessage);
    onDone_ = std::move(onDone);
    while (!queued_.empty() && subscribed_ && !closing_ && !ended_) {
        const Incoming frame = std::move(queued_.front());
        queued_.pop_front();
        handle(frame);
    }
    queued_.clear();
    if (doneDue_ && subscribed_) {
        doneDue_ = false;
        runDone();
    }
}

void ControlConnection::onText(const QString& text) {
    if (!subscribed_ || closing_ || ended_) {
        return;
    }
    if (!listening_) {
        if (queued_.size() >= maxQueuedBeforeListen) {
            fault();
            return;
        }
        queued_.push_back({false, text});
        return;
    }
    handle({false, text});
}

void ControlConnection::onBinary() {
    if (!subscribed_ || closing_ || ended_) {
        return;
    }
    handle({true, {}});
}

void ControlConnection::handle(const Incoming& frame) {
    try {
        if (frame.binary || frame.text.size() > maxMessageChars) {
            throw Failure(FailureKind::FormatException, "Invalid control message size");
        }
        const QByteArray utf8 = frame.text.toUtf8();
        const Json value = Json::parse(utf8.cbegin(), utf8.cend());
        const auto version = value.is_object() ? value.find("v") : value.end();
        const auto type = value.is_object() ? value.find("type") : value.end();
        if (!value.is_object() || version == value.end() || !version->is_number() ||
            version->get<double>() != 1.0 || type == value.end() || !type->is_string()) {
            throw Failure(FailureKind::FormatException, "Unsupported control protocol");
        }
        silence_.restart();
        // A copy: the handler may replace or drop the one we hold.
        const MessageHandler handler = onMessage_;
        if (handler) {
            handler(value);
        }
    } catch (...) {
        fault();
    }
}

void ControlConnection::fault() {
    // Fault texts never reach the peer.
    auto task = close(closePolicyViolation);
    Q_UNUSED(task);
}

void ControlConnection::beginClosing(quint16 code) {
    closing_ = true;
    pingTimer_.stop();
    socket_->close(static_cast<QWebSocketProtocol::CloseCode>(code));
    armCloseLimit();
}

void ControlConnection::armCloseLimit() {
    if (!gone_ && !closeTimer_.isActive()) {
        closeTimer_.start(closeLimit);
    }
}

QCoro::Task<> ControlConnection::close(quint16 code) {
    if (ended_ || closing_) {
        co_return;
    }
    beginClosing(code);
    co_await waitForSocketGone();
}

QCoro::Task<> ControlConnection::dispose() {
    ended_ = true;
    closing_ = true;
    subscribed_ = false;
    queued_.clear();
    onMessage_ = {};
    onDone_ = {};
    pingTimer_.stop();
    if (gone_) {
        co_return;
    }
    // Qt's close frame always carries a code; "normal" is the nearest to none.
    socket_->close(QWebSocketProtocol::CloseCodeNormal);
    armCloseLimit();
    co_await waitForSocketGone();
}

QCoro::Task<> ControlConnection::waitForSocketGone() {
    if (gone_) {
        co_return;
    }
    struct GoneAwaiter {
        std::vector<std::coroutine_handle<>>& waiters;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) { waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };
    co_await GoneAwaiter{goneWaiters_};
}

void ControlConnection::wakeGoneWaiters() {
    const auto waiters = std::exchange(goneWaiters_, {});
    for (const auto waiter : waiters) {
        waiter.resume();
    }
}

void ControlConnection::onPingTimer() {
    if (closing_ || ended_ || gone_) {
        return;
    }
    if (awaitingPong_) {
        // No pong within the interval: the WebSocket layer gives the peer up.
        closing_ = true;
        socket_->close(QWebSocketProtocol::CloseCodeGoingAway);
        armCloseLimit();
        return;
    }
    awaitingPong_ = true;
    socket_->ping();
    pingTimer_.start(pingInterval);
}

void ControlConnection::onSocketGone() {
    if (gone_) {
        return;
    }
    gone_ = true;
    pingTimer_.stop();
    closeTimer_.stop();
    finish();
    emit socketGone();
    // From the event loop, as before: waiters never run inside the socket's own signal.
    QMetaObject::invokeMethod(this, &ControlConnection::wakeGoneWaiters, Qt::QueuedConnection);
}

void ControlConnection::finish() {
    if (ended_) {
        return;
    }
    ended_ = true;
    if (!subscribed_) {
        return;
    }
    if (!listening_) {
        doneDue_ = true;
        return;
    }
    runDone();
}

// Once at most: the handler is taken before it runs, and nothing it throws escapes.
void ControlConnection::runDone() {
    DoneHandler done = std::move(onDone_);
    onDone_ = {};
    if (done) {
        try {
            done();
        } catch (...) {
        }
    }
}

} // namespace quorel
