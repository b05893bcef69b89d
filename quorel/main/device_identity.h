#pragma once
// Who this device is: its id and name as stored in the settings.
#include "app/app_export.h"

#include <QString>

namespace quorel::data {
class LibraryRepository;
}

namespace quorel::main {

struct DeviceIdentity {
    QString id;
    QString name;
};

// Reads "deviceId" (a new UUID v4 when absent or blank) and writes it back in every case; reads
// "deviceName", else the host name, else "奎若设备" (a blank text counts as absent). The name is
// not written.
QUOREL_APP_EXPORT DeviceIdentity readDeviceIdentity(data::LibraryRepository& repository,
                                                    const QString& hostName);

} // namespace quorel::main
