/*
 * Cleans a data folder after a crash and keeps a second process out of it. InstanceLock takes a
 * non-blocking exclusive flock on the temp folder. sweepLeftovers lists the plain files and links
 * in temp, originals and playable without following links. It picks the names no loaded item
 * claims and unlinks them, collecting paths it could not delete instead of stopping.
 */
#include "data/leftover_sweep.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorel::data {

namespace fs = std::filesystem;

namespace {

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// 8-4-4-4-12 hexadecimal digits.
bool isUuid(std::string_view text) {
    // Dashes must sit at 8, 13, 18 and 23; every other character must be a hex digit, in either
    // case.
    if (text.size() != 36) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isHex(text[i])) {
            return false;
        }
    }
    return true;
}

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string fileNameOf(const std::string& path) {
    return fs::path(path).filename().string();
}

// Names of the regular files and links in a folder, without following links.
std::vector<std::string> plainEntries(const fs::path& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened, including a missing one, yields no names, so nothing is
    // deleted there.
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat status {};
        // AT_SYMLINK_NOFOLLOW reports a link as itself, so a link's target is never examined;
        // folders and entries whose status fails are skipped.
        if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)) {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

void removeAll(const fs::path& folder, const std::vector<std::string>& names,
               std::vector<fs::path>& failed) {
    for (const auto& name : names) {
        const fs::path path = folder / name;
        // unlink removes the entry, never a link's target; a name already gone (ENOENT) counts as
        // removed.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            failed.push_back(path);
        }
    }
}

} // namespace

InstanceLock::InstanceLock(const fs::path& temp) {
    // O_CLOEXEC keeps a started child process from inheriting the descriptor, and with it the
    // lock.
    const int fd = ::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    // LOCK_NB makes a lock held elsewhere fail at once instead of waiting; fd_ then stays -1.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) {
        ::close(fd_); // releases the lock
    }
}

bool isOwnTemporaryName(const std::string& name) {
    const std::string_view text = name;
    if (endsWith(text, ".import-part")) {
        return isUuid(text.substr(0, text.size() - std::string_view(".import-part").size()));
    }
    std::string_view stem = text;
    if (endsWith(stem, ".source.wav")) {
        stem.remove_suffix(std::string_view(".source.wav").size());
    }
    if (!endsWith(stem, ".flac")) {
        return false;
    }
    stem.remove_suffix(std::string_view(".flac").size());
    // 73 characters are two 36-character uuids joined by a dash at position 36. ".source.wav" was
    // stripped first, so both name forms pass.
    return stem.size() == 73 && stem[36] == '-' && isUuid(stem.substr(0, 36)) &&
           isUuid(stem.substr(37));
}

std::vector<fs::path> sweepLeftovers(const fs::path& temp, const fs::path& originals,
                                     const fs::path& playable,
                                     const std::vector<LibraryItem>& items) {
    std::set<std::string> ids;
    std::set<std::string> namedOriginals;
    std::set<std::string> namedCopies;
    for (const auto& item : items) {
        ids.insert(item.id);
        namedOriginals.insert(fileNameOf(item.originalPath));
        if (item.playablePath) {
            namedCopies.insert(fileNameOf(*item.playablePath));
        }
    }
    std::vector<fs::path> failed;

    std::vector<std::string> doomed;
    for (const auto& name : plainEntries(temp)) {
        if (isOwnTemporaryName(name)) {
            doomed.push_back(name);
        }
    }
    removeAll(temp, doomed, failed);

    // An original is named by its item's id (the name stem) or by a row's file name.
    doomed.clear();
    for (const auto& name : plainEntries(originals)) {
        // The stem runs to the first dot: "a.b.flac" gives "a", and a name with no dot is its own
        // stem.
        const std::string stem = name.substr(0, name.find('.'));
        if (!ids.contains(stem) && !namedOriginals.contains(name)) {
            doomed.push_back(name);
        }
    }
    removeAll(originals, doomed, failed);

    // A copy left by a conversion that ended before its row named it.
    doomed.clear();
    for (const auto& name : plainEntries(playable)) {
        // Copies are kept only by exact file name, so a copy no row records is removed.
        if (!namedCopies.contains(name)) {
            doomed.push_back(name);
        }
    }
    removeAll(playable, doomed, failed);
    return failed;
}

} // namespace quorel::data
