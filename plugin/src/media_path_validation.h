#pragma once

#include <stdexcept>
#include <string>

namespace quorel_platform {

// Why a locator was refused; the text stays inside the plug-in.
class InvalidMediaPath : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The 32 media extensions, lower case with the dot.
bool isMediaExtension(const std::string& extension);

// True for file systems whose files are not on this machine (network, FUSE).
bool isRemoteFileSystemType(long type);

// Accepts only an existing regular file with a media extension on a local file system, named by
// a non-empty, strictly valid UTF-8 absolute path of at most 32,767 bytes without control
// characters. Returns the normalised path; throws InvalidMediaPath.
std::string ValidateLocalMediaPath(const std::string& locator);

} // namespace quorel_platform
