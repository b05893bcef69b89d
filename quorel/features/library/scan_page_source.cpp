/*
 * Forwards the page source's scan and copy, and the shell's open and reveal, to the system media
 * scan source and the media source actions built over the platform's media channel. Each coroutine
 * awaits the wrapped task, so a failure of the inner call reaches the caller.
 */
#include "features/library/scan_page_source.h"

namespace quorel::features::library {

QCoro::Task<> SystemScanPageSource::scan(std::vector<std::string> excludedPaths,
                                         std::vector<std::string> extraFolders,
                                         std::function<bool(data::MediaScanBatch)> onBatch,
                                         bool requestPermission) {
    // The arguments are moved into the inner call, and the wrapper keeps no copy of them.
    QCoro::Task<> scanning = source_.scan(std::move(excludedPaths), std::move(extraFolders),
                                          std::move(onBatch), requestPermission);
    co_await scanning;
}

QCoro::Task<> SystemScanPageSource::copyTo(data::MediaScanEntry entry, std::string target) {
    QCoro::Task<> copying = source_.copyTo(std::move(entry), std::move(target));
    co_await copying;
}

QCoro::Task<> SystemScanSourceActions::open(data::MediaScanEntry entry) {
    QCoro::Task<> opening = actions_.open(std::move(entry));
    co_await opening;
}

QCoro::Task<> SystemScanSourceActions::reveal(data::MediaScanEntry entry) {
    QCoro::Task<> revealing = actions_.reveal(std::move(entry));
    co_await revealing;
}

} // namespace quorel::features::library
