/*
 * Builds whole devices for session tests. Device wires a SessionController to a ScriptedAudioPort,
 * a FocusRecorder, clocks a test can shift and discovery over a MulticastBus, which hands each
 * datagram from one in-memory socket to every other open one on a later event-loop turn. formGroup
 * drives createRoom, join and approveJoin across several Devices until every one lists the whole
 * group. SilenceProxy relays TCP and can drop it, SessionControllerProbe sets a controller's own
 * members and feeds it messages directly, and RawPeer speaks hand-written WebSocket text frames to
 * a control server.
 */
#pragma once

// Devices for the session suites: a session controller on loopback with the real control
// server, a scripted audio session port and focus recorder, discovery on a shared in-memory
// multicast bus, and clocks the test can move.

#include "control_test_support.h"
#include "qt_test_support.h"
#include "quorel_audio/audio_exception.h"
#include "session/session_controller.h"
#include "shared/failure.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <deque>
#include <memory>
#include <qcoro/qcorotimer.h>
#include <string>
#include <vector>

namespace quorel::test {

using session::SessionController;

// Resumes ms milliseconds later from the event loop; the timer lives in the coroutine's frame
// until then.
inline QCoro::Task<> sleepMs(int ms) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

// Waits until `released` is set (by the test), polling on the event loop.
inline QCoro::Task<> waitFlag(std::shared_ptr<bool> released) {
    // Checks every 5 ms and never finishes while the flag stays false; the shared_ptr keeps the
    // flag alive for as long as this coroutine holds it.
    while (!*released) {
        auto pause = sleepMs(5);
        co_await std::move(pause);
    }
}

// Records every call; preparations and stops behave as the test chooses.
class ScriptedAudioPort final : public quorel::audio::AudioSessionPort {
public:
    // How behave() answers both prepare calls: immediate returns at once, delayed after 100 ms,
    // failing throws an AudioException, blocking waits until *release is set.
    enum class Mode { immediate, delayed, failing, blocking };

    Mode prepareMode = Mode::immediate;
    bool failStop = false;
    bool failDispose = false;
    // Shared with waitFlag, so setting *release to true frees every preparation blocked in
    // Mode::blocking.
    std::shared_ptr<bool> release = std::make_shared<bool>(false);
    // Each override appends one string: "prepareMaster" with the track id, "prepareFollower" with
    // address and port, "schedule" with the time, "stop" or "dispose". count() matches whole
    // strings.
    std::vector<std::string> calls;
    struct Output {
        AudioChannel channel;
        bool muted;
        double volume;
    };
    std::vector<Output> outputs;

    // The call is logged before behave() runs, so a failing or blocked preparation still shows in
    // calls; on success it returns a fixed AudioPreparation.
    QCoro::Task<quorel::audio::AudioPreparation> prepareMaster(PlayableTrack track, QString,
                                                               QString) override {
        calls.push_back("prepareMaster " + track.id().toStdString());
        auto behaving = behave();
        co_await std::move(behaving);
        co_return quorel::audio::AudioPreparation{40000, 48000};
    }
    QCoro::Task<void> prepareFollower(QString address, int port, QString, QString) override {
        calls.push_back("prepareFollower " + address.toStdString() + ":" + std::to_string(port));
        auto behaving = behave();
        co_await std::move(behaving);
    }
    // Logged first, so a schedule that throws is still counted.
    void scheduleStart(int64_t at) override {
        calls.push_back("schedule " + std::to_string(at));
        if (failSchedule) {
            throw quorel::audio::AudioException("设备未就绪或预约开始时间已经过期");
        }
    }
    // Read at each scheduleStart, so a test may set it at any point.
    bool failSchedule = false;
    // An engine status as the port's stream would deliver it.
    void report(quorel::audio::PlaybackAudioState state, std::optional<std::string> taskId,
                std::optional<std::string> error = std::nullopt) {
        quorel::audio::PlaybackAudioStatus s;
        s.state = state;
        s.taskId = std::move(taskId);
        s.error = std::move(error);
        emit statusRead(s);
    }
    void setOutput(AudioChannel channel, bool muted, double volume) override {
        outputs.push_back({channel, muted, volume});
    }
    // Like dispose, it records the call before any throw, so failed stops still appear in calls.
    QCoro::Task<void> stop() override {
        calls.push_back("stop");
        if (failStop) {
            throw quorel::audio::AudioException("stop failed");
        }
        co_return;
    }
    QCoro::Task<void> dispose() override {
        calls.push_back("dispose");
        if (failDispose) {
            throw quorel::audio::AudioException("dispose failed");
        }
        co_return;
    }
    // The number of connections made to statusRead, so a test can see the controller subscribe and
    // unsubscribe.
    int statusListeners() const {
        return receivers(SIGNAL(statusRead(quorel::audio::PlaybackAudioStatus)));
    }
    size_t count(const std::string& call) const {
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
    }

private:
    // Shared by prepareMaster and prepareFollower, so one prepareMode governs both.
    QCoro::Task<> behave() {
        switch (prepareMode) {
        case Mode::immediate:
            co_return;
        case Mode::delayed: {
            auto pause = sleepMs(100);
            co_await std::move(pause);
            co_return;
        }
        case Mode::failing:
            throw quorel::audio::AudioException("preparation failed");
        case Mode::blocking: {
            auto waiting = waitFlag(release);
            co_await std::move(waiting);
            co_return;
        }
        }
    }
};

// The platform's focus calls in the order they ran, with scripted answers.
struct FocusRecorder {
    // What acquire() answers: granted gives true, null std::nullopt, refused false, and failing
    // throws a Failure of kind StateError.
    enum class Answer { granted, null, refused, failing };
    Answer acquireAnswer = Answer::granted;
    bool failRelease = false;
    bool resumeAnswer = true;
    // Delays only the active:true report. The call is logged after the pause, so calls holds the
    // order in which reports finished.
    int activeTrueDelayMs = 0;
    int resumeDelayMs = 0;
    std::vector<std::string> calls;

    // Each returned function captures this, so the recorder must outlive the controller; Device
    // declares it before session for that reason.
    session::AcquireFocus acquire() {
        return [this]() -> QCoro::Task<std::optional<bool>> {
            calls.push_back("acquire");
            switch (acquireAnswer) {
            case Answer::granted:
                co_return true;
            case Answer::null:
                co_return std::nullopt;
            case Answer::refused:
                co_return false;
            case Answer::failing:
                throw Failure(FailureKind::StateError, "focus unavailable");
            }
            // Reached only if acquireAnswer holds a value other than the four named ones.
            co_return true;
        };
    }
    session::ReleaseFocus releaseFocus() {
        return [this]() -> QCoro::Task<> {
            calls.push_back("release");
            if (failRelease) {
                throw Failure(FailureKind::StateError, "release failed");
            }
            co_return;
        };
    }
    session::ResumeFocus resume() {
        return [this]() -> QCoro::Task<bool> {
            calls.push_back("resume");
            // The pause lets other work on the event loop run before resume answers.
            if (resumeDelayMs > 0) {
                auto pause = sleepMs(resumeDelayMs);
                co_await std::move(pause);
            }
            co_return resumeAnswer;
        };
    }
    session::PlaybackActive playbackActive() {
        return [this](bool active) -> QCoro::Task<> {
            if (active && activeTrueDelayMs > 0) {
                auto pause = sleepMs(activeTrueDelayMs);
                co_await std::move(pause);
            }
            calls.push_back(active ? "active:true" : "active:false");
        };
    }
};

// One multicast segment in memory: what one socket sends, every other socket receives.
class MulticastBus {
public:
    // Registers with the bus when built and leaves it when destroyed, so only live sockets
    // receive.
    class BusSocket final : public MdnsSocket {
    public:
        BusSocket(MulticastBus& bus, QHostAddress address) : bus_(bus), address_(address) {
            bus_.sockets_.push_back(this);
        }
        ~BusSocket() override { std::erase(bus_.sockets_, this); }
        // Group membership and interface choice are no-ops on the bus: every open socket hears
        // every send.
        void setMulticastOptions() override {}
        bool joinGroup(const MdnsInterface&) override { return true; }
        bool leaveGroup(const MdnsInterface&) override { return true; }
        bool setOutgoingInterface(const QHostAddress&) override { return true; }
        bool send(const QByteArray& packet) override {
            ++bus_.sent;
            for (BusSocket* other : std::vector<BusSocket*>(bus_.sockets_)) {
                // The sender never hears itself and a closed socket gets nothing; each datagram
                // carries the sender's address.
                if (other != this && !other->closed_) {
                    other->inbox_.push_back({packet, address_});
                    QPointer<BusSocket> target(other);
                    // readyRead fires on a later event-loop turn, not inside send; the QPointer
                    // skips a socket destroyed in between.
                    QTimer::singleShot(0, other, [target] {
                        if (target) {
                            emit target->readyRead();
                        }
                    });
                }
            }
            return true;
        }
        // First in, first out; std::nullopt once the inbox is empty.
        std::optional<Datagram> nextDatagram() override {
            if (inbox_.empty()) {
                return std::nullopt;
            }
            Datagram d = inbox_.front();
            inbox_.pop_front();
            return d;
        }
        // Only stops further delivery; datagrams already queued can still be read.
        void close() override { closed_ = true; }

    private:
        MulticastBus& bus_;
        QHostAddress address_;
        std::deque<Datagram> inbox_;
        bool closed_ = false;
    };

    // Runs deferred deletions still queued while the bus exists, since a BusSocket's destructor
    // reaches back into sockets_.
    ~MulticastBus() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Each discovery sees one interface, bus0, with the given address, and opens its sockets on
    // this bus; the bus must outlive every discovery made here.
    session::DiscoveryFactory factory(QHostAddress address = QHostAddress::LocalHost) {
        return [this, address](QString id, std::function<void()> onChanged) {
            auto d = std::make_unique<MdnsDiscovery>(std::move(id), std::move(onChanged));
            d->setInterfaceLister([address] {
                return QList<MdnsInterface>{{1, QStringLiteral("bus0"), {address}}};
            });
            d->setSocketOpener([this, address]() -> std::unique_ptr<MdnsSocket> {
                return std::make_unique<BusSocket>(*this, address);
            });
            // Counts discoveries made across all Devices that share this bus.
            ++discoveries;
            return d;
        };
    }

    int discoveries = 0;
    // One count per send call, however many sockets it reaches.
    int sent = 0;

private:
    std::vector<BusSocket*> sockets_;
};

// The production timings with a quick heartbeat: sanitizer builds on a loaded machine stall the
// loop for longer than a shrunk silence limit, so only the silence test shrinks that too.
inline session::SessionTimings patientTimings() {
    session::SessionTimings t;
    t.heartbeatInterval = std::chrono::milliseconds(100);
    return t;
}

// Shrunk timers: a heartbeat every 100 ms, 2 s of silence, the rest as in production.
inline session::SessionTimings quickTimings() {
    session::SessionTimings t;
    t.heartbeatInterval = std::chrono::milliseconds(100);
    t.silenceLimit = std::chrono::microseconds(2'000'000);
    return t;
}

// A device on loopback whose engine clock is also its monotonic clock (the engine's test variant).
inline session::SessionSeams engineClockSeams(MulticastBus& bus, int64_t (*engineClock)()) {
    // One clock function serves as both engine clock and monotonic clock, so the two never
    // disagree.
    session::SessionSeams seams;
    seams.timings = patientTimings();
    seams.engineClock = engineClock;
    seams.discoveryFactory = bus.factory();
    seams.interfaceLister = [] {
        return std::vector<session::LocalInterface>{
            {QStringLiteral("lo"), {QHostAddress::LocalHost}, false}};
    };
    seams.monotonicMicros = engineClock;
    seams.wallClock = [] { return std::chrono::system_clock::now(); };
    seams.preferredPort = 0;
    seams.randomSeed = 7u;
    return seams;
}

// Device's clock functions add these on every read, so a test shifts time by changing them after
// construction.
struct Clocks {
    int64_t monotonicOffsetUs = 0;
    std::chrono::seconds wallOffset{0};
};

// One device: its controller and everything it is given.
struct Device {
    // port, focus and clocks precede session, so they are built before the controller and
    // destroyed after it; the controller gets the port and functions that capture this.
    ScriptedAudioPort port;
    FocusRecorder focus;
    Clocks clocks;
    // The master's check that a queue entry can still be played.
    std::function<bool(const PlayableTrack&)> validate = [](const PlayableTrack&) { return true; };
    std::unique_ptr<SessionController> session;
    int changes = 0;

    Device(
        MulticastBus& bus, const QString& id, const QString& name,
        session::SessionTimings timings = patientTimings(), quint16 preferredPort = 0,
        session::InterfaceLister lister = nullptr,
        std::function<int64_t()> engineClock = [] { return int64_t{1'000'000}; }) {
        // Makes sure a Qt application exists before any QObject is built.
        qtApp();
        session::SessionSeams seams;
        seams.timings = timings;
        // Fixed unless a test wants the engine's real clock (an empty function).
        seams.engineClock = std::move(engineClock);
        seams.discoveryFactory = bus.factory();
        seams.interfaceLister = lister ? lister : [] {
            return std::vector<session::LocalInterface>{
                {QStringLiteral("lo"), {QHostAddress::LocalHost}, false}};
        };
        // steady_clock in microseconds plus monotonicOffsetUs, read on every call.
        seams.monotonicMicros = [this] {
            return std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count() +
                   clocks.monotonicOffsetUs;
        };
        seams.wallClock = [this] { return std::chrono::system_clock::now() + clocks.wallOffset; };
        seams.preferredPort = preferredPort;
        seams.randomSeed = 7u;
        session = std::make_unique<SessionController>(
            focus.acquire(), port, id, name, focus.releaseFocus(), focus.resume(),
            focus.playbackActive(),
            [this](PlayableTrack t) -> QCoro::Task<bool> { co_return validate(t); }, seams);
        // Counts each changed signal.
        QObject::connect(session.get(), &SessionController::changed, [this] { ++changes; });
    }
    ~Device() {
        // Shuts down only a live controller and swallows any failure, since a throw leaving a
        // destructor would end the test run.
        if (session && !session->isShutDown()) {
            try {
                runTask(session->shutdown());
            } catch (...) {
            }
        }
        // Then runs deferred deletions, so objects scheduled for deletion during shutdown go with
        // the device.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Lets a test call the controller directly, as in master->createRoom() or (*m)->join(...).
    SessionController& operator*() { return *session; }
    SessionController* operator->() { return session.get(); }
    // Empty strings when the controller has no error or notice.
    QString error() const { return session->error().value_or(QString()); }
    QString notice() const { return session->notice().value_or(QString()); }
};

inline QString u8(const char* text) {
    return QString::fromUtf8(text);
}

// Creates a group on `master` and has each of `members` join and be approved.
inline bool formGroup(Device& master, std::initializer_list<Device*> members) {
    // Members join one at a time: join, wait for the pending request, approve it, wait for
    // standby. The first wait that times out returns false. Finally every device must list
    // members.size() + 1 entries, for example 2 for a master with one member.
    runTask(master->createRoom());
    for (Device* m : members) {
        runTask((*m)->join(QStringLiteral("127.0.0.1"), master->serverPort()));
        const QString id = (*m)->device().id();
        if (!waitUntil([&] {
                for (const JoinRequest& r : master->pendingJoins()) {
                    if (r.member().id() == id) {
                        return true;
                    }
                }
                return false;
            })) {
            return false;
        }
        master->approveJoin(id);
        if (!waitUntil([&] { return (*m)->phase() == SessionPhase::standby; })) {
            return false;
        }
    }
    const size_t expected = members.size() + 1;
    return waitUntil([&] {
        for (Device* m : members) {
            if ((*m)->members().size() != expected) {
                return false;
            }
        }
        return master->members().size() == expected;
    });
}

// A TCP relay between a client and a server that the test can make go silent.
class SilenceProxy {
public:
    // Listens on a free loopback port; for each client it opens an outbound socket to target,
    // parented to the inbound one so both go together.
    explicit SilenceProxy(quint16 target) : target_(target) {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* in = server_.nextPendingConnection()) {
                auto* out = new QTcpSocket(in);
                out->connectToHost(QHostAddress::LocalHost, target_);
                // Bytes are always read. While forwarding is false they are dropped, not held, so
                // turning it back on relays only what arrives later.
                QObject::connect(in, &QTcpSocket::readyRead, [this, in, out] {
                    const QByteArray bytes = in->readAll();
                    if (forwarding) {
                        out->write(bytes);
                    }
                });
                QObject::connect(out, &QTcpSocket::readyRead, [this, in, out] {
                    const QByteArray bytes = out->readAll();
                    if (forwarding) {
                        in->write(bytes);
                    }
                });
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }
    // Checked per chunk in both directions, so setting it false silences both at once.
    bool forwarding = true;

private:
    quint16 target_;
    QTcpServer server_;
};

} // namespace quorel::test

namespace quorel::session {

// Puts a controller into states that only later features reach (a busy phase).
struct SessionControllerProbe {
    // Writes phase_ directly; no transition logic runs and no changed signal is emitted.
    static void setPhase(SessionController& s, SessionPhase phase) { s.phase_ = phase; }
    // Runs _gainFocus to completion and drops its result.
    static void holdFocus(SessionController& s) {
        auto gaining = s._gainFocus();
        quorel::test::runTask(std::move(gaining));
    }
    static void releaseFocus(SessionController& s) {
        auto releasing = s._releaseFocus();
        quorel::test::runTask(std::move(releasing));
    }
    // Hands the task back to the test to await, so it can interleave focus calls.
    static QCoro::Task<bool> gainFocus(SessionController& s) { return s._gainFocus(); }
    static QCoro::Task<> releaseFocusTask(SessionController& s) { return s._releaseFocus(); }
    // A message from the master handled as the link would, its failure thrown here.
    static void fromMaster(SessionController& s, const Json& message) {
        // Passes the message in on masterConnection_, as the link would; whatever _onMasterMessage
        // throws reaches the test.
        s._onMasterMessage(s.masterConnection_, message);
    }
    // The fuzz harness: links made without a network, driven message by message.
    // `connection` becomes this member's link to its master, as after a successful connect.
    static void attachMaster(SessionController& s, const std::shared_ptr<ControlConnection>& c) {
        // awaitingAcceptance_ is set before _attachMaster, so the attach already sees it true.
        s.awaitingAcceptance_ = true;
        s._attachMaster(c);
    }
    static const std::shared_ptr<ControlConnection>& masterLink(const SessionController& s) {
        return s.masterConnection_;
    }
    // `connection` arrives at this master's server.
    static void accept(SessionController& s, const std::shared_ptr<ControlConnection>& c) {
        s._acceptConnection(c);
    }
    static void fromPeer(SessionController& s, const std::shared_ptr<ControlConnection>& c,
                         const Json& message) {
        s._onPeerMessage(c, message);
    }
    // Work the controller started without waiting for it that is still running.
    static size_t running(const SessionController& s) { return s.tracker_.running(); }
};

} // namespace quorel::session

namespace quorel::test {

using session::SessionControllerProbe;

// The same fields as the Python script's device; only the port can be chosen.
inline Json deviceJson(const std::string& id, const std::string& name, int port = 19786) {
    Json d = Json::object();
    d["id"] = id;
    d["name"] = name;
    d["platform"] = "Linux";
    d["address"] = "10.9.9.9";
    d["port"] = port;
    d["volume"] = 1.0;
    d["channel"] = "stereo";
    d["muted"] = false;
    return d;
}

// Always sets v to 1 and the type, then copies every field over them, so a field named v or type
// replaces those.
inline QByteArray messageText(const std::string& type, const Json& fields = Json::object()) {
    Json m = Json::object();
    m["v"] = 1;
    m["type"] = type;
    for (const auto& [k, v] : fields.items()) {
        m[k] = v;
    }
    return QByteArray::fromStdString(m.dump());
}

// A peer written by hand: any frame out, every frame in.
class RawPeer {
public:
    // `from`: the loopback address to connect from (any of 127.0.0.0/8), else 127.0.0.1.
    explicit RawPeer(quint16 port, const QHostAddress& from = QHostAddress())
        : client_(port, from) {
        // The handshake runs in the constructor; open() reports whether it succeeded.
        open_ = client_.handshake();
    }
    bool open() const { return open_; }
    // Opcode 1 is a WebSocket text frame.
    void sendText(const QByteArray& text) { client_.write(clientFrame(1, text)); }
    void send(const std::string& type, const Json& fields = Json::object()) {
        sendText(messageText(type, fields));
    }
    void join(const std::string& id, const std::string& name, int port = 19786) {
        Json f = Json::object();
        f["device"] = deviceJson(id, name, port);
        send("join", f);
    }
    // Parses every text frame received so far, on every call; frames with other opcodes are
    // skipped.
    std::vector<Json> messages() const {
        std::vector<Json> out;
        for (const Frame& f : client_.frames()) {
            if (f.opcode == 1) {
                out.push_back(Json::parse(f.payload.toStdString()));
            }
        }
        return out;
    }
    // Pings are left out, so heartbeats don't change the sequence a test compares.
    std::vector<std::string> types() const {
        std::vector<std::string> out;
        for (const Json& m : messages()) {
            if (m["type"] != "ping") {
                out.push_back(m["type"].get<std::string>());
            }
        }
        return out;
    }
    bool has(const std::string& type) const {
        const auto t = types();
        return std::find(t.begin(), t.end(), type) != t.end();
    }
    // The latest message of that type, or std::nullopt if none came.
    std::optional<Json> last(const std::string& type) const {
        std::optional<Json> found;
        for (const Json& m : messages()) {
            if (m["type"] == type) {
                found = m;
            }
        }
        return found;
    }
    // -1 while no close code has been seen.
    int closeCode() const { return closeCodeOf(client_); }
    // True if the socket is closed or a close code has arrived.
    bool closed() const { return client_.closed() || closeCode() != -1; }

private:
    RawClient client_;
    bool open_ = false;
};

} // namespace quorel::test
