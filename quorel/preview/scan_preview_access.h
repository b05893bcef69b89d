#pragma once

// How the scan preview turns a scan entry into something the preview can open, and how it
// gives up a preparation that is no longer wanted.

#include "data/media_scan_entry.h"
#include "preview/prepared_preview_source.h"

#include <qcoro/qcorotask.h>

namespace quorel::preview {

class ScanPreviewAccess {
public:
    virtual ~ScanPreviewAccess() = default;

    virtual QCoro::Task<PreparedPreviewSource> prepare(quorel::data::MediaScanEntry entry) = 0;
    virtual QCoro::Task<void> cancel() = 0;
};

} // namespace quorel::preview
