#pragma once

// What the preview shows: its state, position and length, and an error text for the user.

#include <QMetaType>
#include <QObject>

#include <cstdint>
#include <optional>
#include <string>

namespace quorel::preview {

Q_NAMESPACE

enum class PreviewState { idle, loading, paused, playing, completed, failed };
Q_ENUM_NS(PreviewState)

struct PreviewStatus {
    PreviewState state = PreviewState::idle;
    int64_t positionMs = 0;
    int64_t durationMs = 0;
    std::optional<std::string> error;

    bool operator==(const PreviewStatus&) const = default;
};

} // namespace quorel::preview

Q_DECLARE_METATYPE(quorel::preview::PreviewStatus)
