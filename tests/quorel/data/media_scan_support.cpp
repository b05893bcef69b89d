/*
 * Helpers that run one scan to its end and flatten its batches for comparison. scanAll keeps every
 * batch in arrival order, keysOf gives the entry keys sorted so a test can compare against a fixed
 * list whatever order the walk took, and errorsOf joins the error texts in batch order. writeFile
 * makes the parent folders and fills a file of the given size with one repeated byte.
 */
#include "media_scan_support.h"

#include <algorithm>

#include "library_test_support.h"
#include "test_support.h"

namespace quorel::test {

std::vector<data::MediaScanBatch> scanAll(data::SystemMediaScanSource& source,
                                          std::vector<std::string> excluded,
                                          std::vector<std::string> extra) {
    std::vector<data::MediaScanBatch> batches;
    // The receiver answers true so every batch keeps coming; awaitTask does not return until the
    // scan task ends, which keeps the captured vector alive for every call.
    awaitTask(source.scan(std::move(excluded), std::move(extra), [&](data::MediaScanBatch batch) {
        batches.push_back(std::move(batch));
        return true;
    }));
    return batches;
}

std::vector<std::string> keysOf(const std::vector<data::MediaScanBatch>& batches) {
    std::vector<std::string> keys;
    for (const auto& batch : batches) {
        for (const auto& entry : batch.entries) {
            keys.push_back(entry.key);
        }
    }
    // Sorting is byte-wise, so upper-case names come before lower-case ones.
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::vector<std::string> errorsOf(const std::vector<data::MediaScanBatch>& batches) {
    std::vector<std::string> errors;
    for (const auto& batch : batches) {
        errors.insert(errors.end(), batch.errors.begin(), batch.errors.end());
    }
    return errors;
}

void writeFile(const std::filesystem::path& path, size_t bytes) {
    std::filesystem::create_directories(path.parent_path());
    writeBytes(path.string(), std::vector<unsigned char>(bytes, 0x5a));
}

} // namespace quorel::test
