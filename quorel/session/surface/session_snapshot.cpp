/*
 * Copies every field the screens read from a SessionController into one SessionSnapshot value, so
 * later reads all see the same moment.
 */
#include "session/surface/session_snapshot.h"

#include "session/session_controller.h"

namespace quorel::session {

// Only reads the controller through a const reference. The fields are plain values, so the result
// no longer follows the controller once returned.
SessionSnapshot SessionSnapshot::of(const SessionController& s) {
    SessionSnapshot out;
    out.phase = s.phase();
    out.sessionId = s.sessionId();
    out.masterId = s.masterId();
    out.taskId = s.taskId();
    out.device = s.device();
    out.takeoverRequesterId = s.takeoverRequesterId();
    out.awaitingAcceptance = s.awaitingAcceptance();
    out.masterSelectionRequired = s.masterSelectionRequired();
    out.focusAttenuation = s.focusAttenuation();
    out.readyIds = s.readyIds();
    out.playbackMode = s.playbackMode();
    out.activePlaybackMode = s.activePlaybackMode();
    out.audioStatus = s.audioStatus();
    out.queueIndex = s.queueIndex();
    out.skippedCount = s.skippedCount();
    out.track = s.track();
    out.notice = s.notice();
    out.error = s.error();
    out.members = s.members();
    out.pendingJoins = s.pendingJoins();
    // Takes the keyed form of the discovered rooms, so each room arrives with the key the surface
    // uses for its list row.
    out.rooms = s.keyedDiscoveredRooms();
    out.queue = s.queue();
    out.canNextTrack = s.canNextTrack();
    out.canPreviousTrack = s.canPreviousTrack();
    out.localAddresses = s.localAddresses();
    out.serverPort = s.serverPort();
    return out;
}

} // namespace quorel::session
