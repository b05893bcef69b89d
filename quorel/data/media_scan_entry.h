#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>

namespace quorel::data {

// One media file found by a scan (or picked): what the scan page lists and an import copies.
struct MediaScanEntry {
    std::string key{};       // path key (see pathKey)
    std::string locator{};   // the normalised absolute path the actions and copies use
    std::string name{};      // display name
    std::string category{};  // "audio" or "video"
    std::string directory{}; // the folder part of locator
    int64_t size = 0;        // bytes when found
    int64_t modifiedMs = 0;  // floored milliseconds since the epoch when found
    int64_t durationMs = 0;  // a scan always leaves it 0

    // [key, size, modifiedMs] as compact JSON.
    std::string sourceKey() const;

    // Describes a regular file (links followed), looked at off the event loop; `name` is the
    // picked name when given. A path that is no regular file, or is not UTF-8, fails with
    // FileSystemException "文件不存在或无法读取".
    static QCoro::Task<MediaScanEntry> fromFile(std::string path,
                                                std::optional<std::string> name = std::nullopt);

    bool operator==(const MediaScanEntry&) const = default;
};

} // namespace quorel::data
