/*
 * Checks a found entry, then asks the channel to open or reveal the file it names; each call
 * awaits the channel's answer, so a refusal reaches the caller as thrown.
 */
#include "data/media_source_actions.h"

#include "data/library_errors.h"
#include "media_scan_channel.h"

namespace quorel::data {

namespace {

constexpr const char* kCannotOpen = "无法打开此媒体来源，请刷新列表。";

// An entry passes only as audio or video with a non-empty locator containing no NUL byte; anything
// else throws FormatException with the same user text.
void checkEntry(const MediaScanEntry& entry) {
    if ((entry.category != "audio" && entry.category != "video") || entry.locator.empty() ||
        entry.locator.find('\0') != std::string::npos) {
        throw FormatException(kCannotOpen);
    }
}

} // namespace

QCoro::Task<> MediaSourceActions::open(MediaScanEntry entry) {
    checkEntry(entry);
    auto call = channel_.openMedia(entry.locator);
    co_await std::move(call);
}

QCoro::Task<> MediaSourceActions::reveal(MediaScanEntry entry) {
    checkEntry(entry);
    auto call = channel_.revealMedia(entry.locator);
    co_await std::move(call);
}

} // namespace quorel::data
