#pragma once

#include <QCoro/QCoroTask>

#include "data/media_scan_entry.h"

namespace quorel {
class MediaScanChannel;
}

namespace quorel::data {

// Asks the desktop to open a found file with its default application, or to show it in its
// folder. An entry that cannot name a media file fails with FormatException before the plug-in
// is asked; the plug-in's refusal arrives as PlatformChannelError with its code and text.
class MediaSourceActions {
public:
    explicit MediaSourceActions(quorel::MediaScanChannel& channel) : channel_(channel) {}

    QCoro::Task<> open(MediaScanEntry entry);
    QCoro::Task<> reveal(MediaScanEntry entry);

private:
    quorel::MediaScanChannel& channel_;
};

} // namespace quorel::data
