/*
 * Builds the application's long-lived objects through a fixed sequence of start-up steps, each
 * preceded by an optional test hook and a check that the start-up is still wanted, and keeps every
 * attempt's objects in its own Run that the controllers' callbacks capture by pointer. A failed or
 * abandoned attempt tears its partial run down in reverse order, while a successful one becomes
 * `current_`, which the accessors read. Shutdown is one shared operation: it waits for a running
 * start-up, tears down the current run and hands the last failed step's failure to every awaiter.
 * While running, session changes keep the output settings stored, and platform interruptions and
 * lifecycle states stop the preview, set focus attenuation or end group play. Torn-down objects
 * move to their run's `retired` list and every run stays in `runs_` until the bootstrap is
 * destroyed, so references into them stay valid.
 */
#include "bootstrap.h"

#include "main/device_identity.h"
#include "main/output_settings.h"

#include "app/components/report_action.h"
#include "app/theme/preferences.h"
#include "data/data_folder_lock.h"
#include "data/library_controller.h"
#include "data/library_repository.h"
#include "data/native_media_backend.h"
#include "preview/native_preview_audio_port.h"
#include "preview/preview_controller.h"
#include "quorel_audio/engine_library.h"
#include "quorel_audio/native_audio_engine.h"
#include "quorel_audio/native_audio_session_port.h"
#include "quorel_audio/native_media.h"
#include "quorel_audio/native_preview_player.h"
#include "quorel_platform/quorel_platform.h"
#include "session/failure_text.h"
#include "session/session_controller.h"
#include "shared/failure.h"

#include <QDir>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QSysInfo>
#include <cstring>
#include <qcoro/qcorofuture.h>

namespace quorel::main {

// Used by log() only when the environment gives no log function of its own.
Q_LOGGING_CATEGORY(bootstrapLog, "quorel.bootstrap")

using app::runDetached;
using session::failureText;

// The objects one start-up run built. The callbacks handed to the controllers refer to the run,
// so they always see the objects of the run that made them. An object that was torn down moves
// to `retired`: it is closed exactly once and still alive for whoever holds a reference.
struct Bootstrap::Run {
    std::unique_ptr<data::LibraryRepository> repository;
    std::unique_ptr<QuorelPlatform> platform;
    std::unique_ptr<data::NativeMediaBackend> backend;
    std::unique_ptr<data::LibraryController> library;
    std::unique_ptr<preview::PreviewController> preview;
    std::unique_ptr<audio::NativeAudioSessionPort> audioPort;
    std::unique_ptr<session::SessionController> session;
    QMetaObject::Connection interruptions;
    QMetaObject::Connection outputListener;
    // The volume, channel and mute state last written to the repository; onSessionChanged compares
    // against it so unchanged output writes nothing.
    QString lastOutputSignature;
    // Type-erased holders: the shared_ptr made from each unique_ptr keeps that object's own
    // deleter, so each object is still destroyed with its own destructor.
    std::vector<std::shared_ptr<void>> retired;

    ~Run() {
        // In the order of retirement, which is the shutdown order: users before what they use.
        for (auto& object : retired) {
            // Reset explicitly in index order rather than leaning on the vector's element
            // destruction; objects never retired are destroyed after this body by member
            // destruction, in reverse declaration order (session, audioPort, preview, library,
            // backend, platform, repository).
            object.reset();
        }
    }
};

namespace {

// Moves the object to the end of `retired` and leaves the member empty, so a second call for the
// same member does nothing; an empty member (a step never reached) adds nothing.
template <typename T>
void retire(std::vector<std::shared_ptr<void>>& retired, std::unique_ptr<T>& object) {
    if (object) {
        retired.push_back(std::shared_ptr<void>(std::move(object)));
    }
}

} // namespace

Bootstrap::Bootstrap(BootstrapEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
    // Defaults are filled here so initialize can call both functions without checking them.
    if (!environment_.dataFolder) {
        environment_.dataFolder = [] {
            return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        };
    }
    if (!environment_.hostName) {
        environment_.hostName = [] { return QSysInfo::machineHostName(); };
    }
}

// The lifecycle connection goes first so no onLifecycle runs during destruction; the preferences
// go before the runs because they were built over the current run's repository.
Bootstrap::~Bootstrap() {
    QObject::disconnect(lifecycleObserver_);
    preferences_.reset();
    // Newest run first: a failed run's objects are independent of later ones.
    while (!runs_.empty()) {
        runs_.pop_back();
    }
}

void Bootstrap::log(QtMsgType type, const QString& line) const {
    if (environment_.log) {
        environment_.log(type, line);
        return;
    }
    switch (type) {
    case QtDebugMsg:
        qCDebug(bootstrapLog).noquote() << line;
        break;
    case QtInfoMsg:
        qCInfo(bootstrapLog).noquote() << line;
        break;
    case QtWarningMsg:
        qCWarning(bootstrapLog).noquote() << line;
        break;
    // Any other type, QtFatalMsg included, is written as critical.
    default:
        qCCritical(bootstrapLog).noquote() << line;
        break;
    }
}

// ---- lifetime of the root view ------------------------------------------------------------

void Bootstrap::start() {
    // Only the first call starts anything; later starts go through retry.
    if (started_) {
        return;
    }
    started_ = true;
    if (environment_.lifecycle != nullptr) {
        lifecycleObserver_ = connect(environment_.lifecycle, &toolkit::Lifecycle::stateChanged,
                                     this, &Bootstrap::onLifecycle);
    }
    // Not awaited here: the outcome reaches the view through phase_, startupError_ and changed().
    runDetached(initialize(), "start-up");
}

void Bootstrap::retry() {
    // A no-op unless the last start-up failed, has finished and no shutdown was asked for; for
    // example a retry while the splash is shown does nothing.
    if (!started_ || startupRunning_ || stopRequested_ || phase_ != Phase::failed) {
        return;
    }
    startupError_.reset();
    phase_ = Phase::starting;
    // The view returns to the splash before the new run begins.
    emit changed();
    runDetached(initialize(), "start-up");
}

void Bootstrap::dispose() {
    // mounted_ starts true, so only the first dispose acts.
    if (!mounted_) {
        return;
    }
    mounted_ = false;
    QObject::disconnect(lifecycleObserver_);
    if (preferences_) {
        preferences_->disconnect();
    }
    // Setting stopRequested_ there makes a running start-up throw Abandon at its next check.
    startShutdown();
}

// ---- start-up -----------------------------------------------------------------------------

void Bootstrap::checkStillWanted() const {
    // Abandon is caught only in initialize, where it unwinds the remaining steps without counting
    // as a failure.
    if (stopRequested_ || !mounted_) {
        throw Abandon{};
    }
}

QCoro::Task<> Bootstrap::enter(Run&, StartupStep step) {
    // Checked before the hook and again after it, because the view may be removed while the hook
    // is awaited.
    checkStillWanted();
    if (environment_.beforeStep) {
        auto hook = environment_.beforeStep(step);
        co_await std::move(hook);
        checkStillWanted();
    }
}

QCoro::Task<> Bootstrap::initialize() {
    startupRunning_ = true;
    // A fresh completion, so a shutdown waits for this attempt and not for an earlier one that
    // already completed.
    startupDone_ = session::Completion<>();
    // Each attempt gets its own Run; a failed one stays in runs_, closed, after a retry.
    runs_.push_back(std::make_unique<Run>());
    Run& run = *runs_.back();
    // Lets liveRun hand lifecycle changes to the run being built before current_ is set.
    building_ = &run;
    // Always names the last entered step, so the failure and abandon logs say where start-up
    // stopped.
    StartupStep step = StartupStep::dataFolder;
    std::exception_ptr failure;
    bool abandoned = false;
    try {
        auto entering = enter(run, step);
        co_await std::move(entering);
        const QString folder = environment_.dataFolder();
        // Anything else would write the library into the working directory.
        if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) {
            throw Failure(FailureKind::ArgumentError,
                          "数据文件夹必须是绝对路径：" +
                              (folder.isEmpty() ? std::string("（空）") : folder.toStdString()));
        }
        // Taken before the repository opens, so nothing in a folder held by another program is
        // read or written.
        takeFolderLock(std::filesystem::path(folder.toStdString()));

        step = StartupStep::repository;
        entering = enter(run, step);
        co_await std::move(entering);
        auto opening = data::LibraryRepository::open(std::filesystem::path(folder.toStdString()));
        run.repository = co_await std::move(opening);
        // Each awaited operation is followed by a check, since the view may have gone while it
        // ran.
        checkStillWanted();

        step = StartupStep::platform;
        entering = enter(run, step);
        co_await std::move(entering);
        if (environment_.messenger == nullptr) {
            throw Failure(FailureKind::StateError, "no platform channel");
        }
        run.platform = std::make_unique<QuorelPlatform>(*environment_.messenger);

        // Chosen once and shared by the media backend, the preview player and the session's audio
        // engine.
        audio::EngineLibrary& engineLibrary = environment_.engineLibrary != nullptr
                                                  ? *environment_.engineLibrary
                                                  : audio::EngineLibrary::program();
        step = StartupStep::library;
        entering = enter(run, step);
        co_await std::move(entering);
        run.backend = std::make_unique<data::NativeMediaBackend>(*run.platform,
                                                                 audio::NativeMedia(engineLibrary));
        run.library = std::make_unique<data::LibraryController>(*run.backend, *run.repository);
        auto loading = run.library->initialize();
        co_await std::move(loading);
        checkStillWanted();

        step = StartupStep::identity;
        entering = enter(run, step);
        co_await std::move(entering);
        const DeviceIdentity identity =
            readDeviceIdentity(*run.repository, environment_.hostName());

        step = StartupStep::preview;
        entering = enter(run, step);
        co_await std::move(entering);
        // Callbacks capture this run, not current_, so they keep reaching their own run's objects
        // even after a retry builds another.
        Run* const runPointer = &run;
        run.preview = std::make_unique<preview::PreviewController>(
            [runPointer] { return acquirePreviewFocus(runPointer); },
            std::make_unique<preview::NativePreviewAudioPort>(
                std::make_unique<audio::NativePreviewPlayer>(engineLibrary)),
            [this, runPointer] { return canPreview(*runPointer); },
            [runPointer] { return releasePreviewFocus(runPointer); });

        step = StartupStep::session;
        entering = enter(run, step);
        co_await std::move(entering);
        run.audioPort = std::make_unique<audio::NativeAudioSessionPort>(
            std::make_unique<audio::NativeAudioEngine>(engineLibrary), *run.platform);
        // The session's focus, keep-awake and track-validation callbacks all route back through
        // the static helpers below with this run.
        run.session = std::make_unique<session::SessionController>(
            [runPointer] { return acquireFocus(runPointer); }, *run.audioPort, identity.id,
            identity.name, [runPointer] { return releaseFocus(runPointer); },
            [runPointer] { return resumeFocus(runPointer); },
            [this, runPointer](bool active) { return playbackActive(this, runPointer, active); },
            [runPointer](PlayableTrack track) {
                return validateTrack(runPointer, std::move(track));
            },
            environment_.sessionSeams);
        auto initializing = run.session->initialize();
        co_await std::move(initializing);
        checkStillWanted();

        step = StartupStep::output;
        entering = enter(run, step);
        co_await std::move(entering);
        // Needs both the session and the preview, so it comes after both steps.
        restoreOutput(run);

        step = StartupStep::listeners;
        entering = enter(run, step);
        co_await std::move(entering);
        // Cleared so the first session change after start-up is stored.
        run.lastOutputSignature.clear();
        run.outputListener = connect(run.session.get(), &session::SessionController::changed, this,
                                     [this, runPointer] { onSessionChanged(*runPointer); });
        run.interruptions = connect(
            run.platform.get(), &QuorelPlatform::interruption, this,
            [this, runPointer](PlatformInterruption value) { onInterruption(*runPointer, value); });

        step = StartupStep::mounted;
        entering = enter(run, step);
        co_await std::move(entering);
        preferences_ = std::make_unique<app::Preferences>(*run.repository);
        // Set only after every step succeeded, so the accessors return null until then.
        current_ = &run;
        startupError_.reset();
        phase_ = Phase::running;
    } catch (const Abandon&) {
        abandoned = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared in every outcome, leaving liveRun on current_.
    building_ = nullptr;
    if (abandoned) {
        // Gone while starting: nothing is shown, what was built is closed in shutdown order.
        log(QtInfoMsg, QStringLiteral("Quorel start-up stopped at the step \"%1\"")
                           .arg(QString::fromUtf8(startupStepName(step))));
        // Abandoned: the run is closed quietly, with no error shown and phase_ unchanged.
        auto tearing = tearDown(run);
        co_await std::move(tearing);
    } else if (failure) {
        const QString text = failureText(failure);
        log(QtCriticalMsg, QStringLiteral("Quorel initialization failed: ") + text +
                               QStringLiteral("\nat the start-up step \"%1\"")
                                   .arg(QString::fromUtf8(startupStepName(step))));
        auto tearing = tearDown(run);
        co_await std::move(tearing);
        // The error screen is set only while the view is mounted and no stop was asked for;
        // otherwise the failure is only logged.
        if (mounted_ && !stopRequested_) {
            startupError_ = text;
            phase_ = Phase::failed;
        }
    }
    // Cleared in every outcome before startupDone_ completes, so a shutdown waiting on it resumes
    // with start-up over.
    startupRunning_ = false;
    emit changed();
    startupDone_.complete();
}

void Bootstrap::takeFolderLock(const std::filesystem::path& folder) {
    // A retry with the same folder keeps the lock it already holds.
    if (folderLock_ && folderLock_->folder() == folder) {
        return; // a retry: still ours
    }
    // A lock on a different folder is released before the new one is taken.
    folderLock_.reset();
    auto lock = std::make_unique<data::DataFolderLock>(folder);
    if (lock->heldElsewhere()) {
        // Nothing in the folder was read or written: the other program's work stays as it is.
        throw Failure(FailureKind::StateError, "另一个奎若正在使用数据文件夹：" + folder.string() +
                                                   "。请先关闭它，再点“重试”。");
    }
    // The errno from the lock is turned into text with strerror for the error screen.
    if (!lock->held()) {
        throw Failure(FailureKind::StateError, "无法锁定数据文件夹：" + folder.string() + "（" +
                                                   std::strerror(lock->error()) + "）");
    }
    folderLock_ = std::move(lock);
}

// ---- teardown -----------------------------------------------------------------------------

// The one teardown: each step runs once, its failure is logged and ignored, and the object is
// forgotten after its step, so nothing is torn down twice. Returns the last step's failure.
QCoro::Task<session::Outcome> Bootstrap::tearDown(Run& run) {
    // Holds the failure of the most recent failing step; earlier ones are only logged.
    std::exception_ptr last;
    auto report = [&](const char* what, std::exception_ptr failure) {
        if (failure) {
            last = failure;
            log(QtWarningMsg, QStringLiteral("Quorel shutdown step \"%1\" failed: %2")
                                  .arg(QString::fromUtf8(what), failureText(failure)));
        } else {
            log(QtDebugMsg,
                QStringLiteral("Quorel shutdown step \"%1\" done").arg(QString::fromUtf8(what)));
        }
    };
    // Disconnected first so no interruption reaches the preview or session while they close.
    if (run.interruptions) {
        QObject::disconnect(run.interruptions);
        run.interruptions = {};
        report("interruptions", nullptr);
    }
    if (run.preview) {
        std::exception_ptr failure;
        try {
            QFuture<void> closing = run.preview->close();
            co_await closing;
        } catch (...) {
            failure = std::current_exception();
        }
        report("preview", failure);
        // Retired whether or not its close failed, so it is never closed twice.
        retire(run.retired, run.preview);
    }
    if (run.session) {
        std::exception_ptr failure;
        try {
            auto stopping = run.session->shutdown();
            co_await std::move(stopping);
        } catch (...) {
            failure = std::current_exception();
        }
        // Disconnected only after the session's shutdown ends, so output changes emitted during
        // that shutdown are still stored.
        QObject::disconnect(run.outputListener);
        run.outputListener = {};
        report("session", failure);
        retire(run.retired, run.session);
    }
    // The port is disposed by the session's shutdown; it goes with it.
    retire(run.retired, run.audioPort);
    if (run.library) {
        std::exception_ptr failure;
        try {
            auto closing = run.library->close();
            co_await std::move(closing);
        } catch (...) {
            failure = std::current_exception();
        }
        report("library", failure);
        retire(run.retired, run.library);
    }
    // Retired after the library, which was built over it.
    retire(run.retired, run.backend);
    if (run.platform) {
        std::exception_ptr failure;
        try {
            auto disposing = run.platform->dispose();
            co_await std::move(disposing);
        } catch (...) {
            failure = std::current_exception();
        }
        report("platform", failure);
        retire(run.retired, run.platform);
    }
    if (run.repository) {
        std::exception_ptr failure;
        try {
            // The repository's close is synchronous, unlike the steps above.
            run.repository->close();
        } catch (...) {
            failure = std::current_exception();
        }
        report("repository", failure);
        retire(run.retired, run.repository);
    }
    // A null failure means every step succeeded.
    co_return session::Outcome{last};
}

void Bootstrap::startShutdown() {
    // The first call creates the shared completion; later calls join the same shutdown.
    if (shutdownOperation_) {
        return;
    }
    shutdownOperation_ = session::Completion<session::Outcome>();
    stopRequested_ = true;
    runDetached(runShutdown(), "shutdown");
}

QCoro::Task<> Bootstrap::runShutdown() {
    session::Completion<session::Outcome> operation = *shutdownOperation_;
    std::exception_ptr last;
    try {
        // A running start-up stops at its next step and closes what it built itself.
        if (startupRunning_) {
            const session::Completion<> done = startupDone_;
            auto waiting = done.wait();
            co_await std::move(waiting);
        }
        if (current_ != nullptr) {
            Run& run = *current_;
            // Cleared before teardown so the accessors return null while the objects close.
            current_ = nullptr;
            auto tearing = tearDown(run);
            last = (co_await std::move(tearing)).failure;
        }
    } catch (...) {
        last = std::current_exception();
    }
    // Set and reported even when the teardown failed.
    shutDown_ = true;
    emit changed();
    operation.complete(session::Outcome{last});
}

QCoro::Task<> Bootstrap::shutdown() {
    startShutdown();
    // Every caller waits on the same operation and gets the same last failure, rethrown below.
    const session::Completion<session::Outcome> operation = *shutdownOperation_;
    auto waiting = operation.wait();
    const session::Outcome outcome = co_await std::move(waiting);
    if (outcome.failure) {
        std::rethrow_exception(outcome.failure);
    }
}

// ---- running ------------------------------------------------------------------------------

Bootstrap::Run* Bootstrap::liveRun() const {
    // The run being built wins over the current one.
    return building_ != nullptr ? building_ : current_;
}

session::SessionController* Bootstrap::session() const {
    // Null before a start-up succeeds and after shutdown clears current_.
    return current_ != nullptr ? current_->session.get() : nullptr;
}
data::LibraryController* Bootstrap::library() const {
    return current_ != nullptr ? current_->library.get() : nullptr;
}
preview::PreviewController* Bootstrap::preview() const {
    return current_ != nullptr ? current_->preview.get() : nullptr;
}
data::LibraryRepository* Bootstrap::repository() const {
    return current_ != nullptr ? current_->repository.get() : nullptr;
}
QuorelPlatform* Bootstrap::platform() const {
    return current_ != nullptr ? current_->platform.get() : nullptr;
}

void Bootstrap::restoreOutput(Run& run) {
    data::LibraryRepository& repository = *run.repository;
    // The three stored settings are read from the repository before the session applies them.
    const double volume = storedVolume(repository.setting("volume"));
    const AudioChannel channel = storedChannel(repository.setting("channel"));
    const bool muted = storedMuted(repository.setting("muted"));
    run.session->setOutput(channel, muted, volume);
    const DeviceMember& device = run.session->device();
    // The preview follows the session's resulting device values, for example volume 0 while the
    // device is muted.
    run.preview->setVolume(device.muted() ? 0.0 : device.volume());
}

// Runs on every session change of this run; skips when its session has already been retired.
void Bootstrap::onSessionChanged(Run& run) {
    session::SessionController* session = run.session.get();
    if (session == nullptr) {
        return;
    }
    try {
        // Membership and a pending join decide whether this device may preview.
        if (run.preview) {
            run.preview->refreshAllowed();
        }
        // A preview that is playing (it has a key) is stopped once this device is in a group or
        // waiting to be accepted into one.
        if ((session->sessionId() || session->awaitingAcceptance()) && run.preview &&
            run.preview->key()) {
            runDetached(run.preview->stop(), "stop the preview in a group");
        }
        const DeviceMember& device = session->device();
        if (run.preview) {
            run.preview->setVolume(device.muted() ? 0.0 : device.volume());
        }
        // For example a volume change from 0.5 to 0.6 yields a new signature and writes all three
        // settings; a change that leaves volume, channel and mute alone writes nothing.
        const QString signature =
            outputSignature(device.volume(), device.channel(), device.muted());
        if (signature == run.lastOutputSignature || !run.repository) {
            return;
        }
        run.lastOutputSignature = signature;
        run.repository->setSetting("volume", volumeText(device.volume()).toStdString());
        run.repository->setSetting("channel", audioChannelName(device.channel()));
        run.repository->setSetting("muted", device.muted() ? "true" : "false");
    } catch (...) {
        log(QtWarningMsg, QStringLiteral("storing the output settings failed: ") +
                              failureText(std::current_exception()));
    }
}

void Bootstrap::onInterruption(Run& run, PlatformInterruption interruption) {
    preview::PreviewController* preview = run.preview.get();
    session::SessionController* session = run.session.get();
    // Most cases only start asynchronous work through runDetached and do not wait for it.
    auto stopPreview = [&] {
        if (preview != nullptr) {
            runDetached(preview->stop(), "stop the preview");
        }
    };
    switch (interruption) {
    case PlatformInterruption::locked:
    case PlatformInterruption::backgrounded:
        stopPreview();
        break;
    // Ducking attenuates to 0.2, losing focus to 0, gaining focus restores 1.
    case PlatformInterruption::audioFocusDucked:
        if (session != nullptr) {
            session->setFocusAttenuation(0.2);
        }
        break;
    case PlatformInterruption::audioFocusLost:
        if (session != nullptr) {
            session->setFocusAttenuation(0.0);
        }
        break;
    case PlatformInterruption::audioFocusGained:
        if (session != nullptr) {
            session->setFocusAttenuation(1.0);
        }
        break;
    case PlatformInterruption::previewFocusLost:
        if (preview != nullptr) {
            runDetached(preview->focusLost(), "preview focus lost");
        }
        break;
    case PlatformInterruption::previewFocusDucked:
        if (preview != nullptr) {
            preview->setFocusAttenuation(0.2);
        }
        break;
    case PlatformInterruption::previewFocusGained:
        if (preview != nullptr) {
            runDetached(preview->focusGained(), "preview focus gained");
        }
        break;
    // The master ends playback for the whole group; any other member leaves it with a reason text.
    case PlatformInterruption::stopRequested:
        if (session != nullptr) {
            if (session->isMaster()) {
                runDetached(session->endPlayback(), "end group play");
            } else {
                runDetached(session->leave(QString::fromUtf8("本机已结束播放")), "leave the group");
            }
        }
        break;
    // Output changes and suspending both stop the preview and pass the session a reason text.
    case PlatformInterruption::outputChanged:
        stopPreview();
        if (session != nullptr) {
            runDetached(session->handleInterruption(QString::fromUtf8("音频输出设备已变化")),
                        "output changed");
        }
        break;
    case PlatformInterruption::suspending:
        stopPreview();
        if (session != nullptr) {
            runDetached(session->handleInterruption(QString::fromUtf8("系统即将休眠")),
                        "suspending");
        }
        break;
    }
}

void Bootstrap::onLifecycle(toolkit::Lifecycle::State state) {
    using State = toolkit::Lifecycle::State;
    // Uses liveRun so lifecycle changes during start-up reach the run being built.
    Run* run = liveRun();
    switch (state) {
    case State::hidden:
    case State::paused:
    case State::detached:
        inForeground_ = false;
        if (run != nullptr && run->preview) {
            run->preview->refreshAllowed();
            // refreshAllowed runs before the stop, after inForeground_ turned false.
            runDetached(run->preview->stop(), "stop the preview in the background");
        }
        if (state == State::detached) {
            // Detached also begins the shutdown, like dispose but without the view's own cleanup.
            startShutdown();
        }
        break;
    case State::resumed:
        inForeground_ = true;
        if (run != nullptr && run->preview) {
            run->preview->refreshAllowed();
        }
        if (run != nullptr && run->session) {
            runDetached(run->session->restartDiscovery(), "restart discovery");
        }
        break;
    case State::inactive:
        // Inactive changes nothing.
        break;
    }
}

// ---- callbacks ----------------------------------------------------------------------------

bool Bootstrap::canPreview(const Run& run) const {
    // A preview needs the foreground, a session, and neither a group nor a pending join.
    if (!inForeground_) {
        return false;
    }
    const session::SessionController* session = run.session.get();
    if (session == nullptr) {
        return false;
    }
    return !session->sessionId() && !session->awaitingAcceptance();
}

QCoro::Task<> Bootstrap::playbackActive(Bootstrap* self, Run* run, bool active) {
    // The preview is stopped first when group playback becomes active.
    if (active && run->preview) {
        auto stopping = run->preview->stop();
        co_await std::move(stopping);
    }
    if (!run->platform) {
        co_return;
    }
    // Keep-awake is advisory: machines without a desktop portal or logind (containers, minimal
    // desktops) refuse it, and must still play in a group.
    try {
        // A failure here is logged, never thrown, so group play goes on without keep-awake.
        auto telling = run->platform->setPlaybackActive(active);
        co_await std::move(telling);
    } catch (...) {
        self->log(QtWarningMsg, QStringLiteral("the keep-awake request (active %1) failed: %2")
                                    .arg(active ? QStringLiteral("true") : QStringLiteral("false"),
                                         failureText(std::current_exception())));
    }
}

QCoro::Task<bool> Bootstrap::validateTrack(Run* run, PlayableTrack track) {
    // Without a library every track is refused.
    if (!run->library) {
        co_return false;
    }
    auto validating = run->library->validateForPlayback(track.id().toStdString());
    co_return co_await std::move(validating);
}

QCoro::Task<std::optional<bool>> Bootstrap::acquireFocus(Run* run) {
    if (!run->platform) {
        // Without a platform this answers false, not an empty optional.
        co_return false;
    }
    auto acquiring = run->platform->acquireAudioFocus();
    co_return co_await std::move(acquiring);
}

QCoro::Task<> Bootstrap::releaseFocus(Run* run) {
    // Without a platform there is no focus to give back.
    if (!run->platform) {
        co_return;
    }
    auto releasing = run->platform->releaseAudioFocus();
    co_await std::move(releasing);
}

QCoro::Task<bool> Bootstrap::resumeFocus(Run* run) {
    // Without a platform local audio focus cannot be resumed.
    if (!run->platform) {
        co_return false;
    }
    auto resuming = run->platform->resumeLocalAudioFocus();
    co_return co_await std::move(resuming);
}

QCoro::Task<bool> Bootstrap::acquirePreviewFocus(Run* run) {
    // Without a platform the preview gets no focus.
    if (!run->platform) {
        co_return false;
    }
    auto acquiring = run->platform->acquirePreviewAudioFocus();
    co_return co_await std::move(acquiring);
}

QCoro::Task<> Bootstrap::releasePreviewFocus(Run* run) {
    // Without a platform there is no preview focus to give back.
    if (!run->platform) {
        co_return;
    }
    auto releasing = run->platform->releasePreviewAudioFocus();
    co_await std::move(releasing);
}

} // namespace quorel::main
