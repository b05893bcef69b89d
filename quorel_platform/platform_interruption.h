#pragma once

#include <QObject>

#include <optional>
#include <string_view>

namespace quorel {

Q_NAMESPACE

// What the platform tells the application; on the channel each travels as its name.
enum class PlatformInterruption {
    locked,
    backgrounded,
    audioFocusDucked,
    audioFocusLost,
    audioFocusGained,
    previewFocusLost,
    previewFocusDucked,
    previewFocusGained,
    stopRequested,
    outputChanged,
    suspending,
};
Q_ENUM_NS(PlatformInterruption)

const char* platformInterruptionName(PlatformInterruption value);
// The value whose name is exactly `name`, else none.
std::optional<PlatformInterruption> platformInterruptionFromName(std::string_view name);

} // namespace quorel
