#pragma once

namespace quorel::data {

// The folder scan that feeds a scanned import; the controller only needs to stop it.
class MediaScanSource {
public:
    virtual ~MediaScanSource() = default;

    // Supersedes the running scan or copy, which gives up at its next step. Never throws.
    virtual void cancel() noexcept = 0;
};

} // namespace quorel::data
