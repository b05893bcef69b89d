#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include <QString>

#include "app/app_export.h"
#include "data/media_import_result.h"

namespace quorel::features::library {

// Sizes on the scan page: "1023 B", "1.5 KB", "1.0 MB", "1.00 GB".
QUOREL_APP_EXPORT QString scanBytes(int64_t bytes);

// Whole minutes (not padded), ":" and two-digit seconds: 65000 ms reads "1:05".
QUOREL_APP_EXPORT QString scanDuration(int64_t milliseconds);

// "已停止，" when stopped, "已加入 n 项", then the duplicates and failures when there are any.
QUOREL_APP_EXPORT QString importSummary(const data::MediaImportResult& result);

// The one text the scan page shows for a failed scan, import, preview, dialog or shell action:
// the platform's message, a format error's own message, else the general advice.
QUOREL_APP_EXPORT QString scanFailureText(const std::exception_ptr& failure);

} // namespace quorel::features::library
