/*
 * Turns the state of one playback session into the texts, flags and lists a QML playback page
 * binds to, and runs that page's actions. Each getter reads the attached surface's current
 * snapshot, or a shared empty snapshot when no surface is attached. componentComplete pulls the
 * inputs from the engine's holder and calls attach. attach connects the surface's stateChanged to
 * onState, which bumps revision and emits both stateChanged and statusChanged; audioStatusChanged
 * goes straight to statusChanged. Actions are coroutines passed to app::reportAction and run
 * detached, and each checks again through a QPointer that the presenter still exists.
 */
#include "features/playback/playback_presenter.h"

#include <QLoggingCategory>
#include <QQmlEngine>
#include <QSet>
#include <algorithm>
#include <cmath>

#include "app/components/format_duration.h"
#include "app/components/format_fixed.h"
#include "app/components/report_action.h"
#include "app/components/shared_ui.h"
#include "app/components/transient_messages.h"
#include "shared/failure.h"

namespace quorel::features::playback {

namespace {

// Warnings from failed starts and unattached pages are logged under this category.
Q_LOGGING_CATEGORY(lcPlayback, "quorel.playback")

constexpr int64_t kFramesPerSecond = 48000;

QString u8(const char* text) {
    return QString::fromUtf8(text);
}

// Keys are ASCII literals read as Latin-1. QMap::insert overwrites, so if a key appears twice the
// last pair wins.
QVariantMap entry(std::initializer_list<std::pair<const char*, QVariant>> fields) {
    QVariantMap map;
    for (const auto& [key, value] : fields) {
        map.insert(QString::fromLatin1(key), value);
    }
    return map;
}

// The function-local static is built once on first use and lives until exit, so snap() can hand
// out a reference even when no surface is attached.
const session::SessionSnapshot& emptySnapshot() {
    static const session::SessionSnapshot empty;
    return empty;
}

// Only random gets its own label; every other mode value reads as sequential.
QString modeName(PlaybackMode mode) {
    return mode == PlaybackMode::random ? u8("随机播放") : u8("顺序播放");
}

} // namespace

PlaybackPresenter::PlaybackPresenter(QObject* parent) : QObject(parent) {}

// QML calls this after the element's properties are set. Without an engine there are no holders to
// read, so the presenter stays unattached and every getter reads the empty snapshot.
void PlaybackPresenter::componentComplete() {
    QQmlEngine* engine = qmlEngine(this);
    if (!engine) {
        qCWarning(lcPlayback) << "The playback page was built outside a QML engine";
        return;
    }
    attach(SessionPageInputsHolder::of(*engine).inputs(), &app::SharedUi::of(*engine).messages());
}

// Dropping both old connections first makes attach repeatable: a surface from an earlier call can
// no longer drive this page. With a null surface nothing is connected. The final onState refreshes
// every bound property either way.
void PlaybackPresenter::attach(SessionPageInputs inputs, app::TransientMessages* messages) {
    QObject::disconnect(stateConnection_);
    QObject::disconnect(statusConnection_);
    inputs_ = std::move(inputs);
    messages_ = messages;
    if (inputs_.surface) {
        stateConnection_ = connect(inputs_.surface, &session::SessionSurface::stateChanged, this,
                                   &PlaybackPresenter::onState);
        // Audio status is wired to statusChanged, not onState, so frequent engine updates neither
        // bump revision nor re-evaluate the properties that follow stateChanged.
        statusConnection_ = connect(inputs_.surface, &session::SessionSurface::audioStatusChanged,
                                    this, &PlaybackPresenter::statusChanged);
    }
    emit inputsChanged();
    onState();
}

void PlaybackPresenter::onState() {
    // revision changes on every state change, so QML bindings that call invokables such as
    // memberBadge or queueRowTappable, which have no notify signal, can depend on it to
    // re-evaluate.
    ++revision_;
    emit stateChanged();
    // The position depends on the track's duration too.
    emit statusChanged();
}

// The reference is either the surface's snapshot or the static empty one, so it never refers to a
// temporary.
const session::SessionSnapshot& PlaybackPresenter::snap() const {
    return inputs_.surface ? inputs_.surface->snapshot() : emptySnapshot();
}

// Unlike snap(), this throws a StateError Failure when there is no surface or the surface has no
// actions. Its callers are the action lambdas that run inside report.
session::SessionActions& PlaybackPresenter::actions() const {
    session::SessionActions* a = inputs_.surface ? inputs_.surface->actions() : nullptr;
    if (!a) {
        throw Failure(FailureKind::StateError, "playback page without a session");
    }
    return *a;
}

// Equal values return early, so no signals are emitted. A real change re-runs onState because the
// control keys depend on prefix().
void PlaybackPresenter::setMobile(bool mobile) {
    if (mobile == mobile_) {
        return;
    }
    mobile_ = mobile;
    emit mobileChanged();
    onState();
}

// Control keys are this prefix plus a name, e.g. "desktop-" + "next" = "desktop-next".
// runControlTask strips everything up to the first '-'.
QString PlaybackPresenter::prefix() const {
    return mobile_ ? QStringLiteral("mobile-") : QStringLiteral("desktop-");
}

// The map is built again on each read. The *Key entries are fixed identifiers, not display text.
QVariantMap PlaybackPresenter::texts() const {
    return entry({
        {"pageTitle", u8("正在播放")},
        {"openLibrary", u8("打开资源库")},
        {"leave", u8("停止并退出")},
        {"restoreSound", u8("恢复本机声音")},
        {"playlistTitle", u8("本次播放列表")},
        {"devicesTitle", u8("参与设备")},
        {"diagnosticsTitle", u8("连接与缓冲详情")},
        {"bufferLabel", u8("本机缓冲")},
        {"rttLabel", u8("校时往返")},
        {"diagnosticsNote", u8("诊断数值不代表实际出声偏差。")},
        {"membersKeyDesktop", QStringLiteral("playback-desktop-members")},
        {"membersKeyMobile", QStringLiteral("playback-mobile-members")},
        {"diagnosticsKeyDesktop", QStringLiteral("playback-desktop-diagnostics")},
        {"diagnosticsKeyMobile", QStringLiteral("playback-mobile-diagnostics")},
    });
}

bool PlaybackPresenter::hasTrack() const {
    return snap().track.has_value();
}
bool PlaybackPresenter::isMaster() const {
    return snap().isMaster();
}
bool PlaybackPresenter::controlsEnabled() const {
    return snap().canSelectResources();
}

// masterSelectionRequired wins over the master/member distinction, here and in emptyText.
QString PlaybackPresenter::emptyTitle() const {
    return snap().masterSelectionRequired ? u8("等待确认主控") : u8("等待播放");
}

QString PlaybackPresenter::emptyText() const {
    if (snap().masterSelectionRequired) {
        return u8("请到设备页重新选择主控。");
    }
    return isMaster() ? u8("选一首音乐，一起聆听。") : u8("主控开始后自动同步播放。");
}

QString PlaybackPresenter::emptyKey() const {
    return prefix() + QStringLiteral("player-empty");
}

QString PlaybackPresenter::trackTitle() const {
    return snap().track ? snap().track->title() : QString();
}

// The member count is shown in every phase except preparing and scheduled.
QString PlaybackPresenter::statusLine() const {
    switch (snap().phase) {
    case SessionPhase::preparing:
        return u8("正在准备音频");
    case SessionPhase::scheduled:
        return u8("即将同步播放");
    default:
        return QString::number(snap().members.size()) + u8(" 台设备 · 同步播放");
    }
}

// While preparing or scheduled, progress reads 0, and devicesSummary and memberBadge switch to
// readiness counts.
bool PlaybackPresenter::progressIndeterminate() const {
    return snap().phase == SessionPhase::preparing || snap().phase == SessionPhase::scheduled;
}

// Negative played frames are clamped to 0, and integer division truncates. For example, 72000
// frames gives 72000000 / 48000 = 1500 ms, and 47 frames gives 0 ms.
int64_t PlaybackPresenter::positionMs() const {
    const int64_t frames = std::max<int64_t>(0, snap().audioStatus.playedFrames);
    return frames * 1000 / kFramesPerSecond;
}

// Returns 0 when the position is indeterminate, when there is no track, or when the duration is
// under 1 ms, which also avoids dividing by zero. Otherwise, 1500 ms of a 3000 ms track gives 0.5,
// and a position past the end reads 1.
double PlaybackPresenter::progress() const {
    if (progressIndeterminate() || !snap().track || snap().track->durationMs() < 1) {
        return 0;
    }
    return std::clamp(static_cast<double>(positionMs()) /
                          static_cast<double>(snap().track->durationMs()),
                      0.0, 1.0);
}

QString PlaybackPresenter::positionText() const {
    return app::formatDuration(positionMs());
}

QString PlaybackPresenter::durationText() const {
    return app::formatDuration(snap().track ? snap().track->durationMs() : 0);
}

// Members get an empty list. A master gets four entries in the fixed order previous, next, stop,
// library. Stop is always enabled and emphasised; previous and next need both their snapshot flag
// and controlsEnabled.
QVariantList PlaybackPresenter::controls() const {
    if (!isMaster()) {
        return {};
    }
    const QString p = prefix();
    return {
        entry({{"key", p + QStringLiteral("previous")},
               {"label", u8("上一首")},
               {"icon", QStringLiteral("skip_previous")},
               {"enabled", snap().canPreviousTrack && controlsEnabled()},
               {"emphasised", false}}),
        entry({{"key", p + QStringLiteral("next")},
               {"label", u8("下一首")},
               {"icon", QStringLiteral("skip_next")},
               {"enabled", snap().canNextTrack && controlsEnabled()},
               {"emphasised", false}}),
        entry({{"key", p + QStringLiteral("stop")},
               {"label", u8("结束播放")},
               {"icon", QStringLiteral("stop")},
               {"enabled", true},
               {"emphasised", true}}),
        entry({{"key", p + QStringLiteral("library")},
               {"label", u8("切换资源")},
               {"icon", QStringLiteral("queue_music")},
               {"enabled", controlsEnabled()},
               {"emphasised", false}}),
    };
}

// An attenuation below 1 means the local volume is lowered. focusLine then tells muted (at or
// below 0) apart from lowered.
bool PlaybackPresenter::showFocusLine() const {
    return snap().focusAttenuation < 1;
}

QString PlaybackPresenter::focusLine() const {
    if (!showFocusLine()) {
        return QString();
    }
    return snap().focusAttenuation <= 0 ? u8("本机暂时静音，播放保持同步")
                                        : u8("本机已降低音量，播放保持同步");
}

QString PlaybackPresenter::queueCount() const {
    return QString::number(snap().queue.size()) + u8(" 首");
}

// Takes its text from playbackModeName over the UTF-8 bytes, while modeText and pendingModeLine
// use the local modeName labels.
QString PlaybackPresenter::playbackMode() const {
    return QString::fromUtf8(playbackModeName(snap().playbackMode));
}

QVariantList PlaybackPresenter::modeSegments() const {
    return {
        entry({{"value", QStringLiteral("sequential")},
               {"label", u8("顺序播放")},
               {"icon", QStringLiteral("format_list_numbered")}}),
        entry({{"value", QStringLiteral("random")},
               {"label", u8("随机播放")},
               {"icon", QStringLiteral("shuffle")}}),
    };
}

QString PlaybackPresenter::modeText() const {
    return modeName(snap().playbackMode) + u8(" · 由主控切歌");
}

// Empty with no track, or when the chosen mode equals the active one. Otherwise the chosen mode
// applies from the next track.
QString PlaybackPresenter::pendingModeLine() const {
    if (!snap().track || snap().playbackMode == snap().activePlaybackMode) {
        return QString();
    }
    return u8("下一首生效 · ") + modeName(snap().playbackMode);
}

// A zero or negative count gives an empty line.
QString PlaybackPresenter::skippedLine() const {
    if (snap().skippedCount <= 0) {
        return QString();
    }
    return u8("已跳过 ") + QString::number(snap().skippedCount) + u8(" 项不可播放资源");
}

// While indeterminate, shows ready/total: 2 ready ids among 3 members gives "2/3" followed by the
// ready text.
QString PlaybackPresenter::devicesSummary() const {
    const QString n = QString::number(snap().members.size());
    if (progressIndeterminate()) {
        return QString::number(snap().readyIds.size()) + QLatin1Char('/') + n + u8(" 台已就绪");
    }
    return n + u8(" 台设备已连接");
}

// Buffered frames become seconds with two decimals, e.g. 240000 / 48000 = 5.00.
QString PlaybackPresenter::bufferText() const {
    return app::formatFixed(static_cast<double>(snap().audioStatus.bufferedFrames) /
                                static_cast<double>(kFramesPerSecond),
                            2) +
           u8(" 秒");
}

// Microseconds become milliseconds, e.g. 12345 µs is 12.345 before formatting to two places.
QString PlaybackPresenter::rttText() const {
    return app::formatFixed(static_cast<double>(snap().audioStatus.clockRttMicros) / 1000.0, 2) +
           QStringLiteral(" ms");
}

// Outside preparing and scheduled, every id reads as playing without checking readyIds. Otherwise
// a linear search decides; an id not in readyIds, including an unknown one, is preparing and
// flagged for attention.
QVariantMap PlaybackPresenter::memberBadge(const QString& memberId) const {
    if (!progressIndeterminate()) {
        return entry({{"label", u8("播放中")}, {"attention", false}});
    }
    const auto& ready = snap().readyIds;
    const bool isReady = std::find(ready.begin(), ready.end(), memberId) != ready.end();
    return isReady ? entry({{"label", u8("已就绪")}, {"attention", false}})
                   : entry({{"label", u8("准备中")}, {"attention", true}});
}

// A case-insensitive substring match on "android". Any other text, including an empty one, gets
// the computer icon.
QString PlaybackPresenter::platformIcon(const QString& platform) {
    return platform.toLower().contains(QLatin1String("android")) ? QStringLiteral("phone_android")
                                                                 : QStringLiteral("computer");
}

// False for indices out of range, for the current queueIndex row, and whenever controls are
// disabled. selectQueueRowTask checks this again when its action runs.
bool PlaybackPresenter::queueRowTappable(int index) const {
    return controlsEnabled() && index >= 0 && index < static_cast<int>(snap().queue.size()) &&
           index != snap().queueIndex;
}

// NaN and infinite values show as 0. Finite values are truncated toward zero by the cast.
QString PlaybackPresenter::durationOf(double milliseconds) const {
    if (!std::isfinite(milliseconds)) {
        return app::formatDuration(0);
    }
    return app::formatDuration(static_cast<int64_t>(milliseconds));
}

// NaN counts as wide. For example, 215.9 gives 2 columns, 216 gives 4, and negative widths give 2.
int PlaybackPresenter::controlColumns(double availableWidth) {
    return std::isnan(availableWidth) || availableWidth >= 216 ? 4 : 2;
}

// Each column gets the width minus 8 per gap, divided evenly. For example, 300 gives 4 columns of
// (300 - 24) / 4 = 69. A width of 200 gives 2 columns of 96, clamped to 80 on the desktop but kept
// on mobile. An unknown width gives 80 on the desktop and 0 on mobile.
double PlaybackPresenter::controlWidth(double availableWidth, bool mobile) {
    const int columns = controlColumns(availableWidth);
    if (std::isnan(availableWidth)) {
        return mobile ? 0 : 80;
    }
    const double width = (availableWidth - (columns - 1) * 8.0) / columns;
    return mobile ? std::max(0.0, width) : std::clamp(width, 48.0, 80.0);
}

// Actions.

QCoro::Task<> PlaybackPresenter::report(Action action) {
    // Every action goes through app::reportAction with this presenter as a QPointer and the
    // current message sink.
    return app::reportAction(QPointer<QObject>(this), messages_, std::move(action));
}

// The catch-all keeps a failure to start the detached task from propagating out of the QML
// invokables; it is only logged.
void PlaybackPresenter::start(Action action, const char* what) {
    try {
        app::runDetached(report(std::move(action)), what);
    } catch (...) {
        qCWarning(lcPlayback) << "Could not start" << what;
    }
}

QCoro::Task<> PlaybackPresenter::runControlTask(QString key) {
    // "mobile-next" becomes "next". A key without '-' gives indexOf -1, so mid(0) keeps the whole
    // key.
    const QString name = key.mid(key.indexOf(QLatin1Char('-')) + 1);
    // Library skips report and the master check; openLibrary applies its own controlsEnabled
    // check.
    if (name == QLatin1String("library")) {
        openLibrary();
        co_return;
    }
    // The lambda may run after a tap, with changed state or a destroyed presenter. So self guards
    // every access, and the master and enable checks are repeated when the action runs.
    QPointer<PlaybackPresenter> self(this);
    QCoro::Task<> running = report([self, name]() -> QCoro::Task<> {
        if (!self || !self->isMaster()) {
            co_return;
        }
        if (name == QLatin1String("previous") && self->snap().canPreviousTrack &&
            self->controlsEnabled()) {
            QCoro::Task<> step = self->actions().previousTrack();
            co_await std::move(step);
        } else if (name == QLatin1String("next") && self->snap().canNextTrack &&
                   self->controlsEnabled()) {
            QCoro::Task<> step = self->actions().nextTrack();
            co_await std::move(step);
        } else if (name == QLatin1String("stop")) {
            QCoro::Task<> step = self->actions().endPlayback();
            co_await std::move(step);
        }
    });
    co_await std::move(running);
}

void PlaybackPresenter::runControl(const QString& key) {
    try {
        app::runDetached(runControlTask(key), "A playback control");
    } catch (...) {
        qCWarning(lcPlayback) << "Could not start a playback control";
    }
}

// An unknown mode name, disabled controls or missing actions make this a no-op. The call runs
// synchronously, and a thrown std::exception is only logged, not shown as a message.
void PlaybackPresenter::chooseMode(const QString& mode) {
    const std::optional<PlaybackMode> chosen = playbackModeFromName(mode.toStdString());
    if (!chosen || !controlsEnabled() || !inputs_.surface || !inputs_.surface->actions()) {
        return;
    }
    try {
        inputs_.surface->actions()->setPlaybackMode(*chosen);
    } catch (const std::exception& e) {
        qCWarning(lcPlayback) << "Could not set the playback mode:" << e.what();
    }
}

// The tappable check runs again inside the action, so a row that became current or out of range
// after the tap is ignored.
QCoro::Task<> PlaybackPresenter::selectQueueRowTask(int index) {
    QPointer<PlaybackPresenter> self(this);
    return report([self, index]() -> QCoro::Task<> {
        if (!self || !self->queueRowTappable(index)) {
            co_return;
        }
        QCoro::Task<> selecting = self->actions().selectQueueTrack(index);
        co_await std::move(selecting);
    });
}

void PlaybackPresenter::selectQueueRow(int index) {
    try {
        app::runDetached(selectQueueRowTask(index), "Selecting a queue entry");
    } catch (...) {
        qCWarning(lcPlayback) << "Could not start selecting a queue entry";
    }
}

// Only the presenter's existence is checked. Without a surface, actions() throws inside the task.
void PlaybackPresenter::leave() {
    QPointer<PlaybackPresenter> self(this);
    start(
        [self]() -> QCoro::Task<> {
            if (self) {
                QCoro::Task<> leaving = self->actions().leave();
                co_await std::move(leaving);
            }
        },
        "Leaving the group");
}

void PlaybackPresenter::restoreSound() {
    QPointer<PlaybackPresenter> self(this);
    start(
        [self]() -> QCoro::Task<> {
            if (self) {
                QCoro::Task<> restoring = self->actions().restoreLocalAudioFocus();
                co_await std::move(restoring);
            }
        },
        "Restoring the local sound");
}

// Disabled controls make this a no-op. The inputs' callback, when set, runs before
// libraryRequested is emitted.
void PlaybackPresenter::openLibrary() {
    if (!controlsEnabled()) {
        return;
    }
    if (inputs_.openLibrary) {
        inputs_.openLibrary();
    }
    emit libraryRequested();
}

} // namespace quorel::features::playback
