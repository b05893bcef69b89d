#pragma once

#include "app/app_export.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

namespace quorel::features::library {

// Where the file and folder pickers open: the first of the default media folders (the
// platform's list, Music first) that is a folder now, else `home`. A listed folder that does not
// exist (a new user's ~/Music) is passed over, since a picker cannot show it.
QUOREL_APP_EXPORT QString pickerStartFolder(const std::vector<std::string>& defaultFolders,
                                            const QString& home);

// The platform's answer, asked when a picker opens; absent in tests, where the home folder
// stands in.
using PickerFolderSource = std::function<QCoro::Task<QString>()>;

// Where a picker opens now: `source`'s answer, or the home folder without a source.
QUOREL_APP_EXPORT QCoro::Task<QString> askPickerFolder(PickerFolderSource source);

} // namespace quorel::features::library
