#pragma once

// Everything the screens read from the session controller, copied at one moment. The surface
// applies one snapshot after every change notice; tests build snapshots by hand to show a page
// in a state the real controllers reach only with a network.

#include "quorel_audio/playback_audio_status.h"
#include "shared/group_models.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace quorel::session {

class SessionController;

struct SessionSnapshot {
    SessionPhase phase = SessionPhase::disconnected;
    std::optional<QString> sessionId;
    std::optional<QString> masterId;
    std::optional<QString> taskId;
    DeviceMember device{QString(), QString(), QString(), QString(), 0, 1.0, AudioChannel::stereo,
                        false};
    std::optional<QString> takeoverRequesterId;
    bool awaitingAcceptance = false;
    bool masterSelectionRequired = false;
    double focusAttenuation = 1.0;
    std::vector<QString> readyIds;
    PlaybackMode playbackMode = PlaybackMode::sequential;
    PlaybackMode activePlaybackMode = PlaybackMode::sequential;
    quorel::audio::PlaybackAudioStatus audioStatus;
    int queueIndex = -1;
    int skippedCount = 0;
    std::optional<PlayableTrack> track;
    std::optional<QString> notice;
    std::optional<QString> error;
    std::vector<DeviceMember> members;
    std::vector<JoinRequest> pendingJoins;
    // Discovered groups with the discovery's key for each.
    std::vector<std::pair<QString, DiscoveredRoom>> rooms;
    std::vector<PlayableTrack> queue;
    bool canNextTrack = false;
    bool canPreviousTrack = false;
    QStringList localAddresses;
    int serverPort = 0;

    // Derived as the controller derives them.
    bool isMaster() const { return sessionId.has_value() && masterId == device.id(); }
    bool canSelectResources() const { return isMaster() && !masterSelectionRequired; }

    static SessionSnapshot of(const SessionController& session);
};

} // namespace quorel::session
