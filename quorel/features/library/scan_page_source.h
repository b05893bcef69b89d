#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/app_export.h"
#include "data/media_scan_batch.h"
#include "data/media_scan_entry.h"
#include "data/media_scan_source.h"
#include "data/media_source_actions.h"
#include "data/system_media_scan_source.h"

namespace quorel {
class MediaScanChannel;
}

namespace quorel::features::library {

// What the scan page walks with and imports through: the system's folder scan, or a scripted
// one in tests. `scan` hands each batch to `onBatch` on the event loop (false: stop listening)
// and fails only with a failure that is not about one folder.
class QUOREL_APP_EXPORT ScanPageSource : public data::MediaScanSource {
public:
    virtual QCoro::Task<> scan(std::vector<std::string> excludedPaths,
                               std::vector<std::string> extraFolders,
                               std::function<bool(data::MediaScanBatch)> onBatch,
                               bool requestPermission) = 0;
};

// The page's source over the platform's media channel.
class QUOREL_APP_EXPORT SystemScanPageSource : public ScanPageSource {
public:
    explicit SystemScanPageSource(quorel::MediaScanChannel& channel) : source_(channel) {}

    QCoro::Task<> scan(std::vector<std::string> excludedPaths,
                       std::vector<std::string> extraFolders,
                       std::function<bool(data::MediaScanBatch)> onBatch,
                       bool requestPermission) override;
    void cancel() noexcept override { source_.cancel(); }
    QCoro::Task<> copyTo(data::MediaScanEntry entry, std::string target) override;

private:
    data::SystemMediaScanSource source_;
};

// Opens a found file with its default application or shows it in its folder.
class QUOREL_APP_EXPORT ScanSourceActions {
public:
    virtual ~ScanSourceActions() = default;
    virtual QCoro::Task<> open(data::MediaScanEntry entry) = 0;
    virtual QCoro::Task<> reveal(data::MediaScanEntry entry) = 0;
};

// The shell's actions over the platform's media channel.
class QUOREL_APP_EXPORT SystemScanSourceActions : public ScanSourceActions {
public:
    explicit SystemScanSourceActions(quorel::MediaScanChannel& channel) : actions_(channel) {}
    QCoro::Task<> open(data::MediaScanEntry entry) override;
    QCoro::Task<> reveal(data::MediaScanEntry entry) override;

private:
    data::MediaSourceActions actions_;
};

} // namespace quorel::features::library
