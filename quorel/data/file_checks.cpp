/*
 * Answers two questions about paths without changing anything: whether a path is an existing
 * regular file, and whether it lies strictly inside a folder. isWithinFolder first checks the
 * paths as written. It then resolves links in the folder and in the path's parent and repeats the
 * same lexical check on the results.
 */
#include "data/file_checks.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "data/library_errors.h"

namespace quorel::data {

namespace fs = std::filesystem;

namespace {

bool lexicallyWithin(const fs::path& folder, const fs::path& path) {
    if (!folder.is_absolute() || !path.is_absolute()) {
        return false;
    }
    const fs::path base = folder.lexically_normal();
    const fs::path child = path.lexically_normal();
    auto b = base.begin();
    auto c = child.begin();
    for (; b != base.end(); ++b) {
        if (b->empty()) {
            continue; // trailing separator of the folder
        }
        if (c == child.end() || *b != *c) {
            return false;
        }
        ++c;
    }
    // Every folder component matched. The path is inside only if a non-empty component remains:
    // /a/b within /a is true, while /a and /a/ within /a are false.
    for (; c != child.end(); ++c) {
        if (!c->empty()) {
            return true;
        }
    }
    return false;
}

} // namespace

bool isExistingFile(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return false;
        }
        throw FileSystemException(std::string("Cannot test file: ") + std::strerror(errno),
                                  path.string());
    }
    return S_ISREG(status.st_mode);
}

bool isWithinFolder(const fs::path& folder, const fs::path& path) {
    if (!lexicallyWithin(folder, path)) {
        return false;
    }
    std::error_code error;
    const fs::path realFolder = fs::weakly_canonical(folder, error);
    if (error) {
        return false;
    }
    const fs::path normal = path.lexically_normal();
    // Only the parent is resolved, so a final component that is itself a link is judged by its own
    // name, not by its target.
    const fs::path realParent = fs::weakly_canonical(normal.parent_path(), error);
    if (error) {
        return false;
    }
    return lexicallyWithin(realFolder, realParent / normal.filename());
}

} // namespace quorel::data
