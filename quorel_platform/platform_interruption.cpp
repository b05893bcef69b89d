/*
 * Maps PlatformInterruption values to and from the names they travel under on the channel, with
 * both directions scanning one shared table so a value and its name always agree.
 */
#include "platform_interruption.h"

#include <array>
#include <utility>

namespace quorel {

namespace {
// Lookups scan all 11 entries linearly, so the order of the entries here does not matter.
constexpr std::array<std::pair<PlatformInterruption, const char*>, 11> kNames = {{
    {PlatformInterruption::locked, "locked"},
    {PlatformInterruption::backgrounded, "backgrounded"},
    {PlatformInterruption::audioFocusDucked, "audioFocusDucked"},
    {PlatformInterruption::audioFocusLost, "audioFocusLost"},
    {PlatformInterruption::audioFocusGained, "audioFocusGained"},
    {PlatformInterruption::previewFocusLost, "previewFocusLost"},
    {PlatformInterruption::previewFocusDucked, "previewFocusDucked"},
    {PlatformInterruption::previewFocusGained, "previewFocusGained"},
    {PlatformInterruption::stopRequested, "stopRequested"},
    {PlatformInterruption::outputChanged, "outputChanged"},
    {PlatformInterruption::suspending, "suspending"},
}};
} // namespace

const char* platformInterruptionName(PlatformInterruption value) {
    for (const auto& [v, name] : kNames) {
        if (v == value) {
            return name;
        }
    }
    // A value missing from the table, such as one cast from an out-of-range integer, yields the
    // empty name.
    return "";
}

std::optional<PlatformInterruption> platformInterruptionFromName(std::string_view name) {
    for (const auto& [v, text] : kNames) {
        if (name == text) {
            return v;
        }
    }
    return std::nullopt;
}

} // namespace quorel
