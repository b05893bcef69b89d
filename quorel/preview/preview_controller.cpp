/*
 * Drives one audio preview at a time through a PreviewAudioPort. Play, stop, pause, seek, focus
 * and volume calls update the visible state at once, then queue a step on chain_ that runs after
 * an event-loop turn. generation_ advances when the previewed item starts, stops or closes.
 * operation_ advances with user and focus actions, so a step whose captured counters no longer
 * match does nothing. Failures set the failed state, stop the port and release the prepared source
 * and the focus. close() stops, disposes the port and settles one shared future.
 */
#include "preview/preview_controller.h"

#include "preview/preview_log.h"
#include "preview/preview_source_failure.h"

#include <QDebug>
#include <QPointer>
#include <QPromise>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace quorel::preview {

namespace {

// Delay between a completed status and releasing audio focus; a resume, seek or new preview within
// it cancels the timer.
constexpr std::chrono::milliseconds completionRelease{250};

// User-facing texts stored as error_, one for each kind of failure; a failed status that carries
// its own error text uses that text instead of the decode text.
constexpr const char* focusRefusedText = "暂时无法获得音频输出，请稍后重试。";
constexpr const char* decodeFailedText = "音频解码失败，请检查文件或重试。";
constexpr const char* interruptedText = "试听播放中断，请重试。";
constexpr const char* seekFailedText = "此音频无法跳转到所选位置，请重试。";
constexpr const char* pauseFailedText = "无法暂停试听，请重试。";
constexpr const char* volumeFailedText = "无法调整试听音量，请重试。";

// An already finished task, returned where a call has nothing to do.
QCoro::Task<void> nothing() {
    co_return;
}

QCoro::Task<void> awaitFuture(QFuture<void> future) {
    co_await future;
}

// Wraps a ready source as a preparation result, so a library item goes through the same
// preparation path as a source prepared asynchronously.
QCoro::Task<PreparedPreviewSource> readySource(PreparedPreviewSource source) {
    co_return source;
}

// Settles `promise` with none when the stop succeeded, with its text form when it failed.
QCoro::Task<void> settleStop(QCoro::Task<void> stopping,
                             std::shared_ptr<QPromise<std::optional<std::string>>> promise) {
    std::optional<std::string> error;
    try {
        co_await stopping;
    } catch (...) {
        // The failure becomes text here, so the detached task ends normally; _finishStop only logs
        // that text.
        error = failureText(std::current_exception());
    }
    promise->addResult(std::move(error));
    promise->finish();
}

double clampUnit(double value) {
    return std::clamp(value, 0.0, 1.0);
}

} // namespace

// Only statusRead and statusFailed are subscribed, and both connections are kept so the destructor
// and close can cut them before the port is disposed.
PreviewController::PreviewController(AcquireFocus acquireFocus,
                                     std::unique_ptr<PreviewAudioPort> port, CanPreview canPreview,
                                     ReleaseFocus releaseFocus, QObject* parent)
    : QObject(parent), port_(std::move(port)), acquireFocus_(std::move(acquireFocus)),
      canPreview_(std::move(canPreview)), releaseFocus_(std::move(releaseFocus)) {
    statusSubscription_ = connect(port_.get(), &PreviewAudioPort::statusRead, this,
                                  [this](const PreviewStatus& status) { _onStatus(status); });
    statusErrorSubscription_ =
        connect(port_.get(), &PreviewAudioPort::statusFailed, this,
                [this](const QString&) { _failFromEvent(generation_, interruptedText); });
    // Cached so the first refreshAllowed emits only on a real change.
    lastAllowed_ = allowed();
}

PreviewController::~PreviewController() {
    // With closed_ set, any later _onStatus, _notify or _applyVolume call does nothing.
    closed_ = true;
    disconnect(statusSubscription_);
    disconnect(statusErrorSubscription_);
}

bool PreviewController::allowed() const {
    // An empty canPreview_ means previews are not allowed.
    return !closed_ && canPreview_ && canPreview_();
}

void PreviewController::refreshAllowed() {
    const bool now = allowed();
    if (now == lastAllowed_) {
        return;
    }
    lastAllowed_ = now;
    emit allowedChanged(now);
}

QString PreviewController::keyText() const {
    return key_ ? QString::fromStdString(*key_) : QString();
}

QString PreviewController::errorText() const {
    return error_ ? QString::fromStdString(*error_) : QString();
}

// A queued step begins on a later turn of the event loop even when the chain is idle, so that
// the caller's own bookkeeping (a newer operation, a newer generation) is in place before the
// step checks it: a focus gain right after a loss voids the loss's pause.
template <typename Step>
QCoro::Task<void> afterATurn(Step step) {
    QCoro::Task<void> turn = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await turn;
    // The step is only built after the turn, so it reads the controller's state as it is then.
    QCoro::Task<void> running = step();
    co_await running;
}

template <typename... Params, typename... Args>
QCoro::Task<void>
PreviewController::_enqueueStep(QCoro::Task<void> (PreviewController::*step)(Params...),
                                Args&&... args) {
    // The step may run after the controller is gone; the guarded pointer turns it into an empty
    // task instead.
    QPointer<PreviewController> self(this);
    auto run = [self, step, ... args = std::forward<Args>(args)]() mutable {
        if (!self) {
            return nothing();
        }
        return (self.data()->*step)(std::move(args)...);
    };
    return chain_.enqueue([run = std::move(run)]() mutable { return afterATurn(std::move(run)); });
}

bool PreviewController::_current(uint64_t generation) const {
    // A step is current only while its generation is still the latest, nothing has failed or
    // closed, and previews are still allowed; any play, stop or close bumps generation_ and so
    // voids older steps.
    return !closed_ && generation_ == generation && state_ != PreviewState::failed && canPreview_();
}

// ---- the preview's life ----------------------------------------------------------------

QCoro::Task<void> PreviewController::play(quorel::data::LibraryItem item) {
    // Without metadata the duration starts at 0 until the player reports one, and seeks clamp
    // against it.
    const int64_t durationMs = item.metadata ? item.metadata->durationMs : 0;
    // The original path is opened first; playablePath serves only as the fallback if that open
    // fails.
    PreparedPreviewSource source(item.originalPath, item.playablePath);
    auto prepare = [source]() { return readySource(source); };
    PreviewSourceOptions options;
    options.failureMessage = itemPreviewFailureMessage;
    return playSource(durationMs, item.id, std::move(prepare), std::move(options));
}

QCoro::Task<void> PreviewController::playSource(int64_t durationMs, std::string key,
                                                PreviewPreparation::Prepare prepare,
                                                PreviewSourceOptions options) {
    // Refused quietly: no state changes and no step is queued.
    if (closed_ || !canPreview_()) {
        return nothing();
    }
    std::optional<QFuture<void>> cancellation;
    // A preparation still running for the previous preview is cancelled, and the queued step
    // awaits that cancellation before anything new starts.
    if (preparation_) {
        cancellation = preparation_->cancel();
    }
    auto preparation =
        PreviewPreparation::create(std::move(prepare), std::move(options.cancelPrepare));
    preparation_ = preparation;

    // All state is reset and published before any asynchronous work, so the view shows loading at
    // once; if generation_ was 4, this preview gets 5 and every step captured with 4 becomes
    // stale.
    const uint64_t generation = ++generation_;
    ++operation_;
    following_ = false;
    pausedByFocus_ = false;
    releasedAfterCompletion_ = false;
    _cancelCompletionTimer();
    // Any ducking from an earlier focus loss is dropped for the new preview.
    attenuation_ = 1;

    key_ = std::move(key);
    state_ = PreviewState::loading;
    positionMs_ = 0;
    durationMs_ = durationMs;
    error_.reset();

    // The port's stop is started now, not when the step runs, so the old output ends before the
    // queued start.
    BegunStop stop = _beginStop();
    _notify();

    return _enqueueStep(&PreviewController::_runPreview, generation, stop, cancellation,
                        preparation, std::move(options.failureMessage));
}

QCoro::Task<void> PreviewController::_runPreview(uint64_t generation, BegunStop stop,
                                                 std::optional<QFuture<void>> cancellation,
                                                 std::shared_ptr<PreviewPreparation> preparation,
                                                 std::string failureMessage) {
    QPointer<PreviewController> self(this);
    // The previous output is stopped, its preparation cancelled, and its source and focus released
    // before anything new is opened.
    QCoro::Task<void> finishing = _finishStop(stop, cancellation);
    co_await finishing;
    // A newer play, a stop or a failure while the old preview wound down makes this run stale.
    if (!self || !_current(generation)) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        QCoro::Task<void> starting = _startPreview(generation, preparation);
        co_await starting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self) {
        co_return;
    }
    // The preparation is cleared only if no newer one has replaced it.
    if (preparation_ == preparation) {
        preparation_.reset();
    }
    // A PreviewSourceFailure supplies its own message; any other exception uses the text given by
    // the caller.
    std::string text = failureMessage;
    try {
        std::rethrow_exception(failure);
    } catch (const PreviewSourceFailure& sourceFailure) {
        text = sourceFailure.message();
    } catch (...) {
    }
    QCoro::Task<void> failing = _failOperation(generation, text);
    co_await failing;
}

// The preparation, the focus, the open (or its fallback) and the play; throws what fails.
QCoro::Task<void>
PreviewController::_startPreview(uint64_t generation,
                                 std::shared_ptr<PreviewPreparation> preparation) {
    QPointer<PreviewController> self(this);
    QCoro::Task<std::optional<PreparedPreviewSource>> starting = preparation->start();
    std::optional<PreparedPreviewSource> result = co_await starting;
    if (!self) {
        co_return;
    }
    // Cleared as soon as the preparation ends, so a later play won't cancel one that has already
    // finished.
    if (preparation_ == preparation) {
        preparation_.reset();
    }
    if (!result) {
        co_return; // cancelled
    }
    // Stored before the currency check, so in either case the stop that follows takes it from
    // source_ and releases it.
    source_ = result;
    if (!_current(generation)) {
        // Superseded while it was prepared: the stop releases the source and the focus.
        BegunStop stop = _beginStop();
        QCoro::Task<void> finishing = _finishStop(stop, std::nullopt);
        co_await finishing;
        co_return;
    }

    // Focus is asked for only once a source is ready; a refusal fails the preview with its own
    // text instead of throwing.
    QCoro::Task<bool> acquiring = acquireFocus_();
    const bool focused = co_await acquiring;
    if (!self) {
        co_return;
    }
    if (!focused) {
        QCoro::Task<void> failing = _failOperation(generation, focusRefusedText);
        co_await failing;
        co_return;
    }
    // Checked again because a newer call may have arrived while the focus request was awaited.
    if (!_current(generation)) {
        co_return;
    }

    const PreparedPreviewSource source = *result;
    std::exception_ptr openFailure;
    try {
        QCoro::Task<void> opening = port_->open(QString::fromStdString(source.path()));
        co_await opening;
    } catch (...) {
        openFailure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    // A failed open is retried once with the fallback path, only when it differs from the first; a
    // failing fallback open throws on to _runPreview.
    if (openFailure) {
        if (!_current(generation)) {
            co_return;
        }
        const std::optional<std::string>& fallback = source.fallbackPath();
        if (!fallback || *fallback == source.path()) {
            std::rethrow_exception(openFailure);
        }
        QCoro::Task<void> opening = port_->open(QString::fromStdString(*fallback));
        co_await opening;
        if (!self) {
            co_return;
        }
    }

    if (!_current(generation)) {
        co_return;
    }
    // The volume is set before play; with volume 0.8 and attenuation 0 after a focus loss during
    // loading, playback starts silent.
    port_->setVolume(volume_ * attenuation_);
    QCoro::Task<void> playing = port_->play();
    co_await playing;
    if (!self || !_current(generation)) {
        co_return;
    }
    // _onStatus ignores every status until this point, and the current status is then read once to
    // publish playing.
    following_ = true;
    _onStatus(port_->status());
}

QCoro::Task<void> PreviewController::stop() {
    // After close, stop waits for the close instead of starting another stop.
    if (closeFuture_) {
        return awaitFuture(*closeFuture_);
    }
    return _stopInternal();
}

QCoro::Task<void> PreviewController::_stopInternal() {
    std::optional<QFuture<void>> cancellation;
    if (preparation_) {
        cancellation = preparation_->cancel();
    }
    // Bumping both counters voids every queued play, toggle, seek, focus and completion step.
    ++generation_;
    ++operation_;
    following_ = false;
    pausedByFocus_ = false;
    _cancelCompletionTimer();
    key_.reset();
    state_ = PreviewState::idle;
    durationMs_ = 0;
    positionMs_ = 0;
    error_.reset();
    BegunStop stop = _beginStop();
    _notify();
    return _enqueueStep(&PreviewController::_finishStop, stop, cancellation);
}

PreviewController::BegunStop PreviewController::_beginStop() {
    // The outcome is a future of the stop's error text, none on success; it never carries an
    // exception.
    auto promise = std::make_shared<QPromise<std::optional<std::string>>>();
    promise->start();
    BegunStop outcome = promise->future();
    std::optional<QCoro::Task<void>> stopping;
    try {
        // port_->stop() may throw before it returns a task; that failure also goes into the
        // outcome.
        stopping.emplace(port_->stop());
    } catch (...) {
        promise->addResult(failureText(std::current_exception()));
        promise->finish();
        return outcome;
    }
    // Never fails: the outcome carries the error.
    QCoro::Task<void> detached = settleStop(std::move(*stopping), promise);
    return outcome;
}

QCoro::Task<void> PreviewController::_finishStop(BegunStop stop,
                                                 std::optional<QFuture<void>> cancellation) {
    QPointer<PreviewController> self(this);
    // A failed stop is only logged and does not keep the source or the focus from being released.
    const std::optional<std::string> stopError = co_await stop;
    if (stopError) {
        qDebug().noquote() << QString::fromStdString("Unable to stop preview output: " +
                                                     *stopError);
    }
    if (cancellation) {
        QFuture<void> cancelling = *cancellation;
        try {
            co_await cancelling;
        } catch (...) {
            // The preparation logs its own cancel failure.
        }
    }
    if (!self) {
        co_return;
    }
    // Taking the source out of source_ means each source is released by only one stop, even when
    // stops overlap.
    std::optional<PreparedPreviewSource> source = std::exchange(source_, std::nullopt);
    if (source) {
        try {
            QFuture<void> releasing = source->release();
            co_await releasing;
        } catch (...) {
            logPreviewFailure("Unable to release preview source: ", std::current_exception());
        }
        if (!self) {
            co_return;
        }
    }
    // Focus is released last, after the output has stopped and the source has been given back.
    QCoro::Task<void> releasing = _releaseSafely();
    co_await releasing;
}

// Failures here are logged and swallowed, so stops and close carry on.
QCoro::Task<void> PreviewController::_releaseSafely() {
    try {
        QCoro::Task<void> releasing = releaseFocus_();
        co_await releasing;
    } catch (...) {
        logPreviewFailure("Unable to release preview audio focus: ", std::current_exception());
    }
}

// ---- pause, seek, focus and volume -------------------------------------------------------

QCoro::Task<void> PreviewController::togglePause() {
    // The choice is taken from the state at call time, and the step acts only if the state still
    // agrees; two quick toggles while playing both capture playing, so the first pauses and the
    // second only refreshes the status.
    const uint64_t generation = generation_;
    const bool wasPlaying = state_ == PreviewState::playing;
    // A user toggle takes over from a focus pause, so a later focus gain won't resume, and the
    // operation bump voids queued focus steps.
    pausedByFocus_ = false;
    ++operation_;
    _cancelCompletionTimer();
    return _enqueueStep(&PreviewController::_toggleStep, generation, wasPlaying);
}

QCoro::Task<void> PreviewController::_toggleStep(uint64_t generation, bool wasPlaying) {
    if (!_current(generation)) {
        co_return;
    }
    QPointer<PreviewController> self(this);
    std::exception_ptr failure;
    try {
        if (wasPlaying && state_ == PreviewState::playing) {
            QCoro::Task<void> pausing = port_->pause();
            co_await pausing;
            if (!self) {
                co_return;
            }
        } else if (!wasPlaying &&
                   (state_ == PreviewState::paused || state_ == PreviewState::completed)) {
            // Resuming restores full volume even if a focus loss had ducked it.
            attenuation_ = 1;
            QCoro::Task<bool> acquiring = acquireFocus_();
            const bool focused = co_await acquiring;
            if (!self || !focused || !_current(generation)) {
                co_return; // a refused focus on resume is not a failure
            }
            // Cleared so the completion timer can release focus again if this run completes.
            releasedAfterCompletion_ = false;
            port_->setVolume(volume_ * attenuation_);
            QCoro::Task<void> playing = port_->play();
            co_await playing;
            if (!self) {
                co_return;
            }
        }
        if (_current(generation)) {
            _onStatus(port_->status());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) {
        QCoro::Task<void> failing = _failOperation(generation, interruptedText);
        co_await failing;
    }
}

QCoro::Task<void> PreviewController::seek(int64_t positionMs) {
    const uint64_t generation = generation_;
    _cancelCompletionTimer();
    return _enqueueStep(&PreviewController::_seekStep, generation, positionMs);
}

QCoro::Task<void> PreviewController::_seekStep(uint64_t generation, int64_t positionMs) {
    if (!_current(generation) ||
        (state_ != PreviewState::playing && state_ != PreviewState::paused &&
         state_ != PreviewState::completed)) {
        co_return;
    }
    // Targets are clamped into the known duration; with durationMs_ 30000, 45000 goes to 30000 and
    // -500 to 0, and a negative duration clamps every target to 0.
    const int64_t target = std::clamp<int64_t>(positionMs, 0, std::max<int64_t>(durationMs_, 0));
    QCoro::Task<void> running = _playerCommand(
        generation, [this, target] { return port_->seek(target); }, seekFailedText);
    co_await running;
}

void PreviewController::setVolume(double volume) {
    // A value that is not a number would pass the clamp and fail every later preview.
    volume_ = std::isnan(volume) ? 0.0 : clampUnit(volume);
    _applyVolume();
}

void PreviewController::setFocusAttenuation(double attenuation) {
    // The bump voids any queued focus pause or resume, because explicit ducking replaces them.
    ++operation_;
    attenuation_ = clampUnit(attenuation);
    _applyVolume();
}

QCoro::Task<void> PreviewController::focusLost() {
    if (closed_) {
        return nothing();
    }
    const uint64_t generation = generation_;
    const uint64_t operation = ++operation_;
    // Remembered so a later focusGained resumes only what this loss interrupted; a loading preview
    // counts too.
    pausedByFocus_ = state_ == PreviewState::playing || state_ == PreviewState::loading;
    // The output is silenced at once, before the queued pause can run.
    attenuation_ = 0;
    _applyVolume();
    return _enqueueStep(&PreviewController::_pauseForFocusStep, generation, operation);
}

QCoro::Task<void> PreviewController::_pauseForFocusStep(uint64_t generation, uint64_t operation) {
    // A newer focus or user action after this loss voids the pause, as does any state other than
    // playing.
    if (!_current(generation) || operation_ != operation || state_ != PreviewState::playing) {
        co_return;
    }
    QCoro::Task<void> running = _playerCommand(
        generation, [this] { return port_->pause(); }, pauseFailedText);
    co_await running;
}

QCoro::Task<void> PreviewController::focusGained() {
    if (closed_) {
        return nothing();
    }
    const uint64_t generation = generation_;
    const uint64_t operation = ++operation_;
    attenuation_ = 1;
    _applyVolume();
    return _enqueueStep(&PreviewController::_resumeForFocusStep, generation, operation);
}

QCoro::Task<void> PreviewController::_resumeForFocusStep(uint64_t generation, uint64_t operation) {
    if (!_current(generation) || operation_ != operation || !pausedByFocus_) {
        co_return;
    }
    // Cleared even when nothing is resumed, so one gain answers at most one loss.
    pausedByFocus_ = false;
    if (state_ != PreviewState::paused) {
        co_return;
    }
    QCoro::Task<void> running = _playerCommand(
        generation, [this] { return port_->play(); }, interruptedText);
    co_await running;
}

QCoro::Task<void> PreviewController::_playerCommand(uint64_t generation,
                                                    std::function<QCoro::Task<void>()> command,
                                                    std::string failureText) {
    // Runs one port command, publishes the status the port then reports, and fails the preview
    // with the given text if the command throws.
    QPointer<PreviewController> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<void> running = command();
        co_await running;
        if (!self) {
            co_return;
        }
        if (_current(generation)) {
            _onStatus(port_->status());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) {
        QCoro::Task<void> failing = _failOperation(generation, failureText);
        co_await failing;
    }
}

void PreviewController::_applyVolume() {
    if (closed_) {
        return;
    }
    try {
        port_->setVolume(volume_ * attenuation_);
    } catch (...) {
        // setVolume is synchronous and can't await, so a throw fails the current preview through
        // the queued path.
        _failFromEvent(generation_, volumeFailedText);
    }
}

// ---- statuses and completion -------------------------------------------------------------

void PreviewController::_onStatus(const PreviewStatus& status) {
    // Statuses are ignored before playback has started, after a failure or stop, and while no key
    // is set.
    if (!following_ || closed_ || !key_) {
        return;
    }
    if (status.state == PreviewState::failed) {
        const bool hasText = status.error && !status.error->empty();
        _failFromEvent(generation_, hasText ? *status.error : std::string(decodeFailedText));
        return;
    }
    state_ = status.state;
    positionMs_ = status.positionMs;
    durationMs_ = status.durationMs;
    error_ = status.error;
    // Any state other than completed cancels a pending release; a completion starts at most one
    // timer, and none once this run has released its focus.
    if (state_ != PreviewState::completed) {
        _cancelCompletionTimer();
    } else if (!releasedAfterCompletion_ && !completionTimer_) {
        completionTimer_ = std::make_unique<QTimer>();
        completionTimer_->setSingleShot(true);
        completionTimer_->setTimerType(Qt::PreciseTimer);
        completionTimer_->setInterval(completionRelease);
        // The generation is captured so the queued release step can check it is still the same
        // preview.
        const uint64_t generation = generation_;
        connect(completionTimer_.get(), &QTimer::timeout, this,
                [this, generation] { _onCompletionTimer(generation); });
        completionTimer_->start();
    }
    _notify();
}

void PreviewController::_onCompletionTimer(uint64_t generation) {
    // The timer clears itself; it is deleted once its signal has returned.
    if (completionTimer_) {
        completionTimer_.release()->deleteLater();
    }
    QCoro::Task<void> detached =
        _enqueueStep(&PreviewController::_releaseAfterCompletionStep, generation);
}

QCoro::Task<void> PreviewController::_releaseAfterCompletionStep(uint64_t generation) {
    // Skipped if the preview changed, resumed or already gave back its focus.
    if (closed_ || generation_ != generation || state_ != PreviewState::completed ||
        releasedAfterCompletion_) {
        co_return;
    }
    // Set before the await, so a second timer firing can't release focus twice.
    releasedAfterCompletion_ = true;
    QCoro::Task<void> releasing = _releaseSafely();
    co_await releasing;
}

void PreviewController::_cancelCompletionTimer() {
    completionTimer_.reset();
}

// ---- failures ----------------------------------------------------------------------------

std::optional<PreviewController::PendingFailure>
PreviewController::_prepareFailure(uint64_t generation, const std::string& text) {
    // Only the first failure of the current preview is recorded; stale failures, repeats and
    // failures with no key set are dropped.
    if (closed_ || generation != generation_ || !key_ || state_ == PreviewState::failed) {
        return std::nullopt;
    }
    // Stopping status following and bumping operation_ keep late statuses and queued focus steps
    // from overwriting the failed state.
    following_ = false;
    pausedByFocus_ = false;
    ++operation_;
    _cancelCompletionTimer();
    state_ = PreviewState::failed;
    error_ = text;
    std::optional<QFuture<void>> cancellation;
    if (preparation_) {
        cancellation = preparation_->cancel();
    }
    // The port stop starts now; the rest of the teardown is awaited by _failOperation or queued by
    // _failFromEvent.
    BegunStop stop = _beginStop();
    _notify();
    return PendingFailure{stop, cancellation};
}

// Called from code that can await, so the teardown runs in place and the caller resumes only when
// it has finished.
QCoro::Task<void> PreviewController::_failOperation(uint64_t generation, std::string text) {
    std::optional<PendingFailure> pending = _prepareFailure(generation, text);
    if (pending) {
        QCoro::Task<void> finishing = _finishStop(pending->stop, pending->cancellation);
        co_await finishing;
    }
}

// Used where the caller can't await, such as signal handlers and synchronous calls, so the
// teardown is queued as a step of its own.
void PreviewController::_failFromEvent(uint64_t generation, const std::string& text) {
    std::optional<PendingFailure> pending = _prepareFailure(generation, text);
    if (!pending) {
        return;
    }
    QCoro::Task<void> detached =
        _enqueueStep(&PreviewController::_finishStop, pending->stop, pending->cancellation);
}

// ---- close -------------------------------------------------------------------------------

QFuture<void> PreviewController::close() {
    if (closeFuture_) {
        return *closeFuture_;
    }
    // closed_ is set first, so allowedChanged fires with false and the stop's _notify emits
    // nothing.
    closed_ = true;
    refreshAllowed();
    QCoro::Task<void> stopping = _stopInternal();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    closeFuture_ = promise->future();
    // Stored before the steps run, so later close() and stop() calls join this future.
    QCoro::Task<void> detached = _closeSteps(std::move(stopping), promise);
    return *closeFuture_;
}

QCoro::Task<void> PreviewController::_closeSteps(QCoro::Task<void> stopping,
                                                 std::shared_ptr<QPromise<void>> promise) {
    QPointer<PreviewController> self(this);
    std::exception_ptr failure;
    try {
        co_await stopping;
    } catch (...) {
        failure = std::current_exception();
    }
    // Status signals are cut before the port is disposed, and disposal is skipped if the
    // controller is already gone.
    if (self) {
        disconnect(statusSubscription_);
        disconnect(statusErrorSubscription_);
        try {
            QCoro::Task<void> disposing = port_->dispose();
            co_await disposing;
        } catch (...) {
            // A stop failure takes precedence; a dispose failure is reported only when the stop
            // succeeded.
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (self) {
        disposed_ = true;
    }
    if (failure) {
        promise->setException(failure);
    }
    promise->finish();
}

// After close, no changed or allowedChanged signal is emitted from here.
void PreviewController::_notify() {
    if (!closed_) {
        refreshAllowed();
        emit changed();
    }
}

} // namespace quorel::preview
