#pragma once

#include "app/app_export.h"

#include <QString>
#include <optional>
#include <stdexcept>

namespace quorel::features::devices {

// What the user typed into the manual join could not be read as a master's address. Its text
// is the message alone, so the user reads it without a kind name in front.
class QUOREL_APP_EXPORT ManualJoinAddressError : public std::runtime_error {
public:
    ManualJoinAddressError();
};

struct JoinAddress {
    QString host;
    int port;
    bool operator==(const JoinAddress&) const = default;
};

inline constexpr int kDefaultMasterPort = 19786;

// The manual join's address rules: surrounding white space is trimmed; empty text gives nothing;
// text without "://" gets "ws://" in front and is parsed as a URI; a URI that does not parse,
// has no host, or names a port outside 1..65535 throws ManualJoinAddressError. Without a port
// the master's default port.
QUOREL_APP_EXPORT std::optional<JoinAddress> parseJoinAddress(const QString& text);

} // namespace quorel::features::devices
