/*
 * Decides whether a locator names a local media file. ValidateLocalMediaPath first checks the text
 * and normalises it, then asks statfs and stat about the file system and the file, and finally
 * matches the extension against a fixed list. Each refusal throws InvalidMediaPath with its own
 * reason, and the text checks all come before any system call.
 */
#include "media_path_validation.h"

#include "quorel_toolkit/standard_message_codec.h"

#include <QDir>
#include <QString>

#include <array>
#include <string_view>
#include <sys/stat.h>
#include <sys/statfs.h>

namespace quorel_platform {

namespace {

// Counted in bytes of the UTF-8 text, not in characters.
constexpr size_t kMaxLocatorBytes = 32767;

// Lower case with the dot; the file's extension is lower-cased before it is matched here.
constexpr std::array<std::string_view, 32> kMediaExtensions = {
    ".mp3", ".flac", ".wav", ".m4a",  ".aac", ".ogg", ".opus", ".wma",  ".aiff", ".aif", ".alac",
    ".amr", ".ape",  ".ac3", ".caf",  ".m4b", ".mp4", ".mkv",  ".mov",  ".webm", ".avi", ".m4v",
    ".wmv", ".3gp",  ".3g2", ".mpeg", ".mpg", ".ts",  ".mts",  ".m2ts", ".flv",  ".vob",
};

// C0 controls, DEL and the C1 controls U+0080..U+009F (encoded as C2 80..C2 9F).
bool holdsControlCharacter(const std::string& text) {
    // Scans bytes. ValidateLocalMediaPath checks UTF-8 before calling this, so a 0xC2 is a lead
    // byte: C2 85 (U+0085) is refused while C2 A0 (U+00A0) passes.
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

bool isMediaExtension(const std::string& extension) {
    // Exact, case-sensitive match, so ".FLAC" fails here.
    for (const auto e : kMediaExtensions) {
        if (extension == e) {
            return true;
        }
    }
    return false;
}

bool isRemoteFileSystemType(long type) {
    // Only the low 32 bits are compared, so a magic number with the top bit set, such as
    // 0xFF534D42, matches whether f_type arrived sign-extended or not.
    switch (static_cast<unsigned long>(type) & 0xFFFFFFFFul) {
    case 0x6969:     // NFS
    case 0x517B:     // SMB
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x65735546: // FUSE (sshfs, network and cloud mounts)
    case 0x73757245: // Coda
    case 0x5346414F: // AFS
    case 0x6B414653: // kAFS
    case 0x01021997: // 9P
    case 0x564C:     // NCP
    case 0x00C36400: // Ceph
    case 0x47504653: // GPFS
    case 0x013111A8: // IBRIX
    case 0x0BD00BD0: // Lustre
    case 0x19830326: // FhGFS / BeeGFS
        return true;
    default:
        return false;
    }
}

std::string ValidateLocalMediaPath(const std::string& locator) {
    // The || chain stops at the first failure, so isValidUtf8 has passed before
    // holdsControlCharacter looks for C1 sequences.
    if (locator.empty() || locator.size() > kMaxLocatorBytes ||
        locator.find('\0') != std::string::npos || !quorel::toolkit::isValidUtf8(locator) ||
        holdsControlCharacter(locator)) {
        throw InvalidMediaPath("Invalid media path");
    }
    // Absolute, and naming a file rather than a folder.
    if (locator.front() != '/' || locator.back() == '/') {
        throw InvalidMediaPath("Invalid media path");
    }
    // cleanPath collapses repeated slashes and "." and ".." parts: "/home/u/../u//a.MP3" becomes
    // "/home/u/a.MP3".
    const std::string full = QDir::cleanPath(QString::fromStdString(locator)).toStdString();
    // A locator that cleans to the root, such as "/..", names no file.
    if (full.size() <= 1) {
        throw InvalidMediaPath("Invalid media path");
    }

    struct statfs fs {};
    // statfs fails when the path does not exist, so a missing file is reported before its file
    // system type is looked at.
    if (::statfs(full.c_str(), &fs) != 0) {
        throw InvalidMediaPath("Media file does not exist");
    }
    if (isRemoteFileSystemType(static_cast<long>(fs.f_type))) {
        throw InvalidMediaPath("Only local media files can be opened");
    }
    struct stat st {};
    // Only a regular file passes; folders, devices, sockets and FIFOs are refused as if missing.
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw InvalidMediaPath("Media file does not exist");
    }

    const size_t slash = full.rfind('/');
    const size_t dot = full.rfind('.');
    // The last dot must come after the last slash: "/a.b/file" has no extension, while
    // "/music/.hidden" yields ".hidden" and then fails the list.
    if (dot == std::string::npos || dot < slash) {
        throw InvalidMediaPath("Not a media file");
    }
    std::string extension = full.substr(dot);
    // ASCII-only lower-casing, so ".MP3" matches ".mp3" and other bytes stay as they are.
    for (auto& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (!isMediaExtension(extension)) {
        throw InvalidMediaPath("Not a media file");
    }
    return full;
}

} // namespace quorel_platform
