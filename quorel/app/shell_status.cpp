/*
 * Turns the session's phase and flags into the header's status text, whether the header shows a
 * spinner, this device's role text and the banner's kind and text. Each function reads only its
 * arguments, so every case can be checked without a window.
 */
#include "shell_status.h"

namespace quorel::app {

QString shellStatusText(SessionPhase phase, bool awaitingAcceptance, bool masterSelectionRequired) {
    switch (phase) {
    case SessionPhase::disconnected:
        return awaitingAcceptance ? QString::fromUtf8("等待接受") : QString::fromUtf8("未连接");
    case SessionPhase::standby:
        return masterSelectionRequired ? QString::fromUtf8("待选主控") : QString::fromUtf8("已连接");
    case SessionPhase::preparing:
        return QString::fromUtf8("正在准备");
    case SessionPhase::scheduled:
        return QString::fromUtf8("即将播放");
    case SessionPhase::playing:
        return QString::fromUtf8("同步播放中");
    }
    // Reached only for a phase value outside the enumerators, which gets the same text as a
    // disconnected session.
    return QString::fromUtf8("未连接");
}

bool shellStatusBusy(SessionPhase phase, bool awaitingAcceptance) {
    return phase == SessionPhase::preparing || awaitingAcceptance;
}

QString shellRoleText(bool isMaster, bool masterSelectionRequired, bool inGroup) {
    // The master cases are tested first, so inGroup decides only between the two texts for a
    // device that is not the master.
    if (isMaster && masterSelectionRequired) {
        return QString::fromUtf8("主控待确认");
    }
    if (isMaster) {
        return QString::fromUtf8("主控设备");
    }
    if (!inGroup) {
        return QString::fromUtf8("本机");
    }
    return QString::fromUtf8("跟随设备");
}

BannerContent shellBanner(const std::optional<QString>& error, const std::optional<QString>& notice) {
    // An empty string counts as absent, so an empty error lets a notice through; with both empty,
    // the default BannerContent gives kind "" and no text.
    if (error && !error->isEmpty()) {
        return {QStringLiteral("error"), *error};
    }
    if (notice && !notice->isEmpty()) {
        return {QStringLiteral("notice"), *notice};
    }
    return {};
}

} // namespace quorel::app
