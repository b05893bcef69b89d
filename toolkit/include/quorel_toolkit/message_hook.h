#pragma once

#include "quorel_toolkit/export.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quorel::toolkit {

// First number of the messages that plug-ins define for themselves.
inline constexpr uint32_t kPrivateMessageBase = 0x8000;

// The main window's message hook: threads post numbered messages, the main thread offers each to
// the registered delegates in order of registration; the first that handles it ends its round.
class QUOREL_TOOLKIT_EXPORT MessageHook : public QObject {
    Q_OBJECT
public:
    // Returns a result when it handled the message.
    using Delegate =
        std::function<std::optional<intptr_t>(uint32_t message, uintptr_t wParam, intptr_t lParam)>;

    explicit MessageHook(QObject* parent = nullptr);
    ~MessageHook() override;

    // Main thread.
    int registerDelegate(Delegate delegate);
    void unregisterDelegate(int id);

    // Thread-safe. False once the hook is gone.
    bool post(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0) const;

    // Main thread: offers one message to the delegates now.
    std::optional<intptr_t> dispatch(uint32_t message, uintptr_t wParam, intptr_t lParam);

private:
    struct Target {
        std::mutex mutex;
        MessageHook* hook = nullptr;
    };
    std::shared_ptr<Target> target_;
    std::vector<std::pair<int, std::shared_ptr<Delegate>>> delegates_;
    int nextId_ = 1;
};

} // namespace quorel::toolkit
