#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorel::data {

// The counts of one scanned import.
struct MediaImportResult {
    int64_t imported = 0;
    int64_t duplicates = 0;
    int64_t failed = 0;
    // The import ended because it was cancelled or the controller closed.
    bool stopped = false;
    // One line per failed entry: its name, "：" and the reason.
    std::vector<std::string> errors;

    bool operator==(const MediaImportResult&) const = default;
};

} // namespace quorel::data
