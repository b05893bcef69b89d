/*
 * Backs the devices page in QML: it reads the session surface's snapshot to derive titles, labels,
 * flags and lists, and turns user choices into session actions. componentComplete, or a direct
 * attach, binds the surface and the message area; every applied snapshot bumps revision_, emits
 * stateChanged, and closes a member menu or output editor that no longer applies. Actions that
 * wait run as detached tasks through report, each holding a QPointer and doing nothing once the
 * presenter is gone. The output editor keeps a draft channel, volume and mute state until it is
 * applied.
 */
#include "features/devices/devices_presenter.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlEngine>
#include <cmath>

#include "app/components/report_action.h"
#include "app/components/shared_ui.h"
#include "app/components/transient_messages.h"
#include "features/devices/manual_join_address.h"
#include "shared/failure.h"

namespace quorel::features::devices {

namespace {

Q_LOGGING_CATEGORY(lcDevices, "quorel.devices")

QString u8(const char* text) {
    return QString::fromUtf8(text);
}

// A repeated key keeps the later value, since QVariantMap::insert replaces.
QVariantMap entry(std::initializer_list<std::pair<const char*, QString>> fields) {
    QVariantMap map;
    for (const auto& [key, value] : fields) {
        map.insert(QString::fromLatin1(key), value);
    }
    return map;
}

// Shared default snapshot lets every getter answer before a surface is attached, for example
// inGroup false and no members.
const session::SessionSnapshot& emptySnapshot() {
    static const session::SessionSnapshot empty;
    return empty;
}

} // namespace

DevicesPresenter::DevicesPresenter(QObject* parent) : QObject(parent) {}

void DevicesPresenter::componentComplete() {
    // No engine means the object was not built by QML; the page then stays unattached and reads
    // the empty snapshot.
    QQmlEngine* engine = qmlEngine(this);
    if (!engine) {
        qCWarning(lcDevices) << "The devices page was built outside a QML engine";
        return;
    }
    attach(SessionPageInputsHolder::of(*engine).inputs(), &app::SharedUi::of(*engine).messages());
}

void DevicesPresenter::attach(SessionPageInputs inputs, app::TransientMessages* messages) {
    // The earlier surface is disconnected first so re-attaching never delivers applied twice.
    QObject::disconnect(surfaceConnection_);
    inputs_ = std::move(inputs);
    messages_ = messages;
    if (inputs_.surface) {
        surfaceConnection_ = connect(inputs_.surface, &session::SessionSurface::applied, this,
                                     &DevicesPresenter::onSessionChanged);
    }
    emit inputsChanged();
    // Run once at once so the page reflects the new surface without waiting for its next applied
    // signal.
    onSessionChanged();
}

void DevicesPresenter::onSessionChanged() {
    // A menu or dialog whose member is gone, or may no longer be set from here, closes.
    if (!menuMemberId_.isEmpty() && !showMemberMenu(menuMemberId_)) {
        closeMemberMenu();
    }
    if (outputOpen() && !outputEnabled(outputMemberId_)) {
        cancelOutput();
    }
    // revision_ grows with every change of derived state, also a mobile switch.
    ++revision_;
    emit stateChanged();
}

const session::SessionSnapshot& DevicesPresenter::snap() const {
    return inputs_.surface ? inputs_.surface->snapshot() : emptySnapshot();
}

// Throws StateError when there is no surface or it has no actions; the task callers run inside
// report.
session::SessionActions& DevicesPresenter::actions() const {
    session::SessionActions* a = inputs_.surface ? inputs_.surface->actions() : nullptr;
    if (!a) {
        throw Failure(FailureKind::StateError, "devices page without a session");
    }
    return *a;
}

void DevicesPresenter::setMobile(bool mobile) {
    if (mobile == mobile_) {
        return;
    }
    mobile_ = mobile;
    ++revision_;
    emit mobileChanged();
    emit stateChanged();
}

QVariantMap DevicesPresenter::texts() const {
    // Fixed page texts by key; the last five entries are identifiers rather than shown texts.
    return entry({
        {"pageTitle", u8("设备")},
        {"waitingText", u8("等待主控接受")},
        {"cancelJoin", u8("取消加入")},
        {"confirmationTitle", u8("重新确认主控")},
        {"confirmMaster", u8("继续由本机主控")},
        {"joinRequestsTitle", u8("加入申请")},
        {"accept", u8("接受")},
        {"reject", u8("拒绝")},
        {"takeoverTitle", u8("主控接管申请")},
        {"takeoverNoteDesktop", u8("移交将结束当前播放，并清空缓冲。")},
        {"takeoverNoteMobile", u8("移交将结束当前播放。")},
        {"handOverDesktop", u8("停止并移交")},
        {"handOverMobile", u8("移交主控")},
        {"localOutputTitle", u8("本机输出")},
        {"membersTitle", u8("组内设备")},
        {"outputTooltip", u8("调整声道和音量")},
        {"manageTooltip", u8("管理设备")},
        {"removeMember", u8("移出播放组")},
        {"addressesTitle", u8("连接地址")},
        {"noAddresses", u8("尚未获取局域网地址，请检查网络。")},
        {"copyTooltip", u8("复制连接地址")},
        {"nearbyTitle", u8("附近播放组")},
        {"nearbyInnerTitle", u8("可用播放组")},
        {"refreshTooltip", u8("刷新附近播放组")},
        {"noNearby", u8("暂无附近播放组")},
        {"join", u8("加入")},
        {"joinByAddress", u8("输入地址加入")},
        {"requestTakeover", u8("申请成为主控")},
        {"joinDialogTitle", u8("连接主控设备")},
        {"joinDialogText", u8("连接同一局域网后，输入主控设备显示的地址。")},
        {"joinDialogLabel", u8("主控地址")},
        {"joinDialogHint", u8("192.168.1.10:19786")},
        {"cancel", u8("取消")},
        {"requestJoin", u8("申请加入")},
        {"channelLabel", u8("声道")},
        {"muteLabel", u8("静音")},
        {"apply", u8("应用")},
        {"localOutputKeyDesktop", QStringLiteral("devices-desktop-local-output")},
        {"localOutputKeyMobile", QStringLiteral("devices-mobile-local-output")},
        {"addressesKeyMobile", QStringLiteral("devices-mobile-addresses")},
        {"nearbyKeyDesktop", QStringLiteral("devices-desktop-nearby")},
        {"nearbyKeyMobile", QStringLiteral("devices-mobile-nearby")},
    });
}

bool DevicesPresenter::inGroup() const {
    return snap().sessionId.has_value();
}
bool DevicesPresenter::isMaster() const {
    return snap().isMaster();
}
bool DevicesPresenter::waiting() const {
    return snap().awaitingAcceptance;
}
bool DevicesPresenter::busy() const {
    return isBusy(snap().phase);
}
bool DevicesPresenter::selectionRequired() const {
    return snap().masterSelectionRequired;
}

QString DevicesPresenter::title() const {
    if (!inGroup()) {
        return u8("一起聆听");
    }
    return isMaster() ? u8("我的播放组") : u8("已加入播放组");
}

QString DevicesPresenter::subtitle() const {
    if (!inGroup()) {
        return mobile_ ? u8("连接同一 Wi-Fi 下的设备") : u8("连接同一网络下的设备，共享一段声音。");
    }
    // A required master confirmation is shown ahead of the device's role.
    const QString role = selectionRequired() ? u8("等待确认主控")
                         : isMaster()        ? u8("本机主控")
                                             : u8("跟随主控");
    return QString::number(snap().members.size()) + u8(" 台设备 · ") + role;
}

// Three cases: master gets selectResources, a member outside the master role gets no primary
// action, and a device outside any group gets createRoom.
QString DevicesPresenter::primaryAction() const {
    if (isMaster()) {
        return QStringLiteral("selectResources");
    }
    return inGroup() ? QString() : QStringLiteral("createRoom");
}

QString DevicesPresenter::primaryLabel() const {
    const QString action = primaryAction();
    if (action == QLatin1String("selectResources")) {
        return u8("选择资源");
    }
    // No primary action gives an empty label, and primaryIcon likewise an empty icon.
    return action.isEmpty() ? QString() : u8("创建播放组");
}

QString DevicesPresenter::primaryIcon() const {
    const QString action = primaryAction();
    if (action == QLatin1String("selectResources")) {
        return QStringLiteral("music_note");
    }
    return action.isEmpty() ? QString() : QStringLiteral("add");
}

bool DevicesPresenter::primaryEnabled() const {
    const QString action = primaryAction();
    if (action == QLatin1String("selectResources")) {
        return !selectionRequired();
    }
    // Creating a group is disabled while a join waits for acceptance.
    return action == QLatin1String("createRoom") && !waiting();
}

QString DevicesPresenter::confirmationText() const {
    if (!selectionRequired()) {
        return QString();
    }
    return isMaster() ? u8("播放已停止。继续主控，或接受其他设备接管。")
                      : u8("播放已停止。等待主控确认，或申请接管。");
}

int DevicesPresenter::pendingCount() const {
    return static_cast<int>(snap().pendingJoins.size());
}

bool DevicesPresenter::showTakeover() const {
    return isMaster() && snap().takeoverRequesterId.has_value();
}

QString DevicesPresenter::takeoverLine() const {
    if (!showTakeover()) {
        return QString();
    }
    // Fallback name when the requester is not in the member list.
    QString name = u8("组内设备");
    for (const DeviceMember& m : snap().members) {
        if (m.id() == *snap().takeoverRequesterId) {
            name = m.name();
            break;
        }
    }
    return name + u8("希望成为主控");
}

QString DevicesPresenter::membersTrailing() const {
    return QString::number(snap().members.size()) + QStringLiteral(" / 6");
}

QString DevicesPresenter::channelLabel(const QString& channel) {
    if (channel == QLatin1String("left")) {
        return u8("左声道");
    }
    if (channel == QLatin1String("right")) {
        return u8("右声道");
    }
    // Every other value, including "stereo" or an unknown name, gives the full-track label.
    return u8("完整音轨");
}

QString DevicesPresenter::outputSummary(const QString& channel, bool muted, double volume) {
    // Volume in 0..1 shown as a percent: 0.456 gives lround(45.6) = 46, "46%"; muted replaces the
    // level entirely.
    const QString level =
        muted
            ? u8("已静音")
            : QString::number(static_cast<long long>(std::lround(volume * 100))) + QLatin1Char('%');
    return channelLabel(channel) + u8(" · ") + level;
}

QString DevicesPresenter::localOutputSummary() const {
    const DeviceMember& d = snap().device;
    return outputSummary(QString::fromUtf8(audioChannelName(d.channel())), d.muted(), d.volume());
}

QString DevicesPresenter::addressNote() const {
    if (busy()) {
        return u8("播放中，暂不接受新设备");
    }
    return mobile_ ? u8("供其他设备手动加入") : u8("其他设备申请后，由你确认。");
}

QStringList DevicesPresenter::addresses() const {
    QStringList out;
    for (const QString& a : snap().localAddresses) {
        // Each local address is joined with the one server port, as host:port.
        out.push_back(a + QLatin1Char(':') + QString::number(snap().serverPort));
    }
    return out;
}

bool DevicesPresenter::canRequestTakeover() const {
    return inGroup() && !isMaster() && !snap().takeoverRequesterId.has_value();
}

QString DevicesPresenter::leaveLabel() const {
    return isMaster() ? u8("解散播放组") : u8("退出播放组");
}

QString DevicesPresenter::memberDetail(const QString& memberId) const {
    for (const DeviceMember& m : snap().members) {
        if (m.id() != memberId) {
            continue;
        }
        QString out;
        // Prefixes mark this device and the master; a device that is both gets both.
        if (m.id() == snap().device.id()) {
            out += u8("本机 · ");
        }
        if (snap().masterId == m.id()) {
            out += u8("主控 · ");
        }
        return out + outputSummary(QString::fromUtf8(audioChannelName(m.channel())), m.muted(),
                                   m.volume());
    }
    // Outside a group the list holds this device alone.
    if (memberId == snap().device.id()) {
        return u8("本机 · ") + localOutputSummary();
    }
    return QString();
}

QString DevicesPresenter::platformIcon(const QString& platform) {
    return platform.toLower().contains(QLatin1String("android")) ? QStringLiteral("phone_android")
                                                                 : QStringLiteral("computer");
}

bool DevicesPresenter::outputEnabled(const QString& memberId) const {
    // This device's own output is always editable; another's only by the master and only while it
    // is a member.
    if (memberId == snap().device.id()) {
        return true;
    }
    if (!isMaster()) {
        return false;
    }
    for (const DeviceMember& m : snap().members) {
        if (m.id() == memberId) {
            return true;
        }
    }
    return false;
}

bool DevicesPresenter::showMemberMenu(const QString& memberId) const {
    // The menu is only for the master and never for its own device.
    if (!isMaster() || memberId == snap().device.id()) {
        return false;
    }
    for (const DeviceMember& m : snap().members) {
        if (m.id() == memberId) {
            return true;
        }
    }
    return false;
}

QString DevicesPresenter::roomDetail(int members, bool locked) {
    return QString::number(members) + u8(" 台 · ") + (locked ? u8("播放中") : u8("可加入"));
}

bool DevicesPresenter::canJoinRoom(bool locked) const {
    // Locked groups, or being in or joining a group, rule out joining.
    return !inGroup() && !waiting() && !locked;
}

bool DevicesPresenter::canJoinManually() const {
    return !inGroup() && !waiting();
}

QString DevicesPresenter::outputVolumeText() const {
    // Shows the draft volume of the open editor, not the member's current one.
    return u8("音量 ") + QString::number(static_cast<long long>(std::lround(outputVolume_ * 100))) +
           QLatin1Char('%');
}

QVariantList DevicesPresenter::channels() const {
    QVariantList out;
    // Options in the order stereo, left, right, each with its shown label.
    for (const char* c : {"stereo", "left", "right"}) {
        const QString value = QString::fromLatin1(c);
        out.push_back(entry({{"value", value}, {"label", channelLabel(value)}}));
    }
    return out;
}

// Actions.

QCoro::Task<> DevicesPresenter::report(Action action) {
    // report receives a QPointer and the message area, so a presenter destroyed meanwhile does not
    // keep it alive.
    return app::reportAction(QPointer<QObject>(this), messages_, std::move(action));
}

void DevicesPresenter::start(Action action, const char* what) {
    try {
        // Builds and launches the task; a failure to start is only logged.
        app::runDetached(report(std::move(action)), what);
    } catch (...) {
        qCWarning(lcDevices) << "Could not start" << what;
    }
}

QCoro::Task<> DevicesPresenter::stopPreviewThen(Action action) {
    // The preview is stopped and awaited first, so it ends before the group action; no stopPreview
    // callback skips that step.
    if (inputs_.stopPreview) {
        QCoro::Task<> stopping = inputs_.stopPreview();
        co_await std::move(stopping);
    }
    QCoro::Task<> running = action();
    co_await std::move(running);
}

void DevicesPresenter::runPrimary() {
    const QString action = primaryAction();
    if (action == QLatin1String("selectResources")) {
        // Selecting resources is refused while a master confirmation is required.
        if (!primaryEnabled()) {
            return;
        }
        if (inputs_.openLibrary) {
            inputs_.openLibrary();
        }
        // libraryRequested is emitted even when no openLibrary callback is set.
        emit libraryRequested();
    } else if (action == QLatin1String("createRoom")) {
        createRoom();
    }
}

QCoro::Task<> DevicesPresenter::createRoomTask() {
    QPointer<DevicesPresenter> self(this);
    return report([self]() -> QCoro::Task<> {
        if (!self) {
            co_return;
        }
        // actions() is only reached after the preview stopped, so a missing session fails inside
        // the reported task.
        QCoro::Task<> running =
            self->stopPreviewThen([self]() { return self->actions().createRoom(); });
        co_await std::move(running);
    });
}

void DevicesPresenter::createRoom() {
    try {
        app::runDetached(createRoomTask(), "Creating a group");
    } catch (...) {
        qCWarning(lcDevices) << "Could not start creating a group";
    }
}

void DevicesPresenter::cancelJoin() {
    QPointer<DevicesPresenter> self(this);
    start(
        [self]() -> QCoro::Task<> {
            if (self) {
                QCoro::Task<> leaving = self->actions().leave();
                co_await std::move(leaving);
            }
        },
        "Cancelling the join");
}

QCoro::Task<> DevicesPresenter::joinRoomTask(QString key) {
    QPointer<DevicesPresenter> self(this);
    return report([self, key]() -> QCoro::Task<> {
        if (!self) {
            co_return;
        }
        // The row's group as discovery knows it now.
        std::optional<JoinAddress> target;
        // The room is looked up by key in the snapshot current when the task runs; a room gone,
        // locked, or a group joined meanwhile leaves target empty and nothing happens.
        for (const auto& [roomKey, room] : self->snap().rooms) {
            if (roomKey == key && self->canJoinRoom(room.locked())) {
                target = JoinAddress{room.address(), room.port()};
            }
        }
        if (!target) {
            co_return;
        }
        const JoinAddress address = *target;
        QCoro::Task<> running = self->stopPreviewThen(
            [self, address]() { return self->actions().join(address.host, address.port); });
        co_await std::move(running);
    });
}

void DevicesPresenter::joinRoom(const QString& key) {
    try {
        app::runDetached(joinRoomTask(key), "Joining a nearby group");
    } catch (...) {
        qCWarning(lcDevices) << "Could not start joining a group";
    }
}

QCoro::Task<> DevicesPresenter::joinAddressTask(QString text) {
    QPointer<DevicesPresenter> self(this);
    return report([self, text]() -> QCoro::Task<> {
        // Unparsable text does nothing and nothing is reported.
        const std::optional<JoinAddress> address = parseJoinAddress(text);
        if (!self || !address) {
            co_return;
        }
        const JoinAddress target = *address;
        QCoro::Task<> running = self->stopPreviewThen(
            [self, target]() { return self->actions().join(target.host, target.port); });
        co_await std::move(running);
    });
}

void DevicesPresenter::joinAddress(const QString& text) {
    try {
        app::runDetached(joinAddressTask(text), "Joining by address");
    } catch (...) {
        qCWarning(lcDevices) << "Could not start joining by address";
    }
}

void DevicesPresenter::approveJoin(const QString& memberId) {
    QPointer<DevicesPresenter> self(this);
    start(
        [self, memberId]() -> QCoro::Task<> {
            // Joins are not approved while playing, matching the note shown by addressNote.
            if (self && !self->busy()) {
                self->actions().approveJoin(memberId);
            }
            co_return;
        },
        "Approving a join");
}

void DevicesPresenter::rejectJoin(const QString& memberId) {
    QPointer<DevicesPresenter> self(this);
    start(
        [self, memberId]() -> QCoro::Task<> {
            if (self) {
                self->actions().rejectJoin(memberId);
            }
            co_return;
        },
        "Refusing a join");
}

void DevicesPresenter::confirmMaster() {
    QPointer<DevicesPresenter> self(this);
    start(
        [self]() -> QCoro::Task<> {
            if (self) {
                self->actions().confirmMasterSelection();
            }
            co_return;
        },
        "Confirming the master");
}

QCoro::Task<> DevicesPresenter::approveTakeoverTask() {
    QPointer<DevicesPresenter> self(this);
    return report([self]() -> QCoro::Task<> {
        if (!self) {
            co_return;
        }
        QCoro::Task<> running = self->actions().approveTakeover();
        co_await std::move(running);
    });
}

void DevicesPresenter::approveTakeover() {
    try {
        app::runDetached(approveTakeoverTask(), "Handing the master role over");
    } catch (...) {
        qCWarning(lcDevices) << "Could not start the handover";
    }
}

void DevicesPresenter::rejectTakeover() {
    QPointer<DevicesPresenter> self(this);
    start(
        [self]() -> QCoro::Task<> {
            if (self) {
                self->actions().rejectTakeover();
            }
            co_return;
        },
        "Refusing a takeover");
}

void DevicesPresenter::requestTakeover() {
    QPointer<DevicesPresenter> self(this);
    start(
        [self]() -> QCoro::Task<> {
            if (self) {
                self->actions().requestTakeover();
            }
            co_return;
        },
        "Asking for the master role");
}

QCoro::Task<> DevicesPresenter::leaveTask() {
    QPointer<DevicesPresenter> self(this);
    return report([self]() -> QCoro::Task<> {
        if (!self) {
            co_return;
        }
        QCoro::Task<> leaving = self->actions().leave();
        co_await std::move(leaving);
    });
}

void DevicesPresenter::leave() {
    try {
        app::runDetached(leaveTask(), "Leaving the group");
    } catch (...) {
        qCWarning(lcDevices) << "Could not start leaving the group";
    }
}

void DevicesPresenter::refreshNearby() {
    QPointer<DevicesPresenter> self(this);
    start(
        [self]() -> QCoro::Task<> {
            if (self) {
                QCoro::Task<> restarting = self->actions().restartDiscovery();
                co_await std::move(restarting);
            }
        },
        "Refreshing nearby groups");
}

void DevicesPresenter::copyAddress(const QString& address) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(address);
    }
    if (messages_) {
        messages_->show(u8("已复制连接地址。"), kCopiedMessageMs);
    }
}

void DevicesPresenter::openMemberMenu(const QString& memberId) {
    // Ignored when not allowed or already open for that member, so menuChanged is not emitted
    // twice.
    if (!showMemberMenu(memberId) || menuMemberId_ == memberId) {
        return;
    }
    menuMemberId_ = memberId;
    emit menuChanged();
}

void DevicesPresenter::closeMemberMenu() {
    if (menuMemberId_.isEmpty()) {
        return;
    }
    menuMemberId_.clear();
    emit menuChanged();
}

void DevicesPresenter::removeMenuMember() {
    // Copied before closeMemberMenu clears it.
    const QString memberId = menuMemberId_;
    closeMemberMenu();
    QPointer<DevicesPresenter> self(this);
    start(
        [self, memberId]() -> QCoro::Task<> {
            // Looked up again: a member that left meanwhile is not acted on.
            if (self && !memberId.isEmpty() && self->showMemberMenu(memberId)) {
                self->actions().removeMember(memberId);
            }
            co_return;
        },
        "Removing a member");
}

void DevicesPresenter::openOutput(const QString& memberId) {
    if (!outputEnabled(memberId)) {
        return;
    }
    std::optional<DeviceMember> member;
    for (const DeviceMember& m : snap().members) {
        if (m.id() == memberId) {
            member = m;
        }
    }
    // Outside a group the member list may lack this device, so the snapshot's own device is used
    // instead.
    if (!member && memberId == snap().device.id()) {
        member = snap().device;
    }
    if (!member) {
        return;
    }
    outputMemberId_ = memberId;
    outputTitle_ = member->name();
    outputChannel_ = QString::fromUtf8(audioChannelName(member->channel()));
    outputVolume_ = member->volume();
    outputMuted_ = member->muted();
    emit outputChanged();
}

void DevicesPresenter::cancelOutput() {
    if (outputMemberId_.isEmpty()) {
        return;
    }
    outputMemberId_.clear();
    emit outputChanged();
}

void DevicesPresenter::setOutputChannel(const QString& channel) {
    // Unknown channel names are ignored, as is the channel already set.
    if (!audioChannelFromName(channel.toStdString()) || channel == outputChannel_) {
        return;
    }
    outputChannel_ = channel;
    emit outputChanged();
}

void DevicesPresenter::setOutputVolume(double volume) {
    if (!std::isfinite(volume)) {
        return;
    }
    // Clamped to 0..1: 1.3 becomes 1.0; a non-finite value was refused above.
    volume = std::clamp(volume, 0.0, 1.0);
    if (volume == outputVolume_) {
        return;
    }
    outputVolume_ = volume;
    emit outputChanged();
}

void DevicesPresenter::setOutputMuted(bool muted) {
    if (muted == outputMuted_) {
        return;
    }
    outputMuted_ = muted;
    emit outputChanged();
}

QCoro::Task<> DevicesPresenter::applyOutputTask() {
    // The draft is captured before the wait, so edits made while applying do not change what is
    // sent.
    const QString memberId = outputMemberId_;
    const AudioChannel channel =
        audioChannelFromName(outputChannel_.toStdString()).value_or(AudioChannel::stereo);
    const bool muted = outputMuted_;
    const double volume = outputVolume_;
    QPointer<DevicesPresenter> self(this);
    QCoro::Task<> applying = report([self, memberId, channel, muted, volume]() -> QCoro::Task<> {
        // Re-checked when the task runs: a member that left or a lost master role means no change
        // is sent.
        if (self && !memberId.isEmpty() && self->outputEnabled(memberId)) {
            self->actions().setOutput(channel, muted, volume, memberId);
        }
        co_return;
    });
    co_await std::move(applying);
    // Closed whatever the outcome, unless it was already closed or opened for someone else.
    if (self && self->outputMemberId_ == memberId) {
        self->cancelOutput();
    }
}

void DevicesPresenter::applyOutput() {
    try {
        // Failure to start applying is only logged, and the editor then stays open.
        app::runDetached(applyOutputTask(), "Applying an output");
    } catch (...) {
        qCWarning(lcDevices) << "Could not start applying an output";
    }
}

} // namespace quorel::features::devices
