/*
 * Chooses the folder a picker opens in. pickerStartFolder takes the first non-empty default folder
 * that exists as a directory, else `home`. askPickerFolder awaits the source's answer, or returns
 * the home folder when no source is set.
 */
#include "features/library/picker_folder.h"

#include <QDir>
#include <QFileInfo>

namespace quorel::features::library {

QString pickerStartFolder(const std::vector<std::string>& defaultFolders, const QString& home) {
    for (const std::string& folder : defaultFolders) {
        const QString path = QString::fromStdString(folder);
        if (!path.isEmpty() && QFileInfo(path).isDir()) {
            return path;
        }
    }
    return home;
}

QCoro::Task<QString> askPickerFolder(PickerFolderSource source) {
    if (!source) {
        co_return QDir::homePath();
    }
    // `source` lives in this frame until its answer is in.
    QCoro::Task<QString> asking = source();
    co_return co_await asking;
}

} // namespace quorel::features::library
