#pragma once

#include "quorel_toolkit/binary_messenger.h"
#include "quorel_toolkit/method_channel.h"

#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

namespace quorel {

// The application's side of "quorel_media_scan": the default media folders and the shell's
// open and reveal. Failed calls throw PlatformChannelError (code and message of the plug-in's
// answer) to the awaiting caller. Used on the application's event loop.
class MediaScanChannel {
public:
    explicit MediaScanChannel(quorel::toolkit::BinaryMessenger& messenger);

    // The Music, Videos and Downloads folders as the plug-in lists them; absent when it
    // answered null. Entries that are not texts are left out.
    QCoro::Task<std::optional<std::vector<std::string>>> defaultFolders();
    QCoro::Task<void> openMedia(std::string locator);
    QCoro::Task<void> revealMedia(std::string locator);

private:
    QCoro::Task<quorel::toolkit::EncodableValue>
    invoke(std::string method, std::optional<quorel::toolkit::EncodableValue> arguments);

    quorel::toolkit::MethodChannel channel_;
};

} // namespace quorel
