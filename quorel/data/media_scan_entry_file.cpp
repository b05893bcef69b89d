/*
 * Describes one picked file as a MediaScanEntry. fromFile hands describe to onFilePool and awaits
 * its result. describe throws FileSystemException with kMissing when the path is not UTF-8 or is
 * not a regular file; otherwise it fills every field from the path and one stat.
 */
#include <filesystem>

#include <sys/stat.h>

#include "data/file_work_pool.h"
#include "data/library_errors.h"
#include "data/media_category.h"
#include "data/media_scan_entry.h"
#include "data/media_scan_walk.h"
#include "data/modified_time.h"
#include "data/source_key.h"
#include "quorel_toolkit/standard_message_codec.h"

namespace quorel::data {

namespace {

constexpr const char* kMissing = "文件不存在或无法读取";

MediaScanEntry describe(const std::string& path, const std::optional<std::string>& name) {
    struct stat status {};
    // stat follows links, so a link to a regular file passes; a folder, device or dangling link
    // throws.
    if (!quorel::toolkit::isValidUtf8(path) || ::stat(path.c_str(), &status) != 0 ||
        !S_ISREG(status.st_mode)) {
        throw FileSystemException(kMissing, path);
    }
    MediaScanEntry entry;
    entry.key = pathKey(path);
    entry.locator = entry.key;
    entry.directory = std::filesystem::path(entry.locator).parent_path().string();
    entry.name = name ? *name : std::filesystem::path(path).filename().string();
    // The picked name, when given, decides the category instead of the path; an extension in
    // neither list falls back to audio.
    entry.category = mediaCategory(name ? *name : path).value_or(kAudioCategory);
    entry.size = static_cast<int64_t>(status.st_size);
    entry.modifiedMs = modifiedMs(status);
    entry.durationMs = 0;
    return entry;
}

} // namespace

QCoro::Task<MediaScanEntry> MediaScanEntry::fromFile(std::string path,
                                                     std::optional<std::string> name) {
    // The lambda owns moved copies of path and name, so it does not refer to this coroutine's
    // parameters.
    auto looking = onFilePool(
        [path = std::move(path), name = std::move(name)] { return describe(path, name); });
    co_return co_await std::move(looking);
}

} // namespace quorel::data
