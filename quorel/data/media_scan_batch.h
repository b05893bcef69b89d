#pragma once

#include <string>
#include <vector>

#include "data/media_scan_entry.h"

namespace quorel::data {

// A part of a scan's results: at most 100 entries; errors only in the last batch.
struct MediaScanBatch {
    std::vector<MediaScanEntry> entries{};
    std::vector<std::string> errors{};
};

} // namespace quorel::data
