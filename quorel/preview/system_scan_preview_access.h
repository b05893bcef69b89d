#pragma once

// Prepares a scan entry for the preview by checking that the file on disk is still exactly the
// one the scan saw: a regular file (looked at without following links) of the same size and
// modification time. Preparations run one after another; a newer one or a cancel makes a
// waiting or running one give up with MediaScanCancelled.

#include "preview/scan_preview_access.h"
#include "quorel_audio/operation_chain.h"

#include <cstdint>

namespace quorel::preview {

inline constexpr const char* scanEntryChangedText = "文件已变化或不再存在，请刷新扫描列表。";

class SystemScanPreviewAccess : public ScanPreviewAccess {
public:
    // Fails with PreviewSourceFailure (scanEntryChangedText) when the file changed or vanished.
    QCoro::Task<PreparedPreviewSource> prepare(quorel::data::MediaScanEntry entry) override;
    QCoro::Task<void> cancel() override;

    uint64_t generation() const { return generation_; }

private:
    QCoro::Task<PreparedPreviewSource> _prepare(quorel::data::MediaScanEntry entry,
                                                uint64_t generation);

    uint64_t generation_ = 0;
    quorel::audio::OperationChain chain_;
};

} // namespace quorel::preview
