#pragma once

// Two headless devices on the real engine, each in a network namespace of its own, playing into
// one sound server: the master on the click track's left channel, the member on its right, so
// that the server's monitor hears every click twice (see click_track.h). Shared by the
// whole-stack test and the acoustic benchmark.

#include "peer/peer_group.h"

#include <string>
#include <vector>

namespace quorel::test {

class ClickPair {
public:
    // The peers reach the sound server through this process's environment (PULSE_SERVER,
    // XDG_RUNTIME_DIR), which `ip netns exec` keeps: the server's socket is a file, which no
    // network namespace hides.
    ClickPair(const std::string& peer, const std::string& engine, const NamespaceBridge& bridge)
        : master_(peer, engine, bridge.name(0), "m"), member_(peer, engine, bridge.name(1), "d1"),
          masterAddress_(bridge.address(0)) {}

    PeerProcess& master() { return master_; }
    PeerProcess& member() { return member_; }
    Peers peers() { return {&master_, &member_}; }

    // The group of the two, joined by the master's address; then the outputs. False with the
    // step that failed in `why`.
    bool form(std::string& why) {
        const Peers all = peers();
        if (!until(all, [&] {
                return master_.text("phase") == "disconnected" &&
                       member_.text("phase") == "disconnected";
            })) {
            why = "the peers never started";
            return false;
        }
        master_.send("create");
        if (!until(all, [&] { return master_.text("phase") == "standby"; })) {
            why = "no group: " + master_.state().dump();
            return false;
        }
        member_.send("join " + masterAddress_ + " 19786");
        if (!until(all, [&] { return pendingHas(master_, member_.id()); })) {
            why = "the join never reached the master: " + member_.state().dump();
            return false;
        }
        master_.send("approve " + member_.id());
        if (!until(all, [&] {
                return member_.text("phase") == "standby" && memberCount(master_) == 2 &&
                       memberCount(member_) == 2;
            })) {
            why = "never welcomed: " + member_.state().dump();
            return false;
        }
        master_.send("output m 1 left 0");
        master_.send("output d1 1 right 0");
        return true;
    }

    // Plays the queue through to its end: true when both devices report the finished playlist
    // within `limit`.
    bool playQueue(const std::vector<std::string>& tracks, std::chrono::milliseconds limit) {
        std::string line = "play";
        for (const std::string& track : tracks) {
            line += " " + track;
        }
        // A notice from an earlier queue is no answer to this one.
        until(
            peers(), [] { return false; }, std::chrono::milliseconds(50));
        master_.send(line);
        preparedMs_.clear();
        auto preparing = PeerClock::now();
        const Peers all = peers();
        if (!until(
                all, [&] { return master_.text("phase") != "standby"; },
                std::chrono::milliseconds(5000))) {
            return false;
        }
        std::string phase = master_.text("phase");
        if (phase == "scheduled") {
            preparedMs_.push_back(
                std::chrono::duration<double, std::milli>(PeerClock::now() - preparing).count());
        }
        return until(
            all,
            [&] {
                if (member_.audioState() == "playing") {
                    memberPlaying_ = member_.state()["audioStatus"];
                }
                const std::string now = master_.text("phase");
                if (now != phase && now == "preparing") {
                    preparing = PeerClock::now();
                } else if (now != phase && now == "scheduled") {
                    preparedMs_.push_back(
                        std::chrono::duration<double, std::milli>(PeerClock::now() - preparing)
                            .count());
                }
                phase = now;
                return std::all_of(all.begin(), all.end(), [](PeerProcess* p) {
                    return p->text("phase") == "standby" && p->text("notice") == kFinished;
                });
            },
            limit);
    }

    // What the group ended with, for messages.
    std::string ending() const {
        return "master: " + master_.text("phase") + " / " + master_.text("notice") + " / " +
               master_.audioState() + "; member: " + member_.text("phase") + " / " +
               member_.text("notice") + " / " + member_.audioState();
    }

    // For each track of the last queue, how long the group took from the master's preparing to
    // its common start being fixed (which lies 1.5 s further on), to the polling's 5 ms.
    const std::vector<double>& preparedMs() const { return preparedMs_; }

    // The member's engine status as last seen while it played.
    const PeerJson& memberWhilePlaying() const { return memberPlaying_; }

    static constexpr const char* kFinished = "播放列表已完成";

private:
    PeerProcess master_;
    PeerProcess member_;
    std::string masterAddress_;
    PeerJson memberPlaying_;
    std::vector<double> preparedMs_;
};

} // namespace quorel::test
