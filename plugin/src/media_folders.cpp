/*
 * Collects the writable Music, Movies and Download locations from QStandardPaths. It keeps those
 * that are absolute, decode as valid text, are distinct and are not the home folder itself, and
 * returns them as std::string in that order.
 */
#include "media_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace quorel_platform {

namespace {

// Drops trailing slashes but keeps a lone root: "/home/u/Music//" becomes "/home/u/Music", while
// "/" stays "/".
QString stripTrailingSeparators(QString path) {
    while (path.size() > 1 && path.endsWith(u'/')) {
        path.chop(1);
    }
    return path;
}

bool isHomeFolder(const QString& path) {
    const QString home = QDir::cleanPath(QDir::homePath());
    if (QDir::cleanPath(path) == home) {
        return true;
    }
    // Canonical paths resolve symbolic links; a path that does not exist yields an empty string,
    // which is never taken for home.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(home).canonicalFilePath();
}

} // namespace

std::vector<std::string> DefaultMediaFolders() {
    std::vector<QString> accepted;
    std::vector<std::string> result;
    for (const auto location : {QStandardPaths::MusicLocation, QStandardPaths::MoviesLocation,
                                QStandardPaths::DownloadLocation}) {
        QString path = stripTrailingSeparators(QStandardPaths::writableLocation(location));
        // Linux names are case-sensitive: only the same text is the same folder.
        if (path.isEmpty() || !path.startsWith(u'/') || isHomeFolder(path) ||
            path.contains(QChar::ReplacementCharacter) ||
            std::find(accepted.begin(), accepted.end(), path) != accepted.end()) {
            continue;
        }
        // accepted keeps the QString form for the exact-text duplicate test, while result holds
        // what is returned.
        accepted.push_back(path);
        result.push_back(path.toStdString());
    }
    return result;
}

} // namespace quorel_platform
