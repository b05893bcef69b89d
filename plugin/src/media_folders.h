#pragma once

#include <string>
#include <vector>

namespace quorel_platform {

// The user's Music, Videos and Downloads folders from the XDG user directories, in this order,
// without trailing separators; duplicates, folders that are the home folder itself (where XDG
// puts a directory the user has not set) and names that are not valid text are left out.
std::vector<std::string> DefaultMediaFolders();

} // namespace quorel_platform
