/*
 * Test doubles for pages that drive a session. ScriptedActions records each requested action as a
 * line of text in calls, or throws a Failure when the action's name is in failing. Scripted wires
 * those actions into a SessionSurface and pushes hand-built snapshots to it. A test changes the
 * session through alone, master or memberOf, each of which rewrites the snapshot fields and then
 * calls show. The surface only sees a state after show runs.
 */
#pragma once

// A session surface in whatever state a test writes, with actions that record what a page
// asked for and fail when the test says so.

#include <QString>
#include <QStringList>
#include <set>
#include <string>
#include <vector>

#include "session/surface/session_surface.h"
#include "shared/failure.h"

namespace quorel::features::test {

inline QString u8(const char* text) {
    return QString::fromUtf8(text);
}

class ScriptedActions final : public session::SessionActions {
public:
    std::vector<std::string> calls;
    // Names of actions that throw instead of recording.
    std::set<std::string> failing;

    QCoro::Task<> createRoom() override { co_return record("createRoom"); }
    QCoro::Task<> join(QString host, int port) override {
        co_return record("join " + host.toStdString() + ":" + std::to_string(port), "join");
    }
    QCoro::Task<> leave() override { co_return record("leave"); }
    void approveJoin(const QString& id) override {
        record("approveJoin " + id.toStdString(), "approveJoin");
    }
    void rejectJoin(const QString& id) override {
        record("rejectJoin " + id.toStdString(), "rejectJoin");
    }
    void removeMember(const QString& id) override {
        record("removeMember " + id.toStdString(), "removeMember");
    }
    void requestTakeover() override { record("requestTakeover"); }
    QCoro::Task<> approveTakeover() override { co_return record("approveTakeover"); }
    void rejectTakeover() override { record("rejectTakeover"); }
    void confirmMasterSelection() override { record("confirmMasterSelection"); }
    // Volume is written as a rounded percent: 0.256 gives int(26.1) = 26.
    void setOutput(AudioChannel channel, bool muted, double volume, QString deviceId) override {
        record("setOutput " + deviceId.toStdString() + " " + audioChannelName(channel) + " " +
                   (muted ? "muted" : "sound") + " " + std::to_string(int(volume * 100 + 0.5)),
               "setOutput");
    }
    QCoro::Task<> restartDiscovery() override { co_return record("restartDiscovery"); }
    QCoro::Task<> selectQueueTrack(int index) override {
        co_return record("selectQueueTrack " + std::to_string(index), "selectQueueTrack");
    }
    void setPlaybackMode(PlaybackMode mode) override {
        record(std::string("setPlaybackMode ") + playbackModeName(mode), "setPlaybackMode");
    }
    QCoro::Task<> nextTrack() override { co_return record("nextTrack"); }
    QCoro::Task<> previousTrack() override { co_return record("previousTrack"); }
    QCoro::Task<> endPlayback() override { co_return record("endPlayback"); }
    QCoro::Task<> restoreLocalAudioFocus() override { co_return record("restoreLocalAudioFocus"); }

private:
    // The failing check uses the bare action name when one is passed, so failing holds "join", not
    // the full call text. Actions without arguments pass only the call, which then serves as its
    // own name. A failing action throws before the push, so calls lists only the actions that went
    // through.
    void record(const std::string& call, const std::string& name = std::string()) {
        const std::string key = name.empty() ? call : name;
        if (failing.count(key)) {
            throw Failure(FailureKind::StateError, "操作失败：" + key);
        }
        calls.push_back(call);
    }
};

inline DeviceMember member(const char* id, const QString& name, const char* platform = "Linux",
                           double volume = 1.0, AudioChannel channel = AudioChannel::stereo,
                           bool muted = false) {
    return DeviceMember(QString::fromUtf8(id), name, QString::fromUtf8(platform),
                        QStringLiteral("127.0.0.1"), 19786, volume, channel, muted);
}

// This device is "me" (书房电脑); the other members are "a" and "b".
struct Scripted {
    session::SessionSurface surface;
    ScriptedActions actions;
    session::SessionSnapshot state;

    // The surface gets the actions before its first apply. The constructor ends by showing the
    // state built so far.
    Scripted() {
        surface.setActions(&actions);
        state.device = member("me", u8("书房电脑"));
        state.serverPort = 19786;
        state.localAddresses = {QStringLiteral("192.168.1.10")};
        show();
    }
    void show() { surface.apply(state); }

    void alone() {
        state.sessionId.reset();
        state.masterId.reset();
        state.members.clear();
        state.phase = SessionPhase::disconnected;
        show();
    }
    // Makes this device the master of session s1: it is listed first, followed by the others in
    // the order given.
    void master(std::vector<DeviceMember> others = {}) {
        state.sessionId = QStringLiteral("s1");
        state.masterId = QStringLiteral("me");
        state.members = {state.device};
        state.members.insert(state.members.end(), others.begin(), others.end());
        state.phase = SessionPhase::standby;
        show();
    }
    // The given master comes first and this device second, so the member order is master, me, then
    // the others.
    void memberOf(const DeviceMember& master, std::vector<DeviceMember> others = {}) {
        state.sessionId = QStringLiteral("s1");
        state.masterId = master.id();
        state.members = {master, state.device};
        state.members.insert(state.members.end(), others.begin(), others.end());
        state.phase = SessionPhase::standby;
        show();
    }
};

} // namespace quorel::features::test
