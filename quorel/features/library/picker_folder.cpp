#include "features/library/picker_folder.h"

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

} // namespace quorel::features::library
