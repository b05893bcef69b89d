#pragma once

// The one object per device that runs the playback group: master or member of at most one
// group, owner of the control server and the discovery, driver of the local engine through the
// audio session port. Screens read its state and listen to `changed`.

#include "networking/control_connection.h"
#include "networking/control_server.h"
#include "networking/mdns_discovery.h"
#include "quorel_audio/audio_session_port.h"
#include "quorel_audio/operation_chain.h"
#include "session/completion.h"
#include "session/insertion_ordered.h"
#include "session/session_seams.h"
#include "session/task_tracker.h"
#include "shared/group_models.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace quorel::session {

class SessionController : public QObject {
    Q_OBJECT

public:
    // This build's own platform label.
    static constexpr const char* platformName = "Linux";
    static constexpr size_t maxMembers = 6;
    static constexpr size_t maxPendingJoins = 12;
    static constexpr qsizetype maxDeviceIdChars = 128;
    static constexpr qsizetype maxDeviceNameChars = 64;

    SessionController(AcquireFocus acquireFocus, quorel::audio::AudioSessionPort& audio,
                      QString deviceId, QString deviceName, ReleaseFocus releaseFocus,
                      ResumeFocus resumeFocus, PlaybackActive onPlaybackActive,
                      ValidateTrack validateTrack, SessionSeams seams = {},
                      QObject* parent = nullptr);
    ~SessionController() override;

    // Once; concurrent callers await the first run. Start-up failures reach the caller.
    QCoro::Task<> initialize();
    // Once; every step runs even when one fails, and the last failure is thrown at the end.
    QCoro::Task<> shutdown();

    // Membership.
    QCoro::Task<> createRoom();
    QCoro::Task<> join(QString host, int port);
    QCoro::Task<> leave(std::optional<QString> reason = std::nullopt);
    void approveJoin(const QString& id);
    void rejectJoin(const QString& id,
                    const QString& reason = QString::fromUtf8("主控拒绝了加入申请"));
    void removeMember(const QString& id);
    void rename(const QString& name);

    // Handover and master selection: built with the handover.
    void requestTakeover();
    QCoro::Task<> approveTakeover();
    void rejectTakeover();
    void confirmMasterSelection();

    // Queue and common start: built with the play queue.
    QCoro::Task<> startPlaylist(std::vector<PlayableTrack> tracks, int startIndex = 0);
    QCoro::Task<> play(PlayableTrack track);
    QCoro::Task<> selectQueueTrack(int index);
    void setPlaybackMode(PlaybackMode mode);
    QCoro::Task<> nextTrack();
    QCoro::Task<> previousTrack();
    QCoro::Task<> endPlayback(QString reason = QString::fromUtf8("播放已结束，允许新设备加入"),
                              bool requireMasterSelection = false);

    // Output, focus, interruptions and addresses.
    void setOutput(AudioChannel channel, bool muted, double volume,
                   std::optional<QString> deviceId = std::nullopt);
    void setFocusAttenuation(double value);
    QCoro::Task<> restoreLocalAudioFocus();
    QCoro::Task<> handleInterruption(QString reason);
    QCoro::Task<> restartDiscovery();

    void clearNotice();

    // Readable state.
    SessionPhase phase() const { return phase_; }
    const std::optional<QString>& sessionId() const { return sessionId_; }
    const std::optional<QString>& masterId() const { return masterId_; }
    const std::optional<QString>& taskId() const { return taskId_; }
    const DeviceMember& device() const { return device_; }
    const std::optional<QString>& takeoverRequesterId() const { return takeoverRequesterId_; }
    bool awaitingAcceptance() const { return awaitingAcceptance_; }
    bool masterSelectionRequired() const { return masterSelectionRequired_; }
    double focusAttenuation() const { return focusAttenuation_; }
    const std::vector<QString>& readyIds() const { return readyIds_.items(); }
    PlaybackMode playbackMode() const { return playbackMode_; }
    PlaybackMode activePlaybackMode() const { return activePlaybackMode_; }
    const quorel::audio::PlaybackAudioStatus& audioStatus() const { return audioStatus_; }
    int queueIndex() const { return queueIndex_; }
    int skippedCount() const { return skippedCount_; }
    const std::optional<PlayableTrack>& track() const { return track_; }
    int64_t queueRevision() const { return queueRevision_; }
    const std::optional<QString>& notice() const { return notice_; }
    const std::optional<QString>& error() const { return error_; }

    // Getters.
    std::vector<DiscoveredRoom> discoveredRooms() const;
    // The same groups with their discovery keys; empty before initialize.
    std::vector<std::pair<QString, DiscoveredRoom>> keyedDiscoveredRooms() const {
        return discovery_ ? discovery_->keyedRooms()
                          : std::vector<std::pair<QString, DiscoveredRoom>>{};
    }
    std::vector<DeviceMember> members() const { return members_.values(); }
    std::vector<JoinRequest> pendingJoins() const;
    bool isMaster() const;
    bool canSelectResources() const;
    std::vector<PlayableTrack> queue() const { return queue_; }
    bool canNextTrack() const;
    bool canPreviousTrack() const;
    QStringList localAddresses() const { return localAddresses_; }
    quint16 serverPort() const { return server_.port(); }
    // Connections this device holds open right now (incoming ones and the one to its master).
    size_t connectionCount() const { return connections_.size(); }
    bool isShutDown() const { return shutDown_; }

signals:
    void changed();

private:
    friend struct SessionControllerProbe;
    using Connection = std::shared_ptr<ControlConnection>;

    struct PendingJoin {
        JoinRequest request;
        int64_t requestedAtMonotonicUs;
    };

    // Lifecycle.
    // Runs `steps` once; callers that come while it runs await it and share its failure.
    QCoro::Task<> runOnce(std::optional<Completion<Outcome>>& running,
                          QCoro::Task<> (SessionController::*steps)(), bool forgetAfter);
    QCoro::Task<> runInitialize();
    QCoro::Task<> runShutdown();
    bool stopping() const { return shutdownBegun_; }
    void cancelTimers();

    // Shared machinery.
    void _changed();
    void _fail(const QString& text);
    static QString _newId();
    bool _isTask(const std::optional<QString>& sessionId,
                 const std::optional<QString>& taskId) const;
    void spawn(const char* what, QCoro::Task<> task);
    QTimer* makeTimer(bool singleShot);
    void addConnection(const Connection& connection);
    void dropConnection(const ControlConnection* connection);
    void disposeConnection(const Connection& connection);

    // Membership and heartbeats.
    // Starts the device and leaves any group before a new attempt; false when a newer attempt
    // or shutdown came first.
    QCoro::Task<bool> beginAttempt(uint64_t generation, const char* what);
    void _acceptConnection(Connection connection);
    void _attachMaster(const Connection& connection);
    void _onPeerMessage(const Connection& connection, const Json& message);
    void _onMasterMessage(const Connection& connection, const Json& message);
    void _handleJoin(const Connection& connection, const Json& message, bool isRejoin);
    void _heartbeat();
    void _broadcast(const std::string& type, const Json& fields = Json::object());
    void _broadcastMembers();
    Json _snapshot() const;
    InsertionOrderedMap<QString, DeviceMember> _parseMembers(const Json& message) const;
    void _removeMember(const QString& id, const QString& text);
    QCoro::Task<> _leave(bool invalidateConnectionAttempt = true,
                         std::optional<QString> reason = std::nullopt);
    QCoro::Task<> _lostMaster(QString reason);
    void refuse(const Connection& connection, const QString& reason);
    Json membersJson() const;

    // Output, focus, interruptions and addresses.
    void _applyLocalOutput();
    QCoro::Task<bool> _gainFocus();
    QCoro::Task<bool> _requestFocus(uint64_t generation);
    QCoro::Task<> _releaseFocus();
    QCoro::Task<> _stopAndReleaseFocus();
    QCoro::Task<> _restoreFocus(uint64_t focusGeneration, uint64_t attenuationGeneration);
    void _updateLocalAddresses(const std::vector<LocalInterface>& interfaces);
    void onOutputMessage(const QString& memberId, const Json& message);
    // The platform's focus calls, one after another in the order they were asked for.
    QCoro::Task<> focusPlaybackActive(bool active);
    QCoro::Task<std::optional<bool>> focusAcquire();
    QCoro::Task<> focusRelease();

    // Seams of the play queue, the common start and the handover.
    void _clearPlayback();
    void _maybeSchedule();
    void _onAudioStatus(const quorel::audio::PlaybackAudioStatus& status);
    QCoro::Task<> _prepareCurrent();
    QCoro::Task<> _applyHandover(Json message);

    // Handover and master selection.
    void onTakeoverRequest(const QString& memberId, const Connection& connection);
    void onMasterSelected(const Json& message);
    void sendNotice(const Connection& connection, const QString& reason);
    // Ends the new master's wait for its members, if one runs.
    void finishRejoinWait();
    void onHandoverWindowClosed(const QString& sessionId, const Completion<>& wait);
    QCoro::Task<> rejoinNewMaster(QString sessionId, QString token, DeviceMember master,
                                  uint64_t generation);

    // Play queue and common start.
    struct QueueSnapshot {
        std::vector<PlayableTrack> queue;
        int queueIndex = -1;
        PlaybackMode playbackMode = PlaybackMode::sequential;
        PlaybackMode activePlaybackMode = PlaybackMode::sequential;
        int skippedCount = 0;
        int64_t queueRevision = 0;
    };
    enum class Preparation { done, skipped };
    bool _hasNextTrack() const;
    QCoro::Task<> _advanceQueue();
    QCoro::Task<> _switchQueueIndex(int index, bool applyMode = true, bool recordHistory = true);
    // Moves the queue position to the next entry; false at the end of the queue.
    bool moveToNextEntry();
    void switchQueueIndex(int index, bool applyMode, bool recordHistory);
    QCoro::Task<Preparation> prepareCurrentOnce();
    Json _queueSnapshot() const;
    // Reads everything first and throws on a bad field; applying cannot fail.
    QueueSnapshot _readQueueSnapshot(const Json& message) const;
    void applyQueueSnapshot(QueueSnapshot snapshot);
    static bool queueFits(const std::vector<PlayableTrack>& tracks);
    QCoro::Task<> _prepareFollower(Json message);
    void _markScheduled();
    void onReadyMessage(const QString& memberId, const Json& message);
    // "queue_state", "reset_task", "prepare", "start" and "stop" from the master.
    void onPlaybackMessage(const std::string& type, const Json& message);
    void onResetTask(const Json& message);
    void onStartMessage(const Json& message);
    void onStopMessage(const Json& message);
    void startPrepareTimer(std::chrono::milliseconds limit, std::function<void()> onTimeout);

    // Collaborators.
    AcquireFocus acquireFocus_;
    quorel::audio::AudioSessionPort& audio_;
    ReleaseFocus releaseFocus_;
    ResumeFocus resumeFocus_;
    PlaybackActive onPlaybackActive_;
    ValidateTrack validateTrack_;
    SessionSeams seams_;

    // Readable state.
    SessionPhase phase_ = SessionPhase::disconnected;
    std::optional<QString> sessionId_;
    std::optional<QString> masterId_;
    std::optional<QString> taskId_;
    DeviceMember device_;
    std::optional<QString> takeoverRequesterId_;
    bool awaitingAcceptance_ = false;
    bool masterSelectionRequired_ = false;
    double focusAttenuation_ = 1.0;
    InsertionOrderedSet<QString> readyIds_;
    PlaybackMode playbackMode_ = PlaybackMode::sequential;
    PlaybackMode activePlaybackMode_ = PlaybackMode::sequential;
    quorel::audio::PlaybackAudioStatus audioStatus_;
    int queueIndex_ = -1;
    int skippedCount_ = 0;
    std::optional<PlayableTrack> track_;
    int64_t queueRevision_ = 0;
    std::optional<QString> notice_;
    std::optional<QString> error_;

    // Private state.
    ControlServer server_;
    std::unique_ptr<MdnsDiscovery> discovery_;
    InsertionOrderedMap<QString, DeviceMember> members_;
    InsertionOrderedMap<QString, Connection> connectionsById_;
    InsertionOrderedMap<QString, PendingJoin> pendingJoins_;
    std::vector<Connection> connections_;
    InsertionOrderedSet<QString> expectedIds_;
    InsertionOrderedSet<QString> awaitingRejoin_;
    Connection masterConnection_;
    QMetaObject::Connection statusSubscription_;
    QTimer* heartbeatTimer_ = nullptr;
    QTimer* prepareTimer_ = nullptr;
    QTimer* scheduledTimer_ = nullptr;
    QTimer* handoverTimer_ = nullptr;
    std::optional<QString> handoverToken_;
    std::optional<Completion<>> rejoinWait_;
    std::optional<Completion<bool>> welcomeWait_;
    bool initialized_ = false;
    bool shutdownBegun_ = false;
    bool shutDown_ = false;
    bool disposed_ = false;
    std::optional<Completion<Outcome>> initializing_;
    std::optional<Completion<Outcome>> shuttingDown_;
    bool focusHeld_ = false;
    std::optional<Completion<bool>> focusRequest_;
    std::optional<Completion<>> focusRestore_;
    uint64_t focusGeneration_ = 0;
    uint64_t attenuationGeneration_ = 0;
    uint64_t playbackGeneration_ = 0;
    uint64_t connectGeneration_ = 0;
    int64_t lastQueueRevision_ = -1;
    std::mt19937 random_;
    InsertionOrderedSet<int> playedIndices_;
    std::vector<int> history_;
    int historyCursor_ = -1;
    std::vector<PlayableTrack> queue_;
    QStringList localAddresses_;

    quorel::audio::OperationChain focusChain_;
    std::vector<std::shared_ptr<ConnectAbort>> pendingConnects_;
    TaskTracker tracker_;
};

} // namespace quorel::session
