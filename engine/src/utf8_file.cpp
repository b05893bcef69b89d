#include "utf8_file.h"

#include <cstring>
#include <sys/stat.h>

namespace quorel::engine {

bool isRegularFile(const char* path) {
    struct stat info {};
    return path != nullptr && ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

std::FILE* openFileUtf8(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr || path[0] == '\0') {
        return nullptr;
    }
    const bool reading = std::strchr(mode, 'r') != nullptr && std::strchr(mode, '+') == nullptr;
    std::FILE* file = std::fopen(path, mode);
    if (file == nullptr) {
        return nullptr;
    }
    if (reading) {
        // Check the opened file itself, so a path swapped after a check cannot slip through.
        struct stat info {};
        if (::fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
            std::fclose(file);
            return nullptr;
        }
    }
    return file;
}

} // namespace quorel::engine
