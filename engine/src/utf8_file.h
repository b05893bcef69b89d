#pragma once

#include <cstdio>

namespace quorel::engine {

// True when `path` names a regular file (after following links). A directory is not readable.
bool isRegularFile(const char* path);

// Opens a UTF-8 path with a C stdio mode such as "rb" or "wb". The path goes to the system as it
// is: Linux file names are bytes, so no conversion is needed or wanted. A read mode refuses
// anything that is not a regular file. Returns null on failure.
std::FILE* openFileUtf8(const char* path, const char* mode);

} // namespace quorel::engine
