#pragma once

#include "quorel_toolkit/binary_messenger.h"
#include "quorel_toolkit/export.h"
#include "quorel_toolkit/method_call.h"
#include "quorel_toolkit/method_response.h"
#include "quorel_toolkit/method_result.h"

#include <QFuture>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorel::toolkit {

using MethodCallHandler =
    std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;
using ResponseCallback = std::function<void(MethodResponse response)>;

// A named channel of method calls in the standard method codec over one side of the bus.
class QUOREL_TOOLKIT_EXPORT MethodChannel {
public:
    MethodChannel(BinaryMessenger& messenger, std::string name)
        : messenger_(messenger), name_(std::move(name)) {}

    const std::string& name() const { return name_; }

    // An empty handler removes it; calls then come back as not implemented.
    void setMethodCallHandler(MethodCallHandler handler);

    // Thread-safe. The callback runs on the bus's thread; without a handler on the other side the
    // response is not implemented.
    void invokeMethod(const std::string& method, std::optional<EncodableValue> arguments,
                      ResponseCallback callback = {}) const;
    // The same as a future, for awaiting on the event loop.
    QFuture<MethodResponse> invoke(const std::string& method,
                                   std::optional<EncodableValue> arguments = std::nullopt) const;

private:
    BinaryMessenger& messenger_;
    std::string name_;
};

} // namespace quorel::toolkit
