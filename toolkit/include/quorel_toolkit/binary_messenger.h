#pragma once

#include "quorel_toolkit/export.h"
#include "quorel_toolkit/standard_message_codec.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quorel::toolkit {

// The answer to one message; std::nullopt when nobody handles the channel. May be called from any
// thread, at most once counts; the caller's callback always runs later on the bus's thread.
using BinaryReply = std::function<void(std::optional<Message>)>;
using BinaryMessageHandler = std::function<void(const Message& message, BinaryReply reply)>;

class MessageBus;

// One side of the bus: what it sends reaches the handlers registered on the other side.
class QUOREL_TOOLKIT_EXPORT BinaryMessenger {
public:
    // Thread-safe; the message is delivered asynchronously on the bus's thread.
    void send(const std::string& channel, Message message, BinaryReply reply = {}) const;
    // Bus thread only. An empty handler removes the channel's handler.
    void setMessageHandler(const std::string& channel, BinaryMessageHandler handler);
    // Thread-safe: runs the task later on the bus's thread (dropped once the bus is gone).
    void post(std::function<void()> task) const;

private:
    friend class MessageBus;
    BinaryMessenger(MessageBus* bus, int side) : bus_(bus), side_(side) {}
    MessageBus* bus_;
    int side_;
};

// Carries messages between the application and the native plug-ins of one process. Handlers and
// reply callbacks run on the thread that owns the bus (the main thread).
class QUOREL_TOOLKIT_EXPORT MessageBus : public QObject {
    Q_OBJECT
public:
    explicit MessageBus(QObject* parent = nullptr);
    ~MessageBus() override;

    BinaryMessenger& appMessenger() { return app_; }
    BinaryMessenger& platformMessenger() { return platform_; }

private:
    friend class BinaryMessenger;
    struct Target {
        std::mutex mutex;
        QObject* object = nullptr; // cleared when the bus goes, so late replies are dropped
    };

    void post(std::function<void()> task) const;
    void deliver(int fromSide, const std::string& channel, Message message, BinaryReply reply);

    std::shared_ptr<Target> target_;
    std::map<std::string, BinaryMessageHandler> handlers_[2];
    BinaryMessenger app_{this, 0};
    BinaryMessenger platform_{this, 1};
};

} // namespace quorel::toolkit
