/*
 * Walks folder trees on the calling thread and hands the media files it finds to
 * MediaScanWalk::deliver in batches of 100. Walker runs a depth-first search over an explicit
 * stack of resolved roots. It skips excluded paths, hidden and listed folder names, pseudo file
 * systems, and folders already seen by path or by device and inode, so link cycles and bind mounts
 * end. Only non-empty regular files with an audio or video extension become entries. Unreadable
 * folders become error lines sent with the last batch, which a superseded walk or a false answer
 * from deliver never sends.
 */
#include "data/media_scan_walk.h"

#include "quorel_toolkit/standard_message_codec.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "data/media_category.h"
#include "data/media_scan_entry.h"
#include "data/modified_time.h"
#include "data/source_key.h"

namespace quorel::data {

namespace {

constexpr size_t kBatchSize = 100;
constexpr const char* kUnreadableFolder = "无法读取文件夹：";

// Compared with the lower-cased base name.
constexpr std::array<const char*, 10> kSkippedFolders = {"$recycle.bin",
                                                         "system volume information",
                                                         "windows",
                                                         "program files",
                                                         "program files (x86)",
                                                         "programdata",
                                                         "appdata",
                                                         "node_modules",
                                                         "build",
                                                         "dist"};

// Kernel interfaces mounted as folders; walking them reads nothing a user keeps and some of
// them never end.
constexpr std::array<const char*, 23> kPseudoTypes = {
    "proc",      "sysfs",      "devtmpfs",    "devpts",  "cgroup", "cgroup2",
    "debugfs",   "tracefs",    "securityfs",  "pstore",  "bpf",    "configfs",
    "mqueue",    "hugetlbfs",  "binfmt_misc", "fusectl", "autofs", "efivarfs",
    "selinuxfs", "rpc_pipefs", "nsfs",        "usbfs",   "nfsd"};

// Only ASCII A–Z change; other bytes, including UTF-8 sequences, pass through as they are.
std::string asciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

bool isSkippedFolderName(const std::string& name) {
    // Any name starting with a dot, such as .git or .cache, is skipped along with the listed
    // names.
    if (!name.empty() && name.front() == '.') {
        return true;
    }
    const std::string lower = asciiLower(name);
    return std::find(kSkippedFolders.begin(), kSkippedFolders.end(), lower) !=
           kSkippedFolders.end();
}

std::string childPath(const std::string& folder, const char* name) {
    // Avoids a doubled slash under the root: "/" and "usr" give "/usr", while "/home" and "a" give
    // "/home/a".
    return folder == "/" ? "/" + std::string(name) : folder + "/" + name;
}

// Devices of the pseudo mounts this process sees, read once per walk. devtmpfs reports the
// memory file system's magic number, so only the mount table tells it apart from /tmp.
std::set<dev_t> pseudoMountDevices() {
    std::set<dev_t> devices;
    // An unreadable table leaves the set empty, and only isPseudoFileSystemMagic then screens such
    // folders.
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        // id parent major:minor root mountpoint options [optional...] - type source super
        std::istringstream fields(line);
        std::string id, parent, numbers;
        fields >> id >> parent >> numbers;
        // The " - " separator follows a variable number of optional fields, so the type is found
        // by it rather than by position.
        const auto separator = line.find(" - ");
        if (separator == std::string::npos) {
            continue;
        }
        std::istringstream tail(line.substr(separator + 3));
        std::string type;
        tail >> type;
        if (std::find(kPseudoTypes.begin(), kPseudoTypes.end(), type) == kPseudoTypes.end()) {
            continue;
        }
        unsigned major = 0, minor = 0;
        // numbers is the third field, e.g. "0:22", which becomes the device number compared with
        // st_dev.
        if (std::sscanf(numbers.c_str(), "%u:%u", &major, &minor) == 2) {
            devices.insert(makedev(major, minor));
        }
    }
    return devices;
}

class Walker {
public:
    explicit Walker(const MediaScanWalk& walk) : walk_(walk), pseudoDevices_(pseudoMountDevices()) {
        for (const auto& path : walk.excludedPaths) {
            if (path.empty()) {
                continue;
            }
            excludedKeys_.push_back(pathKey(path));
            // The same folder reached through a link is excluded too.
            char resolved[PATH_MAX];
            if (::realpath(path.c_str(), resolved) != nullptr) {
                excludedKeys_.emplace_back(resolved);
            }
            struct stat status {};
            // The device and inode pair also catches the folder through a bind mount, where no
            // path prefix matches.
            if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
                excludedFolders_.insert({status.st_dev, status.st_ino});
            }
        }
    }

    void run() {
        std::vector<std::string> stack;
        for (const auto& root : walk_.roots) {
            if (root.empty()) {
                continue;
            }
            // A root that is a link is resolved once; a dangling one gives nothing.
            char resolved[PATH_MAX];
            const std::string absolute = pathKey(root);
            if (::realpath(absolute.c_str(), resolved) == nullptr) {
                continue;
            }
            stack.emplace_back(resolved);
        }
        // The stack is last in, first out: a folder's subfolders are walked before its siblings,
        // in reverse listing order.
        while (!stack.empty()) {
            if (walk_.superseded()) {
                return;
            }
            const std::string folder = std::move(stack.back());
            stack.pop_back();
            // Overlapping roots can reach the same folder twice; the path set drops the second
            // visit before any system call.
            if (!visitedKeys_.insert(folder).second || isExcluded(folder)) {
                continue;
            }
            if (!walkFolder(folder, stack)) {
                return;
            }
        }
        // A walk superseded during its last folder sends nothing more, not even its errors.
        if (walk_.superseded()) {
            return;
        }
        // The last batch carries the remaining entries (fewer than 100, possibly none) and every
        // error line collected.
        MediaScanBatch last;
        last.entries = std::move(entries_);
        last.errors = std::move(errors_);
        walk_.deliver(std::move(last));
    }

private:
    bool isExcluded(const std::string& path) const {
        return std::any_of(excludedKeys_.begin(), excludedKeys_.end(),
                           [&](const auto& key) { return pathIsWithinOrEqual(key, path); });
    }

    // Answers false when the walk must end at once (superseded or nobody listening).
    bool walkFolder(const std::string& folder, std::vector<std::string>& stack) {
        int fd =
            ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // Gone, not a folder, or a link by now: nothing to walk and nothing to report.
            if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
                errors_.push_back(kUnreadableFolder + folder);
            }
            return true;
        }
        struct stat status {};
        struct statfs fileSystem {};
        if (::fstat(fd, &status) != 0 || ::fstatfs(fd, &fileSystem) != 0) {
            ::close(fd);
            errors_.push_back(kUnreadableFolder + folder);
            return true;
        }
        const std::pair<dev_t, ino_t> identity{status.st_dev, status.st_ino};
        // A folder that a second path, such as a bind mount, reaches after the path set let it
        // through stops here. Excluded folders and pseudo file systems stop here too.
        if (!visitedFolders_.insert(identity).second || excludedFolders_.contains(identity) ||
            pseudoDevices_.contains(status.st_dev) ||
            isPseudoFileSystemMagic(static_cast<long>(fileSystem.f_type))) {
            ::close(fd);
            return true;
        }
        // From here the listing owns fd and closedir releases it; the earlier branches close fd
        // themselves.
        DIR* listing = ::fdopendir(fd);
        if (listing == nullptr) {
            ::close(fd);
            errors_.push_back(kUnreadableFolder + folder);
            return true;
        }
        bool keepGoing = true;
        for (;;) {
            // errno is cleared first because readdir signals an error only through errno, with the
            // same null it returns at the end.
            errno = 0;
            const dirent* entity = ::readdir(listing);
            if (entity == nullptr) {
                if (errno != 0) {
                    errors_.push_back(kUnreadableFolder + folder);
                }
                break;
            }
            if (walk_.superseded()) {
                keepGoing = false;
                break;
            }
            if (!visitEntity(::dirfd(listing), folder, *entity, stack)) {
                keepGoing = false;
                break;
            }
        }
        ::closedir(listing);
        return keepGoing;
    }

    bool visitEntity(int folderFd, const std::string& folder, const dirent& entity,
                     std::vector<std::string>& stack) {
        const std::string name = entity.d_name;
        // Names that are not valid UTF-8 are left out, folders included, so nothing under them is
        // walked.
        if (name == "." || name == ".." || !quorel::toolkit::isValidUtf8(name)) {
            return true;
        }
        const std::string path = childPath(folder, entity.d_name);
        if (isExcluded(path)) {
            return true;
        }
        unsigned char type = entity.d_type;
        struct stat status {};
        bool haveStatus = false;
        // Some file systems leave d_type unknown. fstatat without following links fills it in, and
        // anything neither folder nor regular file is marked as a link and skipped below.
        if (type == DT_UNKNOWN) {
            if (::fstatat(folderFd, entity.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                return true;
            }
            haveStatus = true;
            type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR) {
            // Folder names are checked only here, so a skipped name given as a root is still
            // walked.
            if (!isSkippedFolderName(name)) {
                stack.push_back(path);
            }
            return true;
        }
        if (type != DT_REG) {
            return true; // links, devices, sockets, FIFOs
        }
        // The extension is checked before the stat, so non-media files cost no extra system call.
        const auto category = mediaCategory(name);
        if (!category) {
            return true;
        }
        if (!haveStatus && ::fstatat(folderFd, entity.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return true;
        }
        // Confirms a regular file when the type came from d_type; empty files are never listed.
        if (!S_ISREG(status.st_mode) || status.st_size <= 0) {
            return true;
        }
        MediaScanEntry found;
        found.key = path;
        found.locator = path;
        found.name = name;
        found.category = *category;
        found.directory = folder;
        found.size = static_cast<int64_t>(status.st_size);
        found.modifiedMs = modifiedMs(status);
        found.durationMs = 0;
        entries_.push_back(std::move(found));
        // When the 100th entry arrives the batch goes out at once, and deliver answering false
        // ends the walk.
        if (entries_.size() == kBatchSize) {
            MediaScanBatch batch;
            batch.entries = std::move(entries_);
            entries_.clear();
            return walk_.deliver(std::move(batch));
        }
        return true;
    }

    const MediaScanWalk& walk_;
    const std::set<dev_t> pseudoDevices_;
    std::vector<std::string> excludedKeys_;
    std::set<std::pair<dev_t, ino_t>> excludedFolders_;
    std::set<std::string> visitedKeys_;
    std::set<std::pair<dev_t, ino_t>> visitedFolders_;
    std::vector<MediaScanEntry> entries_;
    std::vector<std::string> errors_;
};

} // namespace

// Each run builds a new Walker, so visited sets and pseudo devices are fresh per walk.
void MediaScanWalk::run() const {
    Walker walker(*this);
    walker.run();
}

// Compares bytes, not path components: "/a" contains "/a" and "/a/b" but not "/ab". A folder
// ending in "/", such as "/", contains every absolute path, and an empty folder matches nothing.
bool pathIsWithinOrEqual(const std::string& folder, const std::string& path) {
    if (folder.empty() || path.size() < folder.size() ||
        path.compare(0, folder.size(), folder) != 0) {
        return false;
    }
    return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

bool isPseudoFileSystemMagic(long magic) {
    // Only the low 32 bits are compared, so a magic with the top bit set matches whether f_type
    // holds it sign-extended or not.
    switch (static_cast<unsigned long>(magic) & 0xFFFFFFFFUL) {
    case 0x9fa0UL:     // proc
    case 0x62656572UL: // sysfs
    case 0x1cd1UL:     // devpts
    case 0x27e0ebUL:   // cgroup
    case 0x63677270UL: // cgroup2
    case 0x64626720UL: // debugfs
    case 0x74726163UL: // tracefs
    case 0x73636673UL: // securityfs
    case 0x6165676cUL: // pstore
    case 0xcafe4a11UL: // bpf
    case 0x62656570UL: // configfs
    case 0x19800202UL: // mqueue
    case 0x958458f6UL: // hugetlbfs
    case 0x42494e4dUL: // binfmt_misc
    case 0x65735543UL: // fusectl
    case 0x0187UL:     // autofs
    case 0xde5e81e4UL: // efivarfs
    case 0xf97cff8cUL: // selinuxfs
    case 0x6e736673UL: // nsfs
        return true;
    default:
        return false;
    }
}

} // namespace quorel::data
