/*
 * Resolves this device's identity from the repository settings: a stored id, or a freshly
 * generated UUID that is then saved, and a name from settings, else the host name, else a fixed
 * fallback name.
 */
#include "device_identity.h"

#include "data/library_repository.h"

#include <QUuid>

namespace quorel::main {

namespace {

// Treats a missing setting and one that is empty or only whitespace alike as absent; a non-blank
// value is returned untrimmed, so " pc " stays " pc ".
std::optional<QString> present(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    QString value = QString::fromStdString(*text);
    if (value.trimmed().isEmpty()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

DeviceIdentity readDeviceIdentity(data::LibraryRepository& repository, const QString& hostName) {
    DeviceIdentity identity;
    // value_or takes its argument eagerly, so a UUID is generated even when a stored id exists and
    // is then discarded.
    identity.id = present(repository.setting("deviceId"))
                      .value_or(QUuid::createUuid().toString(QUuid::WithoutBraces));
    // Written back even when unchanged, so a freshly generated id is the one every later read
    // returns.
    repository.setSetting("deviceId", identity.id.toStdString());
    if (auto stored = present(repository.setting("deviceName"))) {
        identity.name = *stored;
    } else if (!hostName.trimmed().isEmpty()) {
        identity.name = hostName;
    } else {
        identity.name = QString::fromUtf8("奎若设备");
    }
    return identity;
}

} // namespace quorel::main
