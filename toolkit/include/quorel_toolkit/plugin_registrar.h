#pragma once

#include "quorel_toolkit/binary_messenger.h"
#include "quorel_toolkit/export.h"
#include "quorel_toolkit/message_hook.h"
#include "quorel_toolkit/plugin_registrar_handle.h"

#include <memory>
#include <string>
#include <vector>

namespace quorel::toolkit {

// A native plug-in; the registrar owns it and destroys it when the engine shuts down.
class QUOREL_TOOLKIT_EXPORT Plugin {
public:
    virtual ~Plugin();
};

// What one plug-in name gets from the engine: the platform side of the bus, the main-thread
// message hook and ownership of its plug-in objects.
class QUOREL_TOOLKIT_EXPORT PluginRegistrar {
public:
    PluginRegistrar(std::string pluginName, BinaryMessenger& messenger, MessageHook& hook)
        : pluginName_(std::move(pluginName)), messenger_(messenger), hook_(hook) {}
    ~PluginRegistrar();
    PluginRegistrar(const PluginRegistrar&) = delete;
    PluginRegistrar& operator=(const PluginRegistrar&) = delete;

    const std::string& pluginName() const { return pluginName_; }
    BinaryMessenger& messenger() { return messenger_; }
    MessageHook& messageHook() { return hook_; }

    void addPlugin(std::unique_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }
    // Destroys the plug-ins, the last added first.
    void destroyPlugins();

    QuorelPluginRegistrarRef handle() { return reinterpret_cast<QuorelPluginRegistrarRef>(this); }
    static PluginRegistrar* fromHandle(QuorelPluginRegistrarRef handle) {
        return reinterpret_cast<PluginRegistrar*>(handle);
    }

private:
    std::string pluginName_;
    BinaryMessenger& messenger_;
    MessageHook& hook_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
};

} // namespace quorel::toolkit
