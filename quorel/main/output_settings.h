#pragma once
// The stored output settings ("volume", "channel", "muted") read back tolerantly, and the
// signature that decides when they are written again.
#include "app/app_export.h"
#include "shared/group_models.h"

#include <QString>
#include <optional>
#include <string>

namespace quorel::main {

// A decimal number, surrounding blanks allowed; absent, unreadable or NaN gives 1, anything
// else (infinities included) is clamped to 0..1.
QUOREL_APP_EXPORT double storedVolume(const std::optional<std::string>& text);
// The channel of exactly that name; stereo otherwise.
QUOREL_APP_EXPORT AudioChannel storedChannel(const std::optional<std::string>& text);
// Exactly "true".
QUOREL_APP_EXPORT bool storedMuted(const std::optional<std::string>& text);

// The shortest decimal text that reads back as `volume`, a whole number with ".0".
QUOREL_APP_EXPORT QString volumeText(double volume);
// volume "/" channel "/" muted, e.g. "1.0/stereo/false".
QUOREL_APP_EXPORT QString outputSignature(double volume, AudioChannel channel, bool muted);

} // namespace quorel::main
