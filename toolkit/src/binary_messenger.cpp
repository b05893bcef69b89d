/*
 * Carries messages between the two sides of the bus. A messenger's send queues a task on the bus's
 * thread. There, deliver looks up the handler that the opposite side registered for the channel
 * and hands it the message, together with a reply that runs at most once. Each messenger writes
 * into its own side's entry of the bus's handler table. The bus and every pending reply share a
 * Target whose mutex guards a pointer to the bus; the destructor clears that pointer, so tasks
 * posted afterwards are dropped.
 */
#include "quorel_toolkit/binary_messenger.h"

#include <atomic>

namespace quorel::toolkit {

// The bus pointer and side are copied into locals, so the queued task does not refer to this
// messenger at all.
void BinaryMessenger::send(const std::string& channel, Message message, BinaryReply reply) const {
    MessageBus* bus = bus_;
    const int side = side_;
    bus->post(
        [bus, side, channel, message = std::move(message), reply = std::move(reply)]() mutable {
            bus->deliver(side, channel, std::move(message), std::move(reply));
        });
}

// A new handler replaces any earlier one for the channel. An empty handler erases the entry, so
// later messages from the other side are answered with no message.
void BinaryMessenger::setMessageHandler(const std::string& channel, BinaryMessageHandler handler) {
    auto& handlers = bus_->handlers_[side_];
    if (handler) {
        handlers[channel] = std::move(handler);
    } else {
        handlers.erase(channel);
    }
}

void BinaryMessenger::post(std::function<void()> task) const {
    bus_->post(std::move(task));
}

MessageBus::MessageBus(QObject* parent) : QObject(parent), target_(std::make_shared<Target>()) {
    target_->object = this;
}

MessageBus::~MessageBus() {
    std::lock_guard lock(target_->mutex);
    target_->object = nullptr;
}

void MessageBus::post(std::function<void()> task) const {
    std::lock_guard lock(target_->mutex);
    if (target_->object != nullptr) {
        QMetaObject::invokeMethod(target_->object, std::move(task), Qt::QueuedConnection);
    }
}

void MessageBus::deliver(int fromSide, const std::string& channel, Message message,
                         BinaryReply reply) {
    // The reply may come from any thread; it is run once, later, on this bus's thread.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto target = target_;
    BinaryReply onceReply = [target, answered,
                             reply = std::move(reply)](std::optional<Message> answer) {
        // exchange lets only the first answer through, even when two threads answer at once. A
        // reply that is empty still marks the call answered.
        if (answered->exchange(true) || !reply) {
            return;
        }
        std::lock_guard lock(target->mutex);
        if (target->object != nullptr) {
            QMetaObject::invokeMethod(
                target->object, [reply, answer = std::move(answer)]() { reply(answer); },
                Qt::QueuedConnection);
        }
    };
    // Handlers are stored under the side that registered them: a message sent from side 0 is
    // looked up among side 1's handlers, and the reverse.
    const auto& handlers = handlers_[1 - fromSide];
    const auto it = handlers.find(channel);
    if (it == handlers.end()) {
        // The sender's reply gets no message at all, which MethodChannel turns into not
        // implemented.
        onceReply(std::nullopt);
        return;
    }
    // A copy, so that a handler may replace or remove itself while it runs.
    BinaryMessageHandler handler = it->second;
    handler(message, std::move(onceReply));
}

} // namespace quorel::toolkit
