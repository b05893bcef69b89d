#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data/media_scan_batch.h"
#include "data/system_media_scan_source.h"

namespace quorel::test {

// Every batch of one scan, in the order they came.
std::vector<data::MediaScanBatch> scanAll(data::SystemMediaScanSource& source,
                                          std::vector<std::string> excluded,
                                          std::vector<std::string> extra);

// The keys of all entries of the batches.
std::vector<std::string> keysOf(const std::vector<data::MediaScanBatch>& batches);
std::vector<std::string> errorsOf(const std::vector<data::MediaScanBatch>& batches);

void writeFile(const std::filesystem::path& path, size_t bytes);

} // namespace quorel::test
