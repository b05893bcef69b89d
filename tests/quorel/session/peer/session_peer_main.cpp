// A headless device for tests and benchmarks: one session controller with the real control
// server, the real discovery and the native audio session port over the engine library it is
// given. Commands on standard input, one per line:
//   create | join HOST PORT | join-room INDEX | approve ID | reject ID | remove ID
//   play PATH... | next | previous | mode sequential|random | output ID VOLUME CHANNEL MUTED
//   takeover | approve-takeover | reject-takeover | confirm-master | end | leave | quit
// Prints `state <json>` on every change and, while its engine plays,
// `sample <engine clock µs> <played frames> <task id>` every 20 ms (or every --sample-ms).
// A failed start is printed on standard error and ends the process with status 1.
// Usage: quorel_session_peer --engine PATH [--name NAME] [--id ID] [--port PORT] [--sample-ms N]

#include "../engine_test_variant.h"
#include "quorel_audio/engine_library.h"
#include "quorel_audio/native_audio_engine.h"
#include "quorel_audio/native_audio_session_port.h"
#include "quorel_audio/native_output_preparation.h"
#include "session/failure_text.h"
#include "session/session_controller.h"
#include "session/task_tracker.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

using namespace quorel;
using quorel::session::SessionController;

namespace {

// Maps each playback audio state to the lowercase word printed in the state JSON; a value outside
// the listed cases leaves the switch and is reported as "idle".
const char* audioStateName(audio::PlaybackAudioState state) {
    switch (state) {
    case audio::PlaybackAudioState::idle:
        return "idle";
    case audio::PlaybackAudioState::preparing:
        return "preparing";
    case audio::PlaybackAudioState::ready:
        return "ready";
    case audio::PlaybackAudioState::scheduled:
        return "scheduled";
    case audio::PlaybackAudioState::playing:
        return "playing";
    case audio::PlaybackAudioState::completed:
        return "completed";
    case audio::PlaybackAudioState::failed:
        return "failed";
    }
    return "idle";
}

// An empty optional becomes JSON null rather than a missing key, so readers of the state line can
// rely on every field being there.
Json text(const std::optional<QString>& value) {
    return value ? Json(value->toStdString()) : Json(nullptr);
}

// Collects phase, identities, members, ready ids, pending joins, discovered rooms, queue index and
// audio status into one object. Every key is present on each call, with JSON null for any optional
// value that is absent, so consecutive state lines always have the same shape.
Json stateJson(const SessionController& s) {
    Json state = Json::object();
    state["phase"] = sessionPhaseName(s.phase());
    state["sessionId"] = text(s.sessionId());
    state["masterId"] = text(s.masterId());
    state["takeoverRequesterId"] = text(s.takeoverRequesterId());
    state["masterSelectionRequired"] = s.masterSelectionRequired();
    state["awaitingAcceptance"] = s.awaitingAcceptance();
    state["device"] = s.device().toJson();
    Json members = Json::array();
    for (const DeviceMember& m : s.members()) {
        members.push_back(m.toJson());
    }
    state["members"] = members;
    Json ready = Json::array();
    for (const QString& id : s.readyIds()) {
        ready.push_back(id.toStdString());
    }
    state["readyIds"] = ready;
    Json pending = Json::array();
    for (const JoinRequest& r : s.pendingJoins()) {
        // A pending join is printed only as the joining member's device JSON.
        pending.push_back(r.member().toJson());
    }
    state["pendingJoins"] = pending;
    state["notice"] = text(s.notice());
    state["error"] = text(s.error());
    Json rooms = Json::array();
    // Rooms appear in the controller's order; the join-room command indexes the same list, so
    // index 0 is the first room printed, as long as discovery has not changed the list in between.
    for (const DiscoveredRoom& r : s.discoveredRooms()) {
        rooms.push_back({{"name", r.name().toStdString()},
                         {"address", r.address().toStdString()},
                         {"port", r.port()},
                         {"members", r.members()},
                         {"locked", r.locked()}});
    }
    state["discoveredRooms"] = rooms;
    state["queueIndex"] = s.queueIndex();
    const audio::PlaybackAudioStatus& status = s.audioStatus();
    state["audioStatus"] = {{"state", audioStateName(status.state)},
                            {"playedFrames", status.playedFrames},
                            {"totalFrames", status.totalFrames},
                            {"clockOffsetMicros", status.clockOffsetMicros},
                            {"taskId", status.taskId ? Json(*status.taskId) : Json(nullptr)},
                            {"error", status.error ? Json(*status.error) : Json(nullptr)}};
    return state;
}

// Returns the word after the first occurrence of the flag. A flag that is absent, or is the last
// argument with nothing after it, yields nullopt; for example a trailing "--port" leaves the
// default port in force.
std::optional<QString> option(const QStringList& args, const QString& name) {
    const qsizetype at = args.indexOf(name);
    if (at < 0 || at + 1 >= args.size()) {
        return std::nullopt;
    }
    return args[at + 1];
}

// Ties the controller to what runs around it: tracker keeps each coroutine started for a command,
// sampler drives the periodic sample line, and quitting lets shutdown begin only once.
struct Peer {
    std::unique_ptr<SessionController> session;
    session::TaskTracker tracker;
    QTimer sampler;
    bool quitting = false;

    // The task is handed to the tracker under a label, so the stdin handler returns at once
    // instead of waiting for the action to finish.
    void run(const char* what, QCoro::Task<> task) { tracker.spawn(what, std::move(task)); }

    // Dispatches one line already split into words. Each verb also checks its word count, so "next
    // now" or "join HOST" fall through to the unknown-command branch. Verbs that return a task go
    // through run; the rest are plain calls on the controller.
    void command(const QStringList& w) {
        SessionController& s = *session;
        const QString& c = w[0];
        if (c == "create" && w.size() == 1) {
            run("create", s.createRoom());
        } else if (c == "join" && w.size() == 3) {
            run("join", s.join(w[1], w[2].toInt()));
        } else if (c == "join-room" && w.size() == 2) {
            // The index refers to the rooms as they stand when the command is read, which can
            // differ from the last printed state if discovery has changed since.
            const std::vector<DiscoveredRoom> rooms = s.discoveredRooms();
            bool ok = false;
            const int index = w[1].toInt(&ok);
            // A non-number, a negative index or one past the end is reported and ignored; with two
            // rooms listed, "join-room 2" prints "no discovered group 2".
            if (!ok || index < 0 || static_cast<size_t>(index) >= rooms.size()) {
                std::cerr << "no discovered group " << w[1].toStdString() << std::endl;
                return;
            }
            run("join", s.join(rooms[static_cast<size_t>(index)].address(),
                               rooms[static_cast<size_t>(index)].port()));
        } else if (c == "approve" && w.size() == 2) {
            s.approveJoin(w[1]);
        } else if (c == "reject" && w.size() == 2) {
            s.rejectJoin(w[1]);
        } else if (c == "remove" && w.size() == 2) {
            s.removeMember(w[1]);
        } else if (c == "play" && w.size() >= 2) {
            // Each path becomes a track whose id follows its position on the line (track-1,
            // track-2, ...), whose title is the file name without its last suffix, and whose path
            // is made absolute against the current directory; "play a/song.x.flac" yields track-1
            // titled "song.x".
            std::vector<PlayableTrack> tracks;
            for (qsizetype i = 1; i < w.size(); ++i) {
                const QFileInfo file(w[i]);
                tracks.emplace_back(QStringLiteral("track-%1").arg(i), file.completeBaseName(),
                                    file.absoluteFilePath(), 0, true);
            }
            run("play", s.startPlaylist(std::move(tracks)));
        } else if (c == "next" && w.size() == 1) {
            run("next", s.nextTrack());
        } else if (c == "previous" && w.size() == 1) {
            run("previous", s.previousTrack());
        } else if (c == "mode" && w.size() == 2 && (w[1] == "sequential" || w[1] == "random")) {
            // The condition above has already rejected any word but these two, so everything other
            // than "random" here means sequential.
            s.setPlaybackMode(w[1] == "random" ? PlaybackMode::random : PlaybackMode::sequential);
        } else if (c == "output" && w.size() == 5) {
            // Words are ID VOLUME CHANNEL MUTED, while setOutput takes them in another order.
            // Channel and volume are checked before anything changes; MUTED counts as muted only
            // for "1" or "true", and any other word leaves the output unmuted.
            const std::optional<AudioChannel> channel = audioChannelFromName(w[3].toStdString());
            bool ok = false;
            const double volume = w[2].toDouble(&ok);
            if (!channel || !ok) {
                std::cerr << "bad output command" << std::endl;
                return;
            }
            s.setOutput(*channel, w[4] == "1" || w[4] == "true", volume, w[1]);
        } else if (c == "takeover" && w.size() == 1) {
            s.requestTakeover();
        } else if (c == "approve-takeover" && w.size() == 1) {
            run("approve takeover", s.approveTakeover());
        } else if (c == "reject-takeover" && w.size() == 1) {
            s.rejectTakeover();
        } else if (c == "confirm-master" && w.size() == 1) {
            s.confirmMasterSelection();
        } else if (c == "end" && w.size() == 1) {
            run("end", s.endPlayback());
        } else if (c == "leave" && w.size() == 1) {
            run("leave", s.leave());
        } else if (c == "quit" && w.size() == 1) {
            quit();
        } else {
            std::cerr << "unknown command: " << w.join(' ').toStdString() << std::endl;
        }
    }

    // The first call starts shutdown and fixes the exit status; later calls, such as end of input
    // arriving after "quit", return at once.
    void quit(int status = 0) {
        if (quitting) {
            return;
        }
        quitting = true;
        // Peer and status are passed as coroutine parameters instead of lambda captures: the
        // temporary lambda dies at the end of this full expression, while parameters are copied
        // into the coroutine frame and outlive it.
        run("quit", [](Peer* self, int status) -> QCoro::Task<> {
            try {
                // A failing shutdown is only reported, so the exit below still runs with the
                // status that was asked for.
                auto stopping = self->session->shutdown();
                co_await std::move(stopping);
            } catch (...) {
                std::cerr << "shutdown: "
                          << session::failureText(std::current_exception()).toStdString()
                          << std::endl;
            }
            // Queued: a start that fails at once gets here before the event loop runs.
            QMetaObject::invokeMethod(
                qApp, [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
        }(this, status));
    }

    // Initializes the controller; if that throws, the reason is printed and quit(1) makes 1 the
    // process exit status.
    QCoro::Task<> start() {
        try {
            auto starting = session->initialize();
            co_await std::move(starting);
        } catch (...) {
            std::cerr << "initialize failed: "
                      << session::failureText(std::current_exception()).toStdString() << std::endl;
            quit(1);
        }
    }
};

} // namespace

// Parses the options, loads the engine library and builds the audio port and controller, then
// wires state printing, sampling and stdin commands before running the event loop until quit ends
// it.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const std::optional<QString> engine = option(args, "--engine");
    // A missing or relative engine path ends the process with status 2 before anything is built,
    // separate from the status 1 of a failed start.
    if (!engine || !QFileInfo(*engine).isAbsolute()) {
        std::cerr << "usage: quorel_session_peer --engine ABSOLUTE_PATH [--name NAME] [--id ID] "
                     "[--port PORT] [--sample-ms N]"
                  << std::endl;
        return 2;
    }
    // The default id includes the process id, so several peers started on one machine get distinct
    // ids; the name defaults to the id.
    const QString id = option(args, "--id").value_or(QStringLiteral("peer-%1").arg(getpid()));
    const QString name = option(args, "--name").value_or(id);
    // Text that is not a number reads as 0 and is raised to 1; 5000 is lowered to 1000, so the
    // interval always lies within 1..1000 ms.
    const int sampleMs =
        std::clamp(option(args, "--sample-ms").value_or(QStringLiteral("20")).toInt(), 1, 1000);
    const quint16 port =
        static_cast<quint16>(option(args, "--port").value_or(QStringLiteral("19786")).toUInt());

    audio::EngineLibrary library(engine->toStdString());
    test::NoOutputPreparation platform;
    audio::NativeAudioSessionPort audioPort(std::make_unique<audio::NativeAudioEngine>(library),
                                            platform);
    Peer peer;

    session::SessionSeams seams;
    // The controller reads time from the engine library's clock, the same clock printed on each
    // sample line.
    seams.engineClock = [&library] { return library.qr_now_us(); };
    seams.preferredPort = port;
    // Every hook lambda except the last completes immediately with true or with nothing; the last
    // reports a track as usable only when its file is readable by this process.
    peer.session = std::make_unique<SessionController>(
        []() -> QCoro::Task<std::optional<bool>> { co_return true; }, audioPort, id, name,
        []() -> QCoro::Task<> { co_return; }, []() -> QCoro::Task<bool> { co_return true; },
        [](bool) -> QCoro::Task<> { co_return; },
        [](PlayableTrack track) -> QCoro::Task<bool> {
            co_return QFileInfo(track.path()).isReadable();
        },
        seams);
    SessionController& s = *peer.session;

    // After printing, the sampler runs exactly while the audio state is playing. The isActive
    // check matters because QTimer::start on a running timer restarts it, which would shift the
    // sample phase on every change during playback.
    QObject::connect(&s, &SessionController::changed, [&] {
        std::cout << "state " << stateJson(s).dump() << std::endl;
        const bool playing = s.audioStatus().state == audio::PlaybackAudioState::playing;
        if (playing && !peer.sampler.isActive()) {
            peer.sampler.start();
        } else if (!playing) {
            peer.sampler.stop();
        }
    });
    peer.sampler.setInterval(sampleMs);
    // A precise timer keeps the spacing of sample lines close to the requested interval.
    peer.sampler.setTimerType(Qt::PreciseTimer);
    QObject::connect(&peer.sampler, &QTimer::timeout, [&] {
        // Read here rather than from the session's last status: the count is of this instant.
        const audio::AudioStatus status = audioPort.engine().status();
        // With no current task the id prints as empty text, and the line ends after the frame
        // count and a space.
        std::cout << "sample " << library.qr_now_us() << ' ' << status.playedFrames << ' '
                  << s.taskId().value_or(QString()).toStdString() << std::endl;
    });

    // Standard input is watched through the event loop rather than read by blocking, so commands
    // interleave with network and timer events.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    // Raw chunks are gathered in pending, and only complete lines are run; a command split across
    // reads, such as "joi" then "n h 1\n", runs once its newline arrives. Text left without a
    // newline when input ends is never run.
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        // End of input or a read error disables the notifier, since a descriptor at end of file
        // keeps reporting readable, and quits with status 0.
        if (n <= 0) {
            input.setEnabled(false);
            peer.quit();
            return;
        }
        pending.append(buffer, static_cast<size_t>(n));
        size_t end = 0;
        while ((end = pending.find('\n')) != std::string::npos) {
            const QStringList words =
                QString::fromStdString(pending.substr(0, end)).split(' ', Qt::SkipEmptyParts);
            pending.erase(0, end + 1);
            // Splitting skips empty parts, so repeated spaces are tolerated and a blank line is
            // skipped here.
            if (words.isEmpty()) {
                continue;
            }
            // A command that throws is reported, and the lines still buffered after it are run as
            // usual.
            try {
                peer.command(words);
            } catch (...) {
                std::cerr << "command failed: "
                          << session::failureText(std::current_exception()).toStdString()
                          << std::endl;
            }
        }
    });

    // Initialization is tracked like a command; even if it fails at once, the queued exit in quit
    // only takes effect once exec below is running.
    peer.run("initialize", peer.start());
    return app.exec();
}
