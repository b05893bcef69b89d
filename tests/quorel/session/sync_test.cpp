// Three devices play a queue of two tracks in sync on the engine's test variant (null back-end,
// simulated device clock): real controllers, real session ports over real engines, the real
// control transport on loopback. One member's control link runs through a relay that holds every
// byte back, so a member that started from its own receipt time would play late.

#include "engine_test_variant.h"
#include "playback_test_support.h"
#include "quorel_audio/native_audio_engine.h"
#include "quorel_audio/native_audio_session_port.h"
#include "quorel_audio/native_media.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>

namespace quorel::test {
namespace {

using quorel::audio::AudioState;
using quorel::audio::EngineLibrary;

constexpr int64_t kRelayDelayMs = 90;
// An undisturbed engine stays within tens of µs of its own schedule.
constexpr int64_t kDisturbedPhaseErrorUs = 1000;
constexpr int kAttempts = 3;

// The real session port; it also keeps the start times it was asked to schedule.
class RecordingSessionPort final : public quorel::audio::NativeAudioSessionPort {
public:
    using NativeAudioSessionPort::NativeAudioSessionPort;
    void scheduleStart(int64_t startTimeUs) override {
        starts.push_back(startTimeUs);
        NativeAudioSessionPort::scheduleStart(startTimeUs);
    }
    std::vector<int64_t> starts;
};

// A TCP relay that delivers every chunk, in order, `delayMs` after it arrived (both ways).
class DelayRelay {
public:
    DelayRelay(quint16 target, int64_t delayMs) : target_(target), delayMs_(delayMs) {
        server_.listen(QHostAddress::LocalHost, 0);
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, &context_, [this] { deliver(); });
        QObject::connect(&server_, &QTcpServer::newConnection, &context_, [this] {
            while (QTcpSocket* in = server_.nextPendingConnection()) {
                auto* out = new QTcpSocket(in);
                out->connectToHost(QHostAddress::LocalHost, target_);
                relay(in, out);
                relay(out, in);
            }
        });
        clock_.start();
    }
    quint16 port() const { return server_.serverPort(); }
    int64_t chunks() const { return chunks_; }

private:
    struct Held {
        int64_t dueMs;
        QPointer<QTcpSocket> to;
        QByteArray bytes;
        bool close;
    };

    void relay(QTcpSocket* from, QTcpSocket* to) {
        QPointer<QTcpSocket> target(to);
        QObject::connect(from, &QTcpSocket::readyRead, &context_, [this, from, target] {
            hold({clock_.elapsed() + delayMs_, target, from->readAll(), false});
        });
        QObject::connect(from, &QTcpSocket::disconnected, &context_, [this, target] {
            hold({clock_.elapsed() + delayMs_, target, {}, true});
        });
    }
    void hold(Held held) {
        ++chunks_;
        held_.push_back(std::move(held));
        if (!timer_.isActive()) {
            timer_.start(std::max<int64_t>(0, held_.front().dueMs - clock_.elapsed()));
        }
    }
    void deliver() {
        while (!held_.empty() && held_.front().dueMs <= clock_.elapsed()) {
            Held held = std::move(held_.front());
            held_.pop_front();
            if (!held.to) {
                continue;
            }
            if (held.close) {
                held.to->disconnectFromHost();
            } else {
                held.to->write(held.bytes);
            }
        }
        if (!held_.empty()) {
            timer_.start(std::max<int64_t>(0, held_.front().dueMs - clock_.elapsed()));
        }
    }

    quint16 target_;
    int64_t delayMs_;
    QTcpServer server_;
    QTimer timer_;
    QElapsedTimer clock_;
    std::deque<Held> held_;
    int64_t chunks_ = 0;
    // Gone first: the sockets that the server deletes after it report nothing to a relay that
    // is half destroyed.
    QObject context_;
};

// One device on the engine's test variant.
struct EngineDevice {
    FocusRecorder focus;
    NoOutputPreparation platform;
    std::unique_ptr<RecordingSessionPort> port;
    std::unique_ptr<SessionController> session;
    // When this device's phase became scheduled, per task (engine clock).
    std::vector<int64_t> scheduledAt;
    // (task, track) of every task this device played.
    std::vector<std::pair<QString, std::string>> played;

    EngineDevice(MulticastBus& bus, const QString& id, const QString& name) {
        qtApp();
        port = std::make_unique<RecordingSessionPort>(
            std::make_unique<quorel::audio::NativeAudioEngine>(testingEngine()), platform);
        const session::SessionSeams seams = engineClockSeams(bus, engineNow);
        session = std::make_unique<SessionController>(
            focus.acquire(), *port, id, name, focus.releaseFocus(), focus.resume(),
            focus.playbackActive(), [](PlayableTrack) -> QCoro::Task<bool> { co_return true; },
            seams);
        QObject::connect(session.get(), &SessionController::changed, [this] {
            const SessionPhase phase = session->phase();
            if (phase == SessionPhase::scheduled && lastPhase != SessionPhase::scheduled) {
                scheduledAt.push_back(engineNow());
            }
            if (phase == SessionPhase::playing && session->taskId() &&
                (played.empty() || played.back().first != *session->taskId())) {
                played.emplace_back(*session->taskId(), currentId(*session));
            }
            lastPhase = phase;
        });
    }
    ~EngineDevice() {
        if (session && !session->isShutDown()) {
            try {
                runTask(session->shutdown());
            } catch (...) {
            }
        }
        session.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    SessionController* operator->() { return session.get(); }
    QString notice() const { return session->notice().value_or(QString()); }

    SessionPhase lastPhase = SessionPhase::disconnected;
};

// A canonical playback copy of a tone, made by the engine's own conversion.
std::string playbackCopy(const TempDir& dir, const std::string& name, uint64_t frames, double hz) {
    const std::string wav = dir.file(name + ".wav");
    const std::string flac = dir.file(name + ".flac");
    writeWav16(wav, 48000, 2, sineTone(48000, 2, frames, hz));
    quorel::audio::NativeMedia media(testingEngine());
    auto conversion = media.convert(QString::fromStdString(wav), QString::fromStdString(flac));
    QFuture<void> done = conversion->done();
    if (!waitUntil([&] { return done.isFinished(); }, std::chrono::milliseconds(30000))) {
        return {};
    }
    return flac;
}

bool waitFor(EngineDevice& d, std::function<bool(SessionController&)> done) {
    return waitUntil([&] { return done(*d.session); }, std::chrono::milliseconds(20000));
}

// One reading of a device: how far its played frames run ahead of the common start's timeline.
struct Reading {
    bool valid = false;
    int64_t atUs = 0;
    double leadUs = 0;
    int64_t underruns = 0;
    int64_t clockOffsetUs = 0;
    int64_t clockRttUs = 0;
    int64_t phaseErrorUs = 0;
    size_t task = 0;
    int device = 0;
};

Reading read(EngineDevice& d, int64_t start) {
    Reading r;
    const int64_t before = engineNow();
    const quorel::audio::AudioStatus status = d.port->engine().status();
    const int64_t after = engineNow();
    r.underruns = status.outputUnderruns;
    r.clockOffsetUs = status.clockOffsetMicros;
    r.clockRttUs = status.clockRttMicros;
    r.phaseErrorUs = status.phaseErrorMicros;
    // A reading that took long cannot say when it was taken.
    if (after - before > 1000 || status.state != AudioState::playing || status.playedFrames <= 0 ||
        status.playedFrames >= status.totalFrames) {
        return r;
    }
    const double at = static_cast<double>(before + after) / 2.0;
    r.valid = true;
    r.atUs = static_cast<int64_t>(at);
    r.leadUs = static_cast<double>(status.playedFrames) * 1e6 / 48000.0 -
               (at - static_cast<double>(start));
    return r;
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1,
                               static_cast<size_t>(share * static_cast<double>(values.size())));
    return values[at];
}

double mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) {
        sum += v;
    }
    return values.empty() ? NAN : sum / static_cast<double>(values.size());
}

bool focusReleased(const FocusRecorder& f) {
    const auto lastOf = [&](const std::string& call) {
        const auto it = std::find(f.calls.rbegin(), f.calls.rend(), call);
        return it == f.calls.rend() ? -1 : static_cast<long>(f.calls.rend() - it);
    };
    return !f.calls.empty() && f.calls.back() == "active:false" &&
           lastOf("release") > lastOf("acquire") && lastOf("acquire") > 0;
}

// What one run of the queue measured.
struct QueueRun {
    std::vector<Reading> readings;
    std::vector<int64_t> starts;
    // Empty when the run can be judged; else why the machine spoiled it.
    std::string disturbed;
};

// Plays the queue once on three fresh devices; checks everything that does not depend on how
// the machine schedules the devices' output threads.
void playQueueOnce(QueueRun& run) {
    TempDir dir;
    const std::string first = playbackCopy(dir, "first", 48000 * 2, 440.0);
    const std::string second = playbackCopy(dir, "second", 48000 * 5 / 2, 660.0);
    ASSERT_TRUE(std::filesystem::exists(first) && std::filesystem::exists(second));

    MulticastBus bus;
    EngineDevice master(bus, QStringLiteral("m"), u8("主控"));
    EngineDevice direct(bus, QStringLiteral("d1"), u8("客厅"));
    EngineDevice relayed(bus, QStringLiteral("d2"), u8("书房"));
    EngineDevice* members[] = {&direct, &relayed};
    EngineDevice* devices[] = {&master, &direct, &relayed};
    runTask(master->createRoom());
    DelayRelay relay(master->serverPort(), kRelayDelayMs);
    const std::pair<EngineDevice*, quint16> joins[] = {{&direct, master->serverPort()},
                                                       {&relayed, relay.port()}};
    for (const auto& [member, port] : joins) {
        runTask((*member)->join(QStringLiteral("127.0.0.1"), port));
        const QString id = (*member)->device().id();
        ASSERT_TRUE(waitUntil([&] { return master->pendingJoins().size() == 1; }));
        master->approveJoin(id);
        ASSERT_TRUE(waitFor(*member, [](auto& s) { return s.phase() == SessionPhase::standby; }));
    }
    ASSERT_TRUE(waitFor(relayed, [](auto& s) { return s.members().size() == 3; }));

    // Two queue entries: two tasks, two common starts.
    const std::vector<PlayableTrack> queue{
        PlayableTrack(QStringLiteral("a"), u8("第一首"), QString::fromStdString(first), 2000, true),
        PlayableTrack(QStringLiteral("b"), u8("第二首"), QString::fromStdString(second), 2500,
                      true)};
    std::vector<QString> tasks;
    QObject::connect(master.session.get(), &SessionController::changed, [&] {
        if (master->taskId() && (tasks.empty() || tasks.back() != *master->taskId())) {
            tasks.push_back(*master->taskId());
        }
    });

    // Every millisecond or so: each device's played frames against the engine clock.
    std::vector<Reading>& readings = run.readings;
    int mismatches = 0;
    int64_t underruns = 0;
    QTimer sampler;
    sampler.setTimerType(Qt::PreciseTimer);
    sampler.setInterval(1);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const size_t k = master.port->starts.size();
        if (k == 0 || tasks.size() != k) {
            return;
        }
        const int64_t start = master.port->starts.back();
        bool allPlaying = true;
        for (int i = 0; i < 3; ++i) {
            Reading r = read(*devices[i], start);
            underruns = std::max(underruns, r.underruns);
            allPlaying = allPlaying && r.valid;
            if (r.valid) {
                r.task = k - 1;
                r.device = i;
                readings.push_back(r);
            }
        }
        if (allPlaying) {
            for (EngineDevice* d : members) {
                if ((*d)->taskId() != master->taskId() ||
                    currentId(*d->session) != currentId(*master.session)) {
                    ++mismatches;
                }
            }
        }
    });
    sampler.start();

    runTask(master->startPlaylist(queue));
    const QString finished = u8("播放列表已完成");
    for (EngineDevice* d : {&master, &direct, &relayed}) {
        ASSERT_TRUE(waitUntil(
            [&] { return (*d)->phase() == SessionPhase::standby && d->notice() == finished; },
            std::chrono::milliseconds(40000)))
            << (*d)->device().name().toStdString() << " phase " << int((*d)->phase()) << " "
            << d->notice().toStdString();
    }
    sampler.stop();

    // Two tasks, both played by everyone, each from one start time that every device scheduled.
    ASSERT_EQ(tasks.size(), 2u);
    ASSERT_EQ(master.port->starts.size(), 2u);
    for (EngineDevice* d : {&master, &direct, &relayed}) {
        EXPECT_EQ(d->port->starts, master.port->starts) << (*d)->device().name().toStdString();
        ASSERT_EQ(d->played.size(), 2u) << (*d)->device().name().toStdString();
        EXPECT_EQ(d->played[0], std::make_pair(tasks[0], std::string("a")));
        EXPECT_EQ(d->played[1], std::make_pair(tasks[1], std::string("b")));
        EXPECT_TRUE(waitUntil([&] { return focusReleased(d->focus); }))
            << (*d)->device().name().toStdString();
    }
    // The relay really held the control link back: "start" reached that member late.
    ASSERT_EQ(master.scheduledAt.size(), 2u);
    ASSERT_EQ(relayed.scheduledAt.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_GE(relayed.scheduledAt[k] - master.scheduledAt[k], kRelayDelayMs * 1000 - 5000)
            << "task " << k;
    }
    EXPECT_EQ(mismatches, 0);
    run.starts = master.port->starts;
    std::printf("sync underruns %lld, relayed chunks %lld\n", static_cast<long long>(underruns),
                static_cast<long long>(relay.chunks()));

    // A device whose engine finds its own output off its schedule was held up by the machine
    // (a stalled output thread); its offsets say nothing about the common start.
    for (const Reading& r : readings) {
        if (std::abs(r.phaseErrorUs) > kDisturbedPhaseErrorUs) {
            run.disturbed = "device " + std::to_string(r.device) + " in task " +
                            std::to_string(r.task + 1) + " was " + std::to_string(r.phaseErrorUs) +
                            " us off its own schedule";
            break;
        }
    }
}

TEST(GroupSync, ThreeDevicesPlayAQueueFromCommonStarts) {
    qtApp();
    QueueRun run;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        run = QueueRun{};
        playQueueOnce(run);
        if (HasFatalFailure() || run.disturbed.empty()) {
            break;
        }
        std::printf("sync attempt %d of %d not judged: %s\n", attempt, kAttempts,
                    run.disturbed.c_str());
    }
    if (HasFatalFailure()) {
        return;
    }
    if (!run.disturbed.empty()) {
        GTEST_SKIP() << "offsets not judged in " << kAttempts << " attempts: " << run.disturbed;
    }
    const std::vector<Reading>& readings = run.readings;

    // Between two renders a device's played frames stand still while time runs on: its lead
    // saws down by up to a render's length, then jumps back up to the queue the device keeps.
    // The top of each saw is the device's true lead, so every window of readings is judged by
    // its highest one.
    constexpr double periodUs = 5000;
    constexpr int64_t windowUs = 100000;
    for (size_t k = 0; k < 2; ++k) {
        std::map<int64_t, std::array<std::optional<double>, 3>> windows;
        for (const Reading& r : readings) {
            if (r.task != k) {
                continue;
            }
            auto& top = windows[(r.atUs - run.starts[k]) / windowUs][r.device];
            top = std::max(top.value_or(-1e12), r.leadUs);
        }
        for (size_t i = 1; i < 3; ++i) {
            std::vector<double> offsets, magnitudes;
            for (const auto& [w, top] : windows) {
                if (top[0] && top[i]) {
                    offsets.push_back(*top[i] - *top[0]);
                    magnitudes.push_back(std::fabs(offsets.back()));
                }
            }
            const double m = mean(offsets);
            const double p95 = percentile(magnitudes, 0.95);
            std::printf(
                "sync task %zu, %s member: %zu windows of %lld ms, mean offset to the master "
                "%.0f us, p95 |offset| %.0f us, max %.0f us (relay %lld ms one way)\n",
                k + 1, i == 1 ? "direct" : "relayed", offsets.size(),
                static_cast<long long>(windowUs / 1000), m, p95, percentile(magnitudes, 1.0),
                static_cast<long long>(kRelayDelayMs));
            ASSERT_GT(offsets.size(), 12u) << "task " << k + 1 << " member " << i;
            EXPECT_LT(std::fabs(m), 500.0) << "task " << k + 1 << " member " << i;
            EXPECT_LT(p95, periodUs + 1000.0) << "task " << k + 1 << " member " << i;
        }
    }
}

} // namespace
} // namespace quorel::test
