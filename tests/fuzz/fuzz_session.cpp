// The session controller's message handling: a member fed frames as if from its master, or a
// master fed frames as if from up to three peers, each frame through a ControlConnection's own
// checks first. The links are made without a network (their sockets never connect; the harness
// ends them), and the device has a scripted engine port and focus, so every input starts from
// the same state and runs in well under a millisecond of event loop.
//
// Input: the first byte picks the side and the state it starts from, the rest are frames
// separated by newlines. "$S" and "$T" in a frame stand for the current session and task ids,
// which the controller draws at random. On the master side a frame starting with byte 1, 2 or 3
// comes from that peer (default the first).
//
// Checked: what a handler throws is a Failure (anything else is a reader fault the link's
// catch-all would hide); the group's limits and the controller's state stay consistent after
// every frame; a link the controller ends after a frame that it accepted was ended on purpose
// (the master's goodbye or refusal, a leave, an interruption); once every link is gone, a member
// has left the group and a master is alone in it.

#include "session_test_support.h"

#include <QLoggingCategory>
#include <QWebSocket>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

using namespace quorel;
using namespace quorel::test;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

const std::string sessionFixed = "0123456789abcdef0123456789abcdef";
const std::string masterFixed = "hand-master";
const std::string taskFixed = "task-0001";

// A link whose socket never connected: sends go nowhere, frames come from the harness, and it
// lives until the harness ends it.
struct Link {
    QWebSocket* socket = nullptr;
    std::shared_ptr<ControlConnection> connection;

    explicit Link(const char* address) {
        socket = new QWebSocket();
        connection = ControlConnection::make(socket, QString::fromLatin1(address));
        // Drop the queued report that the socket is already gone.
        QCoreApplication::removePostedEvents(connection.get(), QEvent::MetaCall);
    }
    // The socket goes, also under a link that was disposed (and waits for that).
    void end() { emit socket->disconnected(); }
    bool open() const { return !connection->ended() && !connection->closing(); }
};

void settle() {
    for (int i = 0; i < 2; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Runs a coroutine to its end on the event loop, without sleeping.
void drive(QCoro::Task<> task) {
    std::exception_ptr error;
    bool done = false;
    auto running = detail::settleVoid(std::move(task), &error, &done);
    QDeadlineTimer deadline(std::chrono::seconds(8));
    while (!done) {
        if (deadline.hasExpired()) {
            fail("a session operation did not finish");
        }
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

std::string replaceAll(std::string text, const std::string& token, const std::string& value) {
    for (size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + value.size())) {
        text.replace(at, token.size(), value);
    }
    return text;
}

Json envelope(const std::string& type, Json fields = Json::object()) {
    fields["v"] = 1;
    fields["type"] = type;
    return fields;
}

Json queueJson() {
    Json list = Json::array();
    for (const char* id : {"t1", "t2"}) {
        list.push_back(PlayableTrack(QString::fromLatin1(id), QStringLiteral("title"),
                                     QStringLiteral("/music/x.flac"), 1000, true)
                           .toWire());
    }
    return list;
}

MulticastBus& bus() {
    static MulticastBus* b = new MulticastBus();
    return *b;
}

class Run {
public:
    Run(uint8_t setup)
        : master_((setup & 1) != 0), depth_((setup >> 1) & 3), approve_((setup & 8) != 0),
          device_(bus(), master_ ? QStringLiteral("fz-master") : QStringLiteral("fz-member"),
                  QStringLiteral("Fuzz"), session::SessionTimings{}) {
        if ((setup & 16) != 0) {
            device_.port.prepareMode = ScriptedAudioPort::Mode::failing;
        }
        if ((setup & 32) != 0) {
            device_.focus.acquireAnswer = FocusRecorder::Answer::refused;
        }
        if ((setup & 64) != 0) {
            device_.port.failStop = true;
        }
    }

    void prepare() {
        drive(device_->initialize());
        if (master_) {
            drive(device_->createRoom());
            addPeer();
            if (depth_ >= 1) {
                Json f = Json::object();
                f["device"] = deviceJson("peer-1", "Peer");
                deliver(0, envelope("join", f), true);
            }
            if (depth_ >= 2) {
                device_->approveJoin(QStringLiteral("peer-1"));
            }
            if (depth_ >= 3) {
                std::vector<PlayableTrack> tracks;
                for (const Json& t : queueJson()) {
                    tracks.push_back(PlayableTrack::fromWire(t));
                }
                // A failing engine or focus ends the start; the caller hears of it.
                try {
                    drive(device_->startPlaylist(tracks));
                } catch (const std::exception&) {
                }
            }
        } else {
            peers_.emplace_back("10.1.2.3");
            SessionControllerProbe::attachMaster(*device_.session, peers_[0].connection);
            if (depth_ >= 1) {
                Json members = Json::array();
                members.push_back(deviceJson(masterFixed, "主控"));
                members.push_back(device_->device().toJson());
                members.push_back(deviceJson("other", "Other"));
                Json f = Json::object();
                f["sessionId"] = sessionFixed;
                f["masterId"] = masterFixed;
                f["masterSelectionRequired"] = false;
                f["members"] = members;
                f["playbackMode"] = "sequential";
                deliver(0, envelope("welcome", f), true);
            }
            if (depth_ >= 2) {
                Json f = Json::object();
                f["sessionId"] = sessionFixed;
                f["taskId"] = taskFixed;
                f["track"] = queueJson()[0];
                f["queueRevision"] = 1;
                f["queue"] = queueJson();
                f["queueIndex"] = 0;
                f["playbackMode"] = "sequential";
                f["activePlaybackMode"] = "sequential";
                f["skippedCount"] = 0;
                deliver(0, envelope("reset_task", f), true);
            }
            if (depth_ >= 3) {
                Json f = Json::object();
                f["sessionId"] = sessionFixed;
                f["taskId"] = taskFixed;
                f["track"] = queueJson()[0];
                f["audioPort"] = 40000;
                f["totalFrames"] = 48000;
                deliver(0, envelope("prepare", f), true);
            }
        }
        settle();
        check();
    }

    void frame(std::string text) {
        size_t peer = 0;
        if (master_ && !text.empty() && text[0] >= 1 && text[0] <= 3) {
            peer = static_cast<size_t>(text[0] - 1);
            text.erase(0, 1);
            while (peers_.size() <= peer) {
                addPeer();
            }
        }
        if (!peers_[peer].open() || (!master_ && !memberLinked())) {
            return;
        }
        text = replaceAll(std::move(text), "$S",
                          device_->sessionId().value_or(QString()).toStdString());
        text =
            replaceAll(std::move(text), "$T",
                       device_->taskId().value_or(QString::fromStdString(taskFixed)).toStdString());

        // The link's own checks, then the controller; a frame that fails either ends the link.
        Frame& f = checked(peer);
        f.delivered = f.refused = false;
        emit f.checks.socket->textMessageReceived(
            QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        const bool delivered = f.delivered, refused = f.refused;
        const std::string type = f.type;

        if (!delivered || refused) {
            peers_[peer].end();
        } else {
            intended(peer, type);
        }
        if (approve_ && master_) {
            for (const JoinRequest& r : device_->pendingJoins()) {
                device_->approveJoin(r.member().id());
            }
        }
        settle();
        check();
    }

    void finish() {
        for (Link& l : peers_) {
            l.end();
        }
        for (auto& f : frames_) {
            f->checks.end();
        }
        settle();
        check();
        if (device_->members().size() != (master_ ? 1u : 0u) || !device_->pendingJoins().empty() ||
            device_->connectionCount() != 0) {
            fail("links are gone but the group still counts them");
        }
        if (!master_ && (device_->phase() != SessionPhase::disconnected || device_->sessionId())) {
            fail("a member whose master link is gone is still in the group");
        }
        if (master_ && !device_->isMaster()) {
            fail("a master left its own group");
        }
        // Shutdown reports the last failure of its steps (a failing engine stop, say) at the end.
        try {
            drive(device_->shutdown());
        } catch (const std::exception&) {
        }
    }

private:
    // The checks of one peer's link: a ControlConnection of its own, whose handler passes each
    // message on to the controller.
    struct Frame {
        Link checks{"10.9.9.9"};
        bool delivered = false, refused = false;
        std::string type;
    };

    Frame& checked(size_t peer) {
        while (frames_.size() <= peer) {
            frames_.push_back(std::make_unique<Frame>());
            Frame* f = frames_.back().get();
            const size_t index = frames_.size() - 1;
            f->checks.connection->listen(
                [this, f, index](const Json& message) {
                    f->delivered = true;
                    f->type = message["type"].get<std::string>();
                    f->refused = !deliver(index, message, false);
                    if (f->refused) {
                        throw Failure(FailureKind::ArgumentError, "refused");
                    }
                },
                [] {});
        }
        return *frames_[peer];
    }

    void addPeer() {
        peers_.emplace_back("10.1.2.4");
        SessionControllerProbe::accept(*device_.session, peers_.back().connection);
    }

    bool memberLinked() const {
        return SessionControllerProbe::masterLink(*device_.session) == peers_[0].connection;
    }

    // Hands one message to the controller as the link would; false when it refused it.
    bool deliver(size_t peer, const Json& message, bool mustAccept) {
        try {
            if (master_) {
                SessionControllerProbe::fromPeer(*device_.session, peers_[peer].connection,
                                                 message);
            } else {
                SessionControllerProbe::fromMaster(*device_.session, message);
            }
            return true;
        } catch (const Failure&) {
            if (mustAccept) {
                fail("the harness's own well-formed message was refused");
            }
            return false;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "handler threw: %s\n", e.what());
            fail("a message handler threw something other than a Failure");
        }
    }

    // A link the controller ended after a message it accepted: only where it means to.
    void intended(size_t peer, const std::string& type) {
        if (master_) {
            if (!peers_[peer].open() && type != "join" && type != "rejoin" && type != "leave") {
                std::fprintf(stderr, "type %s\n", type.c_str());
                fail("the master ended a peer's link after a message that does not end it");
            }
        } else if (!memberLinked()) {
            // An interruption (a preparation or start this device cannot carry out) leaves.
            const bool interrupted =
                device_.notice().startsWith(QString::fromUtf8("本机已停止并退出："));
            if (type != "rejected" && type != "room_closed" && type != "removed" &&
                type != "members" && type != "handover" && !interrupted) {
                std::fprintf(stderr, "type %s\n", type.c_str());
                fail("the member dropped its master after a message that does not end the link");
            }
            if (device_->phase() != SessionPhase::disconnected || device_->sessionId()) {
                fail("a member dropped its master but stays in the group");
            }
        }
    }

    void check() {
        SessionController& s = *device_.session;
        if (s.members().size() > SessionController::maxMembers ||
            s.pendingJoins().size() > SessionController::maxPendingJoins) {
            fail("the group's limits do not hold");
        }
        if ((s.phase() == SessionPhase::disconnected) == s.sessionId().has_value()) {
            fail("phase and session disagree");
        }
        if (s.sessionId()) {
            bool self = false;
            for (const DeviceMember& m : s.members()) {
                self = self || m.id() == s.device().id();
            }
            if (!self || !s.masterId()) {
                fail("a device in a group is not in its member list or has no master");
            }
        }
        if (master_ && s.sessionId() && !s.isMaster()) {
            fail("the master's own group names another master");
        }
        if (isBusy(s.phase()) && (!s.taskId() || !s.track())) {
            fail("a busy device has no task");
        }
        const int index = s.queueIndex();
        const auto length = static_cast<int>(s.queue().size());
        if (index < -1 || index >= length || (length == 0 && index != -1)) {
            fail("the queue position lies outside the queue");
        }
        if (!master_ && s.connectionCount() > 1) {
            fail("a member holds more than its one link");
        }
    }

    bool master_;
    int depth_;
    bool approve_;
    Device device_;
    std::vector<Link> peers_;
    std::vector<std::unique_ptr<Frame>> frames_;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qtApp();
    // The controller logs every refused message; QUOREL_FUZZ_LOG=1 shows them when reproducing.
    if (qEnvironmentVariableIsEmpty("QUOREL_FUZZ_LOG")) {
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.warning=false"));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    Run run(data[0]);
    run.prepare();
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t begin = 0;
    for (int n = 0; n < 32 && begin <= rest.size(); ++n) {
        size_t end = rest.find('\n', begin);
        if (end == std::string::npos) {
            end = rest.size();
        }
        run.frame(rest.substr(begin, end - begin));
        begin = end + 1;
    }
    run.finish();
    return 0;
}
