/*
 * Test doubles for the preview controller. ScriptedPort stands in for the audio player: it records
 * each command, then after a short sleep either throws the failure a test put in `failures` or
 * publishes the status the command implies. RecordingFocus hands the controller acquire and
 * release callbacks that count calls, can refuse or fail, and can log into the port's `calls` so
 * the order of both can be checked. LogCapture swaps in a Qt message handler for its lifetime and
 * keeps the messages in one static list. Gate, `preparing` and `failingPreparation` build
 * preparations that finish on the test's cue or fail after a turn of the event loop.
 */
#pragma once

// A scripted audio port, a recording focus, a capture of the debug log, and a gate that holds
// a preparation until the test opens it.

#include "preview/prepared_preview_source.h"
#include "preview/preview_audio_port.h"
#include "preview/preview_controller.h"
#include "quorel_audio/preview_audio_exception.h"
#include "wrapper_test_support.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QPromise>
#include <QtGlobal>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorel::preview::test {

using quorel::audio::test::outcomeOf;
using quorel::audio::test::settle;
using quorel::audio::test::spin;
using quorel::audio::test::spinUntil;

// Answers every command the way the player would, records it, and fails the commands the test
// names (by command, or by "open <path>") with a PreviewAudioException of the given text.
class ScriptedPort : public PreviewAudioPort {
public:
    // Only `publish` changes `current`, so this reports the last status a command or the test
    // published.
    PreviewStatus status() const override { return current; }

    QCoro::Task<void> open(QString path) override {
        // The path is part of the recorded command, so a test can fail one file by keying
        // `failures` with "open <path>" or every open with "open".
        const std::string command = "open " + path.toStdString();
        calls.push_back(command);
        // A successful open always lands paused at 0 with `fileDurationMs`, whatever was playing
        // before.
        return answer(failureFor(command),
                      PreviewStatus{PreviewState::paused, 0, fileDurationMs, std::nullopt});
    }
    QCoro::Task<void> play() override {
        calls.push_back("play");
        // Starts from the last published status, so position and duration carry over into the new
        // state.
        PreviewStatus next = current;
        next.state = PreviewState::playing;
        return answer(failureFor("play"), next);
    }
    QCoro::Task<void> pause() override {
        calls.push_back("pause");
        PreviewStatus next = current;
        // Only a playing preview becomes paused; completed, failed or idle stay as they are.
        if (next.state == PreviewState::playing) {
            next.state = PreviewState::paused;
        }
        return answer(failureFor("pause"), next);
    }
    QCoro::Task<void> seek(int64_t positionMs) override {
        calls.push_back("seek " + std::to_string(positionMs));
        PreviewStatus next = current;
        next.positionMs = positionMs;
        // Reaching the end completes: with duration 4000, "seek 4000" publishes completed, while
        // "seek 3999" or any seek at duration 0 keeps the state.
        if (next.durationMs != 0 && positionMs == next.durationMs) {
            next.state = PreviewState::completed;
        }
        return answer(failureFor("seek"), next);
    }
    QCoro::Task<void> stop() override {
        calls.push_back("stop");
        // Throws while `stop` is called, before any task exists, unlike the failures in
        // `failures`, which arrive only when the task is awaited.
        if (stopThrowsAtOnce) {
            throw quorel::audio::PreviewAudioException(*stopThrowsAtOnce);
        }
        // A successful stop publishes a default-constructed status.
        return answer(failureFor("stop"), PreviewStatus{});
    }
    void setVolume(double volume) override {
        calls.push_back("volume");
        // The volume is kept before the failure check, so a failed call still appears in
        // `volumes`.
        volumes.push_back(volume);
        if (auto failure = failureFor("volume")) {
            throw quorel::audio::PreviewAudioException(*failure);
        }
    }
    QCoro::Task<void> dispose() override {
        calls.push_back("dispose");
        // No status follows a dispose; only a failure from `failures` can come of it.
        return answer(failureFor("dispose"), std::nullopt);
    }

    // Tests call this directly to push a status from the player, as the commands do on success.
    void publish(const PreviewStatus& status) {
        current = status;
        emit statusRead(status);
    }
    void failStream(const QString& error) { emit statusFailed(error); }

    int count(const std::string& call) const {
        return int(std::count(calls.begin(), calls.end(), call));
    }
    std::vector<std::string> opens() const {
        std::vector<std::string> result;
        for (const auto& call : calls) {
            // A prefix test at position 0; `substr(5)` then drops "open " and leaves the path.
            if (call.rfind("open ", 0) == 0) {
                result.push_back(call.substr(5));
            }
        }
        return result;
    }

    std::vector<std::string> calls;
    std::vector<double> volumes;
    std::map<std::string, std::string> failures;
    std::optional<std::string> stopThrowsAtOnce;
    PreviewStatus current;
    int64_t fileDurationMs = 4000;

private:
    // An exact key wins over the command's first word: for "open /a.mp3" the key "open /a.mp3" is
    // tried before "open". For a one-word command such as "play", `find` gives npos, so both
    // lookups use the whole word.
    std::optional<std::string> failureFor(const std::string& command) const {
        auto exact = failures.find(command);
        if (exact != failures.end()) {
            return exact->second;
        }
        auto kind = failures.find(command.substr(0, command.find(' ')));
        if (kind != failures.end()) {
            return kind->second;
        }
        return std::nullopt;
    }

    // Like the player: a failure answers after a turn of the event loop, a success publishes.
    QCoro::Task<void> answer(std::optional<std::string> failure,
                             std::optional<PreviewStatus> next) {
        // The sleep makes even a success answer asynchronously, so a caller's code after the call
        // runs before the status arrives.
        QCoro::Task<void> later = QCoro::sleepFor(std::chrono::milliseconds(1));
        co_await later;
        if (failure) {
            throw quorel::audio::PreviewAudioException(*failure);
        }
        if (next) {
            publish(*next);
        }
    }
};

// The preview focus as the controller asks for it: granted unless told otherwise.
struct RecordingFocus {
    int acquired = 0;
    int released = 0;
    // False makes the acquire task answer false, as a refused request for focus.
    bool grant = true;
    std::optional<std::string> releaseFailure;
    std::vector<qint64> releasedAt; // ms on `clock`
    QElapsedTimer clock;
    // When set, "acquire" and "release" join this log (the port's calls, for their order).
    std::vector<std::string>* events = nullptr;

    // `releasedAt` is measured from this start.
    RecordingFocus() { clock.start(); }

    PreviewController::AcquireFocus acquire() {
        // The callback keeps a raw pointer, so the RecordingFocus must outlive every call the
        // controller makes through it.
        return [this] { return acquireTask(this); };
    }
    PreviewController::ReleaseFocus release() {
        return [this] { return releaseTask(this); };
    }

private:
    static QCoro::Task<bool> acquireTask(RecordingFocus* focus) {
        ++focus->acquired;
        if (focus->events) {
            focus->events->push_back("acquire");
        }
        co_return focus->grant;
    }
    static QCoro::Task<void> releaseTask(RecordingFocus* focus) {
        ++focus->released;
        if (focus->events) {
            focus->events->push_back("release");
        }
        // The time is recorded before the failure is thrown, so a failing release still has an
        // entry.
        focus->releasedAt.push_back(focus->clock.elapsed());
        if (focus->releaseFailure) {
            // A plain runtime_error, not a PreviewAudioException, so tests can see how the
            // controller takes a foreign failure.
            throw std::runtime_error(*focus->releaseFailure);
        }
        co_return;
    }
};

// Collects what is written to the debug log while it lives.
class LogCapture {
public:
    LogCapture() {
        // The list is static and shared by every capture, so each new capture starts it empty.
        lines().clear();
        // The previous handler is kept only to be put back in the destructor; captured messages do
        // not reach it.
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(previous_); }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> captured;
        return captured;
    }
    bool contains(const std::string& line) const {
        for (const auto& seen : lines()) {
            if (seen == line) {
                return true;
            }
        }
        return false;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
        lines().push_back(message.toStdString());
    }
    QtMessageHandler previous_ = nullptr;
};

// Holds whatever awaits it until `open`.
class Gate {
public:
    // Starting the promise at construction lets `future()` be awaited at once.
    Gate() { promise_->start(); }
    QFuture<void> future() const { return promise_->future(); }
    void open() {
        // The check makes a second `open` do nothing instead of finishing the promise twice.
        if (!promise_->future().isFinished()) {
            promise_->finish();
        }
    }

private:
    // Held through a shared pointer so copies of a Gate, such as the one captured by `preparing`,
    // share one promise and one `open` releases them all.
    std::shared_ptr<QPromise<void>> promise_ = std::make_shared<QPromise<void>>();
};

inline QCoro::Task<PreparedPreviewSource> sourceAfter(PreparedPreviewSource source,
                                                      std::optional<Gate> gate, int* prepared) {
    // Counted before the wait, so a run still held by its gate already counts as prepared.
    if (prepared) {
        ++*prepared;
    }
    if (gate) {
        QFuture<void> waiting = gate->future();
        co_await waiting;
    }
    co_return source;
}

// A preparation that answers `source`, after `gate` when one is given; `prepared` counts runs.
inline PreviewPreparation::Prepare preparing(PreparedPreviewSource source,
                                             std::optional<Gate> gate = std::nullopt,
                                             int* prepared = nullptr) {
    // Each call of the preparation starts a new `sourceAfter` run from the captured copies.
    return [source, gate, prepared]() { return sourceAfter(source, gate, prepared); };
}

template <typename Failure>
QCoro::Task<PreparedPreviewSource> failureAfterATurn(Failure failure) {
    // Sleeping first makes the failure reach the awaiting code on a later turn, not while the
    // preparation is being started.
    QCoro::Task<void> later = QCoro::sleepFor(std::chrono::milliseconds(1));
    co_await later;
    throw failure;
}

// A preparation that fails with `failure`.
template <typename Failure>
PreviewPreparation::Prepare failingPreparation(Failure failure) {
    // The failure is captured by value and thrown as its own type, so tests can pass any exception
    // type the controller has to tell apart.
    return [failure]() { return failureAfterATurn(failure); };
}

} // namespace quorel::preview::test
