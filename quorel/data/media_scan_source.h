#pragma once

#include <string>

#include <QCoro/QCoroTask>

#include "data/media_scan_entry.h"

namespace quorel::data {

// The folder scan that feeds a scanned import: the import copies through it and stops it.
class MediaScanSource {
public:
    virtual ~MediaScanSource() = default;

    // Supersedes the running scan or copy, which gives up at its next step. Never throws.
    virtual void cancel() noexcept = 0;

    // Copies a found file to `target` (which must not exist), refusing one that changed since
    // it was found; MediaScanCancelled when superseded. A partial target is the caller's.
    virtual QCoro::Task<> copyTo(MediaScanEntry entry, std::string target) = 0;
};

} // namespace quorel::data
