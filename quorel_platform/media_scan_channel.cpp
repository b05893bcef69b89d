/*
 * Wraps the "quorel_media_scan" method channel. Each public call goes through invoke, which awaits
 * the plug-in's answer, turns any non-ok response into a PlatformChannelError naming this channel,
 * and otherwise hands back the returned value. openMedia and revealMedia send a one-entry map
 * keyed "locator", while defaultFolders expects a list back.
 */
#include "media_scan_channel.h"

#include "platform_channel_error.h"

#include <qcoro/qcorofuture.h>

namespace quorel {

using quorel::toolkit::EncodableList;
using quorel::toolkit::EncodableMap;
using quorel::toolkit::EncodableValue;

namespace {

const std::string kChannel = "quorel_media_scan";

// Built outside the coroutines: GCC 12 mishandles such temporaries inside them.
EncodableValue locatorArgument(const std::string& locator) {
    return EncodableValue(EncodableMap{{EncodableValue("locator"), EncodableValue(locator)}});
}

} // namespace

MediaScanChannel::MediaScanChannel(quorel::toolkit::BinaryMessenger& messenger)
    : channel_(messenger, kChannel) {}

QCoro::Task<EncodableValue> MediaScanChannel::invoke(std::string method,
                                                     std::optional<EncodableValue> arguments) {
    auto pending = channel_.invoke(method, std::move(arguments));
    const auto response = co_await pending;
    if (!response.ok()) {
        // kChannel is passed so that a notImplemented answer names this channel and not the error
        // class's default "quorel_platform".
        throw PlatformChannelError(method, response, kChannel);
    }
    co_return response.value;
}

QCoro::Task<std::optional<std::vector<std::string>>> MediaScanChannel::defaultFolders() {
    auto call = invoke("defaultFolders", std::nullopt);
    const EncodableValue value = co_await std::move(call);
    // Any answer that is not a list, null included, yields nullopt; a list such as ["/music", 3]
    // yields {"/music"}.
    const auto* list = value.getIf<EncodableList>();
    if (list == nullptr) {
        co_return std::nullopt;
    }
    std::vector<std::string> folders;
    for (const auto& item : *list) {
        if (const auto* text = item.getIf<std::string>()) {
            folders.push_back(*text);
        }
    }
    co_return folders;
}

QCoro::Task<void> MediaScanChannel::openMedia(std::string locator) {
    auto call = invoke("openMedia", locatorArgument(locator));
    co_await std::move(call);
}

QCoro::Task<void> MediaScanChannel::revealMedia(std::string locator) {
    auto call = invoke("revealMedia", locatorArgument(locator));
    co_await std::move(call);
}

} // namespace quorel
