/*
 * Implements the controller's lifecycle and shared plumbing. The constructor fills every unset
 * seam with the real clocks, discovery and interface lister, and creates four Qt timers owned by
 * the object. initialize and shutdown both go through runOnce, so concurrent callers share one run
 * and its failure. A failed initialize can run again, while later shutdown calls only see the
 * first run's outcome. The helpers keep the connection list, hand background work to the task
 * tracker, and send every state change through _changed, which advertises over discovery and emits
 * changed.
 */
#include "session/session_controller.h"

#include "quorel_audio/engine_library.h"
#include "session/failure_text.h"
#include "session/session_log.h"
#include "shared/failure.h"

#include <QRandomGenerator>
#include <algorithm>

namespace quorel::session {

Q_LOGGING_CATEGORY(sessionLog, "quorel.session")

namespace {

// Only empty seams are replaced, so a caller may supply any subset; the other seam fields pass
// through as given.
SessionSeams withDefaults(SessionSeams seams) {
    if (!seams.engineClock) {
        seams.engineClock = [] { return quorel::audio::EngineLibrary::program().qr_now_us(); };
    }
    if (!seams.discoveryFactory) {
        seams.discoveryFactory = [](QString id, std::function<void()> onChanged) {
            return std::make_unique<MdnsDiscovery>(std::move(id), std::move(onChanged));
        };
    }
    if (!seams.interfaceLister) {
        seams.interfaceLister = listLocalInterfaces;
    }
    if (!seams.monotonicMicros) {
        seams.monotonicMicros = [] {
            return std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
    if (!seams.wallClock) {
        seams.wallClock = [] { return std::chrono::system_clock::now(); };
    }
    return seams;
}

} // namespace

// A given randomSeed makes random_ reproducible; without one it is seeded from the system
// generator.
SessionController::SessionController(AcquireFocus acquireFocus,
                                     quorel::audio::AudioSessionPort& audio, QString deviceId,
                                     QString deviceName, ReleaseFocus releaseFocus,
                                     ResumeFocus resumeFocus, PlaybackActive onPlaybackActive,
                                     ValidateTrack validateTrack, SessionSeams seams,
                                     QObject* parent)
    : QObject(parent), acquireFocus_(std::move(acquireFocus)), audio_(audio),
      releaseFocus_(std::move(releaseFocus)), resumeFocus_(std::move(resumeFocus)),
      onPlaybackActive_(std::move(onPlaybackActive)), validateTrack_(std::move(validateTrack)),
      seams_(withDefaults(std::move(seams))),
      device_(std::move(deviceId), std::move(deviceName), QString::fromLatin1(platformName),
              QString(), 0, 1.0, AudioChannel::stereo, false),
      random_(seams_.randomSeed ? *seams_.randomSeed : QRandomGenerator::system()->generate()) {
    // Only the heartbeat timer repeats. Failures are logged here because an exception leaving a Qt
    // slot has no caller to reach.
    heartbeatTimer_ = makeTimer(false);
    connect(heartbeatTimer_, &QTimer::timeout, this, [this] {
        try {
            _heartbeat();
        } catch (...) {
            qCWarning(sessionLog).noquote()
                << "heartbeat failed:" << failureText(std::current_exception());
        }
    });
    prepareTimer_ = makeTimer(true);
    scheduledTimer_ = makeTimer(true);
    handoverTimer_ = makeTimer(true);
}

SessionController::~SessionController() {
    // Owners shut down first; this only makes sure no connection calls back into a dead object.
    for (const Connection& c : std::vector<Connection>(connections_)) {
        auto disposing = c->dispose();
        Q_UNUSED(disposing);
    }
    connections_.clear();
}

QTimer* SessionController::makeTimer(bool singleShot) {
    auto* timer = new QTimer(this);
    // PreciseTimer asks Qt for millisecond accuracy instead of coarse grouping.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(singleShot);
    return timer;
}

void SessionController::cancelTimers() {
    for (QTimer* t : {heartbeatTimer_, prepareTimer_, scheduledTimer_, handoverTimer_}) {
        t->stop();
    }
}

// ---- lifecycle ----------------------------------------------------------------------------

QCoro::Task<> SessionController::runOnce(std::optional<Completion<Outcome>>& running,
                                         QCoro::Task<> (SessionController::*steps)(),
                                         bool forgetAfter) {
    // A stored completion means a run is in progress or, with forgetAfter false, already finished;
    // either way this caller only waits for its outcome.
    if (running) {
        // Copied before awaiting, because the first run may reset `running` while this caller
        // waits.
        const Completion<Outcome> first = *running;
        auto waiting = first.wait();
        const std::exception_ptr failure = (co_await std::move(waiting)).failure;
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return;
    }
    Completion<Outcome> run;
    // Stored before the first suspension, so a caller arriving while `steps` is suspended finds it
    // and waits.
    running = run;
    std::exception_ptr failure;
    try {
        auto stepping = (this->*steps)();
        co_await std::move(stepping);
    } catch (...) {
        failure = std::current_exception();
    }
    // Resetting happens before complete, so anything resumed by complete that calls in again
    // starts a fresh run.
    if (forgetAfter) {
        running.reset();
    }
    run.complete(Outcome{failure});
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> SessionController::initialize() {
    // Returns without error once started, or once shutdown has begun.
    if (initialized_ || stopping()) {
        co_return;
    }
    // A failed start may be tried again; every step of it is safe to repeat.
    auto running = runOnce(initializing_, &SessionController::runInitialize, true);
    co_await std::move(running);
}

QCoro::Task<> SessionController::runInitialize() {
    const auto accept = [this](std::shared_ptr<ControlConnection> c) {
        _acceptConnection(std::move(c));
    };
    try {
        // A socket failure on the preferred port, such as the port being taken, falls back to port
        // 0 so the system picks one. Any other failure propagates.
        server_.start(accept, seams_.preferredPort);
    } catch (const Failure& f) {
        if (f.kind() != FailureKind::SocketException) {
            throw;
        }
        server_.start(accept, 0);
    }
    _updateLocalAddresses(seams_.interfaceLister());
    // The guards here and on discovery_ keep a repeated initialize from subscribing twice or
    // creating a second discovery.
    if (!statusSubscription_) {
        statusSubscription_ = connect(&audio_, &quorel::audio::AudioSessionPort::statusRead, this,
                                      [this](const quorel::audio::PlaybackAudioStatus& status) {
                                          try {
                                              _onAudioStatus(status);
                                          } catch (...) {
                                              qCWarning(sessionLog).noquote()
                                                  << "engine status failed:"
                                                  << failureText(std::current_exception());
                                          }
                                      });
    }
    heartbeatTimer_->start(seams_.timings.heartbeatInterval);
    initialized_ = true;
    if (!discovery_) {
        discovery_ = seams_.discoveryFactory(device_.id(), [this] { _changed(); });
    }
    auto starting = discovery_->start();
    co_await std::move(starting);
    _changed();
}

QCoro::Task<> SessionController::shutdown() {
    auto running = runOnce(shuttingDown_, &SessionController::runShutdown, false);
    co_await std::move(running);
}

QCoro::Task<> SessionController::runShutdown() {
    // From here on nothing new starts; listeners still hear the leave below.
    shutdownBegun_ = true;
    // Aborts pending connection attempts; looping over a copy keeps iteration valid if aborting
    // changes the list.
    for (const std::shared_ptr<ConnectAbort>& abort : std::vector(pendingConnects_)) {
        abort->abort();
    }
    std::exception_ptr last;
    // Each failure is logged and remembered, but only the last one is rethrown, after every step
    // has run.
    const auto note = [&last](const char* step) {
        last = std::current_exception();
        qCWarning(sessionLog).noquote() << "shutdown:" << step << "failed:" << failureText(last);
    };
    try {
        auto leaving = _leave();
        co_await std::move(leaving);
    } catch (...) {
        note("leave");
    }
    // Set after the leave so _changed still advertises and notifies during it; from here on
    // _changed does nothing.
    shutDown_ = true;
    cancelTimers();
    disconnect(statusSubscription_);
    statusSubscription_ = {};
    try {
        server_.close();
    } catch (...) {
        note("control server");
    }
    if (discovery_) {
        try {
            auto closing = discovery_->close();
            co_await std::move(closing);
        } catch (...) {
            note("discovery");
        }
    }
    try {
        auto disposing = audio_.dispose();
        co_await std::move(disposing);
    } catch (...) {
        note("audio port");
    }
    // The goodbye frames leave with the closing handshakes of the disposed connections.
    auto draining = tracker_.drain(seams_.timings.goodbyeLimit);
    // Waits up to goodbyeLimit for tracked tasks, including spawned connection disposals; running
    // over the limit is only logged.
    const bool drained = co_await std::move(draining);
    if (!drained) {
        qCWarning(sessionLog) << "shutdown: work still running after the goodbye limit";
    }
    // Set even when steps failed, before the remembered failure is rethrown.
    disposed_ = true;
    if (last) {
        std::rethrow_exception(last);
    }
}

// ---- shared machinery ---------------------------------------------------------------------

void SessionController::_changed() {
    if (shutDown_ || disposed_) {
        return;
    }
    if (discovery_) {
        try {
            // Advertises this device as the group's master only while it is master, together with
            // the busy flag and the member count.
            discovery_->advertise(isMaster() ? std::optional<DeviceMember>(device_) : std::nullopt,
                                  isBusy(phase_), static_cast<int>(members_.size()));
        } catch (...) {
            qCWarning(sessionLog).noquote()
                << "advertising failed:" << failureText(std::current_exception());
        }
    }
    try {
        // Listeners run inside emit, so a listener's exception is logged rather than passed into
        // whatever state change called _changed.
        emit changed();
    } catch (...) {
        qCWarning(sessionLog).noquote()
            << "a listener failed:" << failureText(std::current_exception());
    }
}

void SessionController::_fail(const QString& text) {
    error_ = text;
    _changed();
}

QString SessionController::_newId() {
    quint32 words[4];
    // Four words of system randomness give 128 bits.
    QRandomGenerator::system()->fillRange(words);
    QString id;
    id.reserve(32);
    for (quint32 w : words) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            // Each word prints high byte first, two zero-padded lowercase hex digits per byte, so
            // the id is always 32 characters; 0x0a0b0c0d gives "0a0b0c0d".
            id += QStringLiteral("%1").arg((w >> shift) & 0xff, 2, 16, QLatin1Char('0'));
        }
    }
    return id;
}

bool SessionController::_isTask(const std::optional<QString>& sessionId,
                                const std::optional<QString>& taskId) const {
    // Both ids must match exactly, where absent equals absent; this is always false once shutdown
    // has begun.
    return !stopping() && sessionId == sessionId_ && taskId == taskId_;
}

void SessionController::spawn(const char* what, QCoro::Task<> task) {
    tracker_.spawn(what, std::move(task));
}

void SessionController::addConnection(const Connection& connection) {
    // Adding a connection already in the list does nothing.
    if (std::find(connections_.begin(), connections_.end(), connection) == connections_.end()) {
        connections_.push_back(connection);
    }
}

void SessionController::dropConnection(const ControlConnection* connection) {
    // Compares raw pointers, so a caller holding only the bare object can remove its entry.
    std::erase_if(connections_,
                  [connection](const Connection& c) { return c.get() == connection; });
}

void SessionController::disposeConnection(const Connection& connection) {
    dropConnection(connection.get());
    // The connection leaves the list at once, so connectionCount drops immediately. Disposal is
    // tracked, so the shutdown drain waits for it.
    spawn("dispose connection", connection->dispose());
}

void SessionController::clearNotice() {
    notice_.reset();
    error_.reset();
    _changed();
}

// ---- getters ------------------------------------------------------------------------------

std::vector<DiscoveredRoom> SessionController::discoveredRooms() const {
    // Empty until initialize has created the discovery.
    return discovery_ ? discovery_->rooms() : std::vector<DiscoveredRoom>{};
}

std::vector<JoinRequest> SessionController::pendingJoins() const {
    std::vector<JoinRequest> out;
    for (const auto& [id, pending] : pendingJoins_) {
        out.push_back(pending.request);
    }
    return out;
}

bool SessionController::isMaster() const {
    // Requires a current session; masterId_ matching this device alone is not enough.
    return sessionId_.has_value() && masterId_ == device_.id();
}

bool SessionController::canSelectResources() const {
    return isMaster() && !masterSelectionRequired_;
}

} // namespace quorel::session
