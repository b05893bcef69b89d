#include "preview/system_scan_preview_access.h"

#include "data/library_errors.h"
#include "data/modified_time.h"
#include "preview/preview_source_failure.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrent>
#include <qcoro/qcorosignal.h>

#include <sys/stat.h>

#include <memory>
#include <optional>

namespace quorel::preview {

namespace {

// The file's own status, a link not followed: an entry that has become a link is not the file
// the scan saw. None when it cannot be read.
std::optional<struct stat> ownStatus(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return status;
}

} // namespace

QCoro::Task<PreparedPreviewSource>
SystemScanPreviewAccess::prepare(quorel::data::MediaScanEntry entry) {
    const uint64_t generation = ++generation_;
    auto step = [this, entry = std::move(entry), generation]() {
        return _prepare(entry, generation);
    };
    QCoro::Task<PreparedPreviewSource> queued = chain_.enqueue(std::move(step));
    co_return co_await queued;
}

QCoro::Task<PreparedPreviewSource>
SystemScanPreviewAccess::_prepare(quorel::data::MediaScanEntry entry, uint64_t generation) {
    if (generation_ != generation) {
        throw quorel::data::MediaScanCancelled();
    }
    const std::string path = entry.locator;
    // Awaited through the watcher's signal, which comes on a later turn of the event loop even
    // when the read has already ended: a cancel or a newer preparation made right after this
    // call is always seen by the check below.
    QFutureWatcher<std::optional<struct stat>> reading;
    reading.setFuture(
        QtConcurrent::run(QThreadPool::globalInstance(), [path] { return ownStatus(path); }));
    auto finished = qCoro(&reading, &QFutureWatcherBase::finished);
    co_await finished;
    const std::optional<struct stat> status = reading.result();
    if (generation_ != generation) {
        throw quorel::data::MediaScanCancelled();
    }
    if (status && S_ISREG(status->st_mode) && int64_t(status->st_size) == entry.size &&
        quorel::data::modifiedMs(*status) == entry.modifiedMs) {
        co_return PreparedPreviewSource(entry.locator);
    }
    throw PreviewSourceFailure(scanEntryChangedText);
}

QCoro::Task<void> SystemScanPreviewAccess::cancel() {
    ++generation_;
    co_return;
}

} // namespace quorel::preview
