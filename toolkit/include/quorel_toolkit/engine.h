#pragma once

#include "quorel_toolkit/binary_messenger.h"
#include "quorel_toolkit/export.h"
#include "quorel_toolkit/lifecycle.h"
#include "quorel_toolkit/message_hook.h"
#include "quorel_toolkit/plugin_registrar.h"

#include <QObject>

#include <memory>
#include <string>
#include <vector>

namespace quorel::toolkit {

// The host of one application: its bus, the message hook, the lifecycle and one registrar per
// plug-in name. Lives on the main thread.
class QUOREL_TOOLKIT_EXPORT Engine : public QObject {
    Q_OBJECT
public:
    explicit Engine(QObject* parent = nullptr);
    ~Engine() override;

    MessageBus& bus() { return *bus_; }
    BinaryMessenger& appMessenger() { return bus_->appMessenger(); }
    MessageHook& messageHook() { return *hook_; }
    Lifecycle& lifecycle() { return *lifecycle_; }

    // One registrar per name, created on first request; null after shutdown.
    PluginRegistrar* registrarForPlugin(const std::string& pluginName);

    // Destroys the plug-ins (registrars in reverse order of creation) and reports detached.
    // Runs once; the destructor calls it too.
    void shutdown();

private:
    std::unique_ptr<MessageBus> bus_;
    std::unique_ptr<MessageHook> hook_;
    std::unique_ptr<Lifecycle> lifecycle_;
    std::vector<std::unique_ptr<PluginRegistrar>> registrars_;
    bool shutDown_ = false;
};

} // namespace quorel::toolkit
