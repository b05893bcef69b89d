/*
 * Reads the manual join text as a master's host and port, giving nothing for blank text and
 * throwing ManualJoinAddressError for anything that cannot be read.
 */
#include "features/devices/manual_join_address.h"

#include <QUrl>

namespace quorel::features::devices {

ManualJoinAddressError::ManualJoinAddressError()
    : std::runtime_error("请输入有效的 IP 地址和端口。") {}

std::optional<JoinAddress> parseJoinAddress(const QString& typed) {
    QString text = typed.trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    if (!text.contains(QStringLiteral("://"))) {
        text.prepend(QStringLiteral("ws://"));
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        throw ManualJoinAddressError();
    }
    const int port = url.port(-1);
    if (port == -1) {
        // A port above 65535 already made the URI invalid; here none was named.
        return JoinAddress{url.host(), kDefaultMasterPort};
    }
    // Port 0 passes the URI check, so it is refused here.
    if (port < 1 || port > 65535) {
        throw ManualJoinAddressError();
    }
    return JoinAddress{url.host(), port};
}

} // namespace quorel::features::devices
