/*
 * Presents the shell to QML: the page list and current page, the status, role and banner texts
 * read from the session surface, and whether the scan page is open. On componentComplete it
 * registers with the engine's ShellInputsHolder and re-attaches on every changed, rewiring its
 * surface and library connections. Playing runs in coroutines that take a copy of the inputs and a
 * guarded pointer to the presenter. They stop any preview, validate items with the library, hand
 * the tracks to the session, and switch to page 2 once a track is set. openScanPage and finishScan
 * pair up through a Completion: the first opens the page and waits, the second answers and closes
 * it on a later event-loop turn.
 */
#include "shell_presenter.h"

#include "app/components/report_action.h"
#include "app/components/shared_ui.h"
#include "app/shell_status.h"
#include "data/library_controller.h"
#include "preview/preview_controller.h"
#include "session/session_controller.h"
#include "session/surface/session_surface.h"
#include "shared/failure.h"

#include <QFile>
#include <QLoggingCategory>
#include <QQmlEngine>
#include <QTimer>
#include <QVariantMap>

namespace quorel::app {

namespace {

Q_LOGGING_CATEGORY(shellLog, "quorel.shell")

const char* const kUnplayable = "资源不可播放，请先检测或转换。";

// Playable only when the item is ready and has a playable path; otherwise the path is empty and
// the flag false. Duration is 0 without metadata.
PlayableTrack trackOf(const data::LibraryItem& item) {
    const bool playable =
        item.status == data::LibraryStatus::ready && item.playablePath.has_value();
    return PlayableTrack(QString::fromStdString(item.id), QString::fromStdString(item.title),
                         QString::fromStdString(item.playablePath.value_or(std::string())),
                         item.metadata ? item.metadata->durationMs : 0, playable);
}

} // namespace

ShellPresenter::ShellPresenter(QObject* parent) : QObject(parent) {}

ShellPresenter::~ShellPresenter() {
    // A library page still waiting for the scan page gets its answer.
    if (scanClosed_) {
        scanClosed_->complete(std::nullopt);
    }
}

void ShellPresenter::componentComplete() {
    QQmlEngine* engine = qmlEngine(this);
    // Without an engine there is no holder to register with, so the shell keeps empty inputs and
    // no presenter is reachable from page callbacks.
    if (engine == nullptr) {
        qCWarning(shellLog) << "the shell was built outside a QML engine";
        return;
    }
    ShellInputsHolder& holder = ShellInputsHolder::of(*engine);
    holder.setPresenter(this);
    TransientMessages* messages = &SharedUi::of(*engine).messages();
    // Attaches to whatever the holder already has, which is empty until set has been called.
    attach(holder.inputs(), messages);
    // Inputs handed over (or withdrawn) later still reach the shell.
    connect(&holder, &ShellInputsHolder::changed, this,
            [this, &holder, messages] { attach(holder.inputs(), messages); });
}

void ShellPresenter::attach(ShellInputs inputs, TransientMessages* messages) {
    // Old connections are cut before the inputs are replaced, so a previous surface or library no
    // longer reaches this presenter.
    QObject::disconnect(sessionConnection_);
    QObject::disconnect(libraryConnection_);
    inputs_ = std::move(inputs);
    messages_ = messages;
    if (inputs_.surface) {
        sessionConnection_ = connect(inputs_.surface, &session::SessionSurface::stateChanged, this,
                                     &ShellPresenter::sessionChanged);
    }
    if (inputs_.library) {
        libraryConnection_ = connect(inputs_.library, &data::LibraryController::changed, this,
                                     &ShellPresenter::onLibraryChanged);
    }
    // Emitted even without a surface, so values read through the surface are read again from the
    // new inputs.
    emit sessionChanged();
}

QVariantList ShellPresenter::pages() const {
    // Each page is a label and icon map; the order matches indices 0 to 3 used by selectPage and
    // pageUrl.
    auto page = [](const char* label, const char* icon) {
        return QVariantMap{{QStringLiteral("label"), QString::fromUtf8(label)},
                           {QStringLiteral("icon"), QString::fromUtf8(icon)}};
    };
    return {page("设备", "sensors"), page("资源库", "library_music"), page("正在播放", "album"),
            page("设置", "settings")};
}

QString ShellPresenter::statusText() const {
    const auto* s = inputs_.surface.data();
    // No surface reads as disconnected, with no acceptance pending and no master choice required.
    if (s == nullptr) {
        return shellStatusText(SessionPhase::disconnected, false, false);
    }
    const auto& snapshot = s->snapshot();
    return shellStatusText(snapshot.phase, snapshot.awaitingAcceptance,
                           snapshot.masterSelectionRequired);
}

bool ShellPresenter::statusBusy() const {
    const auto* s = inputs_.surface.data();
    return s != nullptr && shellStatusBusy(s->snapshot().phase, s->snapshot().awaitingAcceptance);
}

bool ShellPresenter::inGroup() const {
    const auto* s = inputs_.surface.data();
    return s != nullptr && s->inGroup();
}

QString ShellPresenter::deviceName() const {
    const auto* s = inputs_.surface.data();
    return s != nullptr ? s->snapshot().device.name() : QString();
}

QString ShellPresenter::roleText() const {
    const auto* s = inputs_.surface.data();
    if (s == nullptr) {
        return shellRoleText(false, false, false);
    }
    return shellRoleText(s->isMaster(), s->masterSelectionRequired(), s->inGroup());
}

QString ShellPresenter::bannerKind() const {
    const auto* s = inputs_.surface.data();
    return s != nullptr ? shellBanner(s->snapshot().error, s->snapshot().notice).kind : QString();
}

QString ShellPresenter::bannerText() const {
    const auto* s = inputs_.surface.data();
    return s != nullptr ? shellBanner(s->snapshot().error, s->snapshot().notice).text : QString();
}

bool ShellPresenter::previewAllowed() const {
    const auto* s = inputs_.surface.data();
    // A preview is allowed only outside a group and while no acceptance is awaited; without a
    // surface it is not.
    return s != nullptr && !s->inGroup() && !s->awaitingAcceptance();
}

void ShellPresenter::setMobile(bool mobile) {
    // An unchanged value returns early, leaving the theme untouched and emitting nothing.
    if (mobile == mobile_) {
        return;
    }
    mobile_ = mobile;
    if (QQmlEngine* engine = qmlEngine(this)) {
        SharedUi::of(*engine).theme().setMobile(mobile);
    }
    emit mobileChanged();
}

void ShellPresenter::setPage(int index) {
    // No range check, and it always emits; the play coroutines call it directly for page 2.
    pageIndex_ = index;
    emit pageIndexChanged();
}

void ShellPresenter::selectPage(int index) {
    // Only indices 0 to 3 exist. Leaving page 1 for another page stops the preview in the
    // background; reselecting page 1 does not.
    if (index < 0 || index > 3) {
        return;
    }
    if (pageIndex_ == 1 && index != 1 && inputs_.preview) {
        runDetached(inputs_.preview->stop(), "stop the preview on leaving the library");
    }
    setPage(index);
}

QString ShellPresenter::pageUrl(int index) const {
    static const char* const files[] = {"DevicesPage.qml", "LibraryPage.qml", "PlaybackPage.qml",
                                        "SettingsPage.qml"};
    if (index < 0 || index > 3) {
        index = 0;
    }
    const QString name = QString::fromLatin1(files[index]);
    if (QFile::exists(QStringLiteral(":/qt/qml/Quorel/App/") + name)) {
        return QStringLiteral("qrc:/qt/qml/Quorel/App/") + name;
    }
    return QStringLiteral("qrc:/qt/qml/Quorel/App/ShellStandInPage.qml");
}

bool ShellPresenter::scrollsItself(int index) const {
    return index == 1 && pageUrl(1).endsWith(QLatin1String("/LibraryPage.qml"));
}

void ShellPresenter::clearNotice() {
    if (inputs_.session) {
        inputs_.session->clearNotice();
    }
}

void ShellPresenter::onLibraryChanged() {
    if (!inputs_.library) {
        return;
    }
    const QString notice = inputs_.library->notice();
    // An empty notice, or the same text as the last one shown, is skipped. A notice that comes
    // back after a different one is shown again.
    if (notice.isEmpty() || notice == lastLibraryNotice_) {
        return;
    }
    lastLibraryNotice_ = notice;
    // Once the current change has been drawn; dropped when the shell or the message host is gone
    // by then (the notice stays remembered).
    QPointer<ShellPresenter> self(this);
    QTimer::singleShot(0, this, [self, notice] {
        if (self && self->messages_) {
            self->messages_->show(notice);
        }
    });
}

QCoro::Task<std::optional<QString>>
ShellPresenter::openScanPage(std::optional<std::string> targetGroup) {
    // While a scan page is open or still awaited, a second request gets nullopt at once and the
    // open page is left as it is.
    if (scanOpen_ || scanClosed_) {
        co_return std::nullopt;
    }
    scanClosed_.emplace();
    // The wait is made on a copy held in this frame, not on scanClosed_, which finishScan moves
    // out and resets.
    const session::Completion<std::optional<QString>> closed = *scanClosed_;
    // An absent group becomes an empty id.
    scanGroupId_ = QString::fromStdString(targetGroup.value_or(std::string()));
    scanOpen_ = true;
    emit scanChanged();
    QCoro::Task<std::optional<QString>> waiting = closed.wait();
    std::optional<QString> result = co_await std::move(waiting);
    co_return result;
}

void ShellPresenter::finishScan(const QString& result) {
    // Does nothing unless the page is open and not yet answered.
    if (!scanOpen_ || !scanClosed_) {
        return;
    }
    // The completion is moved out before it is completed, so scanClosed_ is already empty whenever
    // the waiting coroutine resumes.
    std::optional<session::Completion<std::optional<QString>>> closed = std::move(scanClosed_);
    scanClosed_.reset();
    if (closed) {
        // An empty result string is answered as nullopt.
        closed->complete(result.isEmpty() ? std::nullopt : std::optional<QString>(result));
    }
    // The page that asked is still running its handler: it goes once that returned.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Closes only from the state finishScan leaves: page still open, completion already
            // taken. openScanPage refuses new requests until this has run.
            if (scanOpen_ && !scanClosed_) {
                scanOpen_ = false;
                scanGroupId_.clear();
                emit scanChanged();
            }
        },
        Qt::QueuedConnection);
}

QCoro::Task<> ShellPresenter::playItem(data::LibraryItem item) {
    // The inputs are copied into the coroutine, so a later attach does not change what a running
    // play uses.
    return playOne(QPointer<ShellPresenter>(this), inputs_, std::move(item));
}

QCoro::Task<> ShellPresenter::playItems(std::vector<data::LibraryItem> items, int startIndex) {
    return playList(QPointer<ShellPresenter>(this), inputs_, std::move(items), startIndex);
}

QCoro::Task<> ShellPresenter::playOne(QPointer<ShellPresenter> self, ShellInputs inputs,
                                      data::LibraryItem item) {
    if (!inputs.session || !inputs.library) {
        co_return;
    }
    if (inputs.preview) {
        QCoro::Task<void> stopping = inputs.preview->stop();
        co_await std::move(stopping);
    }
    // The library is checked again after awaiting the stop, because the controller may have been
    // destroyed meanwhile.
    if (!inputs.library) {
        co_return;
    }
    // An item outside a group is validated and played alone; a failed validation throws Failure,
    // so the returned task ends with that error.
    if (!item.groupId) {
        QCoro::Task<bool> validating = inputs.library->validateForPlayback(item.id);
        const bool playable = co_await std::move(validating);
        if (!playable) {
            throw Failure(FailureKind::StateError, kUnplayable);
        }
        if (!inputs.session) {
            co_return;
        }
        QCoro::Task<> playing = inputs.session->play(trackOf(item));
        co_await std::move(playing);
        // Switches to the now-playing page (index 2) only if the presenter still exists and the
        // session holds a track after playing.
        if (self && inputs.session && inputs.session->track()) {
            self->setPage(2);
        }
        co_return;
    }
    // A grouped item plays its whole group from its own position, e.g. the third of five items
    // starts the list at index 2. If the item is not in its group, nothing plays.
    std::vector<data::LibraryItem> group = inputs.library->itemsInGroup(item.groupId);
    for (size_t i = 0; i < group.size(); ++i) {
        if (group[i].id == item.id) {
            QCoro::Task<> listing = playList(self, inputs, std::move(group), static_cast<int>(i));
            co_await std::move(listing);
            co_return;
        }
    }
}

QCoro::Task<> ShellPresenter::playList(QPointer<ShellPresenter> self, ShellInputs inputs,
                                       std::vector<data::LibraryItem> items, int startIndex) {
    if (!inputs.session || !inputs.library) {
        co_return;
    }
    if (inputs.preview) {
        QCoro::Task<void> stopping = inputs.preview->stop();
        co_await std::move(stopping);
    }
    std::vector<PlayableTrack> tracks;
    tracks.reserve(items.size());
    for (const auto& item : items) {
        bool playable = false;
        // Validated only when ready, with a path, and while the library still exists; every other
        // item is sent as unplayable with an empty path.
        if (item.status == data::LibraryStatus::ready && item.playablePath && inputs.library) {
            try {
                QCoro::Task<bool> validating = inputs.library->validateForPlayback(item.id);
                playable = co_await std::move(validating);
            } catch (...) {
                // One entry that cannot be checked is sent as unplayable; the list goes on.
                playable = false;
            }
        }
        // Every item yields one track, playable or not, so startIndex still points at the same
        // entry.
        tracks.emplace_back(QString::fromStdString(item.id), QString::fromStdString(item.title),
                            playable ? QString::fromStdString(*item.playablePath) : QString(),
                            item.metadata ? item.metadata->durationMs : 0, playable);
    }
    if (!inputs.session) {
        co_return;
    }
    QCoro::Task<> starting = inputs.session->startPlaylist(std::move(tracks), startIndex);
    co_await std::move(starting);
    if (self && inputs.session && inputs.session->track()) {
        self->setPage(2);
    }
}

} // namespace quorel::app
