/*
 * Routes numbered messages to delegates on the hook's thread. post queues a call to dispatch
 * through the Qt event loop, and dispatch offers the message to each registered delegate in order
 * until one returns a result. A shared Target, whose pointer the destructor clears under its
 * mutex, makes posts from other threads fail instead of reaching a destroyed hook.
 */
#include "quorel_toolkit/message_hook.h"

#include <algorithm>

namespace quorel::toolkit {

MessageHook::MessageHook(QObject* parent) : QObject(parent), target_(std::make_shared<Target>()) {
    target_->hook = this;
}

MessageHook::~MessageHook() {
    std::lock_guard lock(target_->mutex);
    target_->hook = nullptr;
}

int MessageHook::registerDelegate(Delegate delegate) {
    // Ids start at 1 and grow by one per registration, so unregistering one id cannot remove a
    // later delegate.
    const int id = nextId_++;
    delegates_.emplace_back(id, std::make_shared<Delegate>(std::move(delegate)));
    return id;
}

void MessageHook::unregisterDelegate(int id) {
    std::erase_if(delegates_, [id](const auto& entry) { return entry.first == id; });
}

bool MessageHook::post(uint32_t message, uintptr_t wParam, intptr_t lParam) const {
    std::lock_guard lock(target_->mutex);
    MessageHook* hook = target_->hook;
    if (hook == nullptr) {
        return false;
    }
    // Returns whether Qt accepted the queued call. The delegates' result stays on the main thread
    // and is not returned to the poster.
    return QMetaObject::invokeMethod(
        hook, [hook, message, wParam, lParam]() { hook->dispatch(message, wParam, lParam); },
        Qt::QueuedConnection);
}

std::optional<intptr_t> MessageHook::dispatch(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // A delegate may unregister itself or others while it runs.
    const auto round = delegates_;
    for (const auto& [id, delegate] : round) {
        // A delegate removed earlier in this round is skipped, even though the copy still holds
        // it; its shared_ptr keeps the function alive until the loop ends.
        const bool stillRegistered =
            std::any_of(delegates_.begin(), delegates_.end(),
                        [id = id](const auto& e) { return e.first == id; });
        if (!stillRegistered) {
            continue;
        }
        if (auto result = (*delegate)(message, wParam, lParam)) {
            return result;
        }
    }
    return std::nullopt;
}

} // namespace quorel::toolkit
