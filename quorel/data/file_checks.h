#pragma once

#include <filesystem>

namespace quorel::data {

// True when `path` names an existing regular file (links followed). A missing file or folder
// on the way answers false; any other failure to look raises FileSystemException.
bool isExistingFile(const std::filesystem::path& path);

// True when `path` lies strictly inside `folder`, both as written (after removing "." and "..")
// and after resolving links in the folders on the way, so that neither ".." nor a linked
// sub-folder can lead outside.
bool isWithinFolder(const std::filesystem::path& folder, const std::filesystem::path& path);

} // namespace quorel::data
