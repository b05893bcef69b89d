#pragma once

// Headless devices (quorel_session_peer) as separate processes in network namespaces on one
// bridge: the namespaces, one peer process read line by line, and the pairing of the same frame
// across devices from their `sample` lines. Shared by the cross-process tests and the group
// benchmark.

#include "test_support.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace quorel::test {

using PeerJson = nlohmann::ordered_json;
using PeerClock = std::chrono::steady_clock;

// Namespaces qr-gN-<tag> joined through veth pairs to a bridge in a hub namespace; multicast
// floods on the bridge, so discovery reaches every namespace.
class NamespaceBridge {
public:
    explicit NamespaceBridge(int count) {
        const std::string tag = std::to_string(getpid() % 100000);
        hub_ = "qr-hub-" + tag;
        const std::string net = "10.214." + std::to_string(getpid() % 200 + 1) + ".";
        if (geteuid() != 0 || !haveProgram("ip")) {
            why_ = "needs root and iproute2";
            return;
        }
        std::vector<std::vector<std::string>> steps = {
            {"ip", "netns", "add", hub_},
            {"ip", "-n", hub_, "link", "add", "br0", "type", "bridge", "mcast_snooping", "0"},
            {"ip", "-n", hub_, "link", "set", "br0", "up"},
        };
        for (int i = 0; i < count; ++i) {
            const std::string ns = "qr-g" + std::to_string(i) + "-" + tag;
            const std::string inner = "qg" + std::to_string(i) + "i" + tag;
            const std::string outer = "qg" + std::to_string(i) + "o" + tag;
            names_.push_back(ns);
            addresses_.push_back(net + std::to_string(i + 1));
            links_.push_back(outer);
            for (auto step : std::vector<std::vector<std::string>>{
                     {"ip", "netns", "add", ns},
                     {"ip", "link", "add", inner, "type", "veth", "peer", "name", outer},
                     {"ip", "link", "set", inner, "netns", ns},
                     {"ip", "link", "set", outer, "netns", hub_},
                     {"ip", "-n", hub_, "link", "set", outer, "master", "br0"},
                     {"ip", "-n", hub_, "link", "set", outer, "up"},
                     {"ip", "-n", ns, "addr", "add", addresses_.back() + "/24", "dev", inner},
                     {"ip", "-n", ns, "link", "set", "lo", "up"},
                     {"ip", "-n", ns, "link", "set", inner, "up"},
                 }) {
                steps.push_back(step);
            }
        }
        for (const auto& step : steps) {
            const CommandResult r = runCommand(step);
            if (r.exitCode != 0) {
                why_ = "cannot make the namespaces: " + r.output;
                return;
            }
        }
        ok_ = true;
    }
    ~NamespaceBridge() {
        for (const std::string& ns : names_) {
            runCommand({"ip", "netns", "del", ns});
        }
        runCommand({"ip", "netns", "del", hub_});
    }
    NamespaceBridge(const NamespaceBridge&) = delete;
    NamespaceBridge& operator=(const NamespaceBridge&) = delete;

    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }
    const std::string& name(size_t i) const { return names_[i]; }
    const std::string& address(size_t i) const { return addresses_[i]; }
    // Takes namespace i's link to the bridge down (or up again).
    bool setLink(size_t i, bool up) {
        return runCommand({"ip", "-n", hub_, "link", "set", links_[i], up ? "up" : "down"})
                   .exitCode == 0;
    }

private:
    bool ok_ = false;
    std::string why_, hub_;
    std::vector<std::string> names_, addresses_, links_;
};

// The time namespace's offset of the engine clock for a peer started ahead: 1,000 s.
inline constexpr int64_t kAheadSeconds = 1000;

// True when a process can be started in namespace `ns` with its monotonic clock ahead.
inline bool timeNamespaceWorks(const std::string& ns) {
    const std::string ahead = std::to_string(kAheadSeconds);
    return haveProgram("unshare") && runCommand({"ip", "netns", "exec", ns, "unshare", "--time",
                                                 "--monotonic", ahead, "--boottime", ahead, "true"})
                                             .exitCode == 0;
}

struct PeerSample {
    int64_t clockUs; // on the peer's own engine clock
    int64_t frames;
    std::string task;
};

// One quorel_session_peer inside a namespace; its output read line by line.
class PeerProcess {
public:
    // `ahead`: run it in a time namespace whose monotonic clock is kAheadSeconds ahead;
    // `sampleMs`: its sampling period (0: the peer's default).
    PeerProcess(const std::string& peer, const std::string& engine, const std::string& ns,
                const std::string& id, bool ahead = false, int sampleMs = 0)
        : id_(id), clockShiftUs_(ahead ? kAheadSeconds * 1000000 : 0) {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        QStringList args{"netns", "exec", QString::fromStdString(ns)};
        if (ahead) {
            // unshare enters the time namespace on exec, so the process id stays the peer's.
            const QString seconds = QString::number(kAheadSeconds);
            args << "unshare"
                 << "--time"
                 << "--monotonic" << seconds << "--boottime" << seconds;
        }
        args << QString::fromStdString(peer) << "--engine" << QString::fromStdString(engine)
             << "--id" << QString::fromStdString(id) << "--name"
             << QString::fromStdString("设备 " + id);
        if (sampleMs > 0) {
            args << "--sample-ms" << QString::number(sampleMs);
        }
        process_.start(QStringLiteral("ip"), args);
        process_.waitForStarted(5000);
    }
    // A peer started as `program args` in this namespace (`args` name the peer and its options).
    PeerProcess(const QString& program, const QStringList& args, const std::string& id)
        : id_(id), clockShiftUs_(0) {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(program, args);
        process_.waitForStarted(5000);
    }
    ~PeerProcess() {
        if (process_.state() != QProcess::NotRunning) {
            signal(SIGCONT);
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    void send(const std::string& line) {
        process_.write(QByteArray::fromStdString(line + "\n"));
        process_.waitForBytesWritten(1000);
    }
    void signal(int number) {
        if (process_.processId() > 0) {
            // `ip netns exec` (and unshare) exec the peer: the process id is the peer's own.
            ::kill(static_cast<pid_t>(process_.processId()), number);
        }
    }
    // Reads whatever arrived.
    void poll(int waitMs = 20) {
        process_.waitForReadyRead(waitMs);
        buffer_ += process_.readAllStandardOutput().toStdString();
        size_t end = 0;
        while ((end = buffer_.find('\n')) != std::string::npos) {
            const std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            if (line.rfind("state ", 0) == 0) {
                state_ = PeerJson::parse(line.substr(6), nullptr, false);
            } else if (line.rfind("sample ", 0) == 0) {
                PeerSample s{};
                char task[80] = {0};
                long long clock = 0, frames = 0;
                if (std::sscanf(line.c_str(), "sample %lld %lld %79s", &clock, &frames, task) >=
                    2) {
                    s.clockUs = clock;
                    s.frames = frames;
                    s.task = task;
                    samples_.push_back(s);
                }
            }
        }
    }
    const PeerJson& state() const { return state_; }
    std::string text(const char* key) const {
        return state_.is_object() && state_[key].is_string() ? state_[key].get<std::string>()
                                                             : std::string();
    }
    std::string audioState() const {
        return state_.is_object() && state_["audioStatus"].is_object() &&
                       state_["audioStatus"]["state"].is_string()
                   ? state_["audioStatus"]["state"].get<std::string>()
                   : std::string();
    }
    const std::vector<PeerSample>& samples() const { return samples_; }
    const std::string& id() const { return id_; }
    // What the peer's engine clock is ahead of the host's.
    int64_t clockShiftUs() const { return clockShiftUs_; }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    // The exit status once it ended within `waitMs`; nothing while it runs or when it crashed.
    std::optional<int> exitStatus(int waitMs) {
        if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(waitMs)) {
            return std::nullopt;
        }
        if (process_.exitStatus() != QProcess::NormalExit) {
            return std::nullopt;
        }
        return process_.exitCode();
    }
    std::string errors() { return process_.readAllStandardError().toStdString(); }

private:
    std::string id_;
    int64_t clockShiftUs_;
    QProcess process_;
    std::string buffer_;
    PeerJson state_;
    std::vector<PeerSample> samples_;
};

using Peers = std::vector<PeerProcess*>;

// Reads every peer until `done` holds or `limit` passed.
inline bool until(const Peers& peers, const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
    const auto end = PeerClock::now() + limit;
    while (PeerClock::now() < end) {
        for (PeerProcess* p : peers) {
            p->poll(peers.size() > 1 ? 5 : 20);
        }
        if (done()) {
            return true;
        }
    }
    return false;
}

inline size_t memberCount(const PeerProcess& p) {
    return p.state().is_object() && p.state()["members"].is_array() ? p.state()["members"].size()
                                                                    : 0;
}

inline bool pendingHas(const PeerProcess& p, const std::string& id) {
    if (!p.state().is_object() || !p.state()["pendingJoins"].is_array()) {
        return false;
    }
    for (const PeerJson& m : p.state()["pendingJoins"]) {
        if (m["id"] == id) {
            return true;
        }
    }
    return false;
}

inline bool hasDiscovered(const PeerProcess& p) {
    return p.state().is_object() && p.state()["discoveredRooms"].is_array() &&
           !p.state()["discoveredRooms"].empty();
}

// When `frame` of `task` was reached on a device, on the host's clock (the peer's own clock less
// its known shift), interpolated between its samples.
inline std::optional<double> reachedAt(const PeerProcess& p, const std::string& task,
                                       double frame) {
    const PeerSample* before = nullptr;
    for (const PeerSample& s : p.samples()) {
        if (s.task != task) {
            continue;
        }
        if (static_cast<double>(s.frames) >= frame && before && s.frames > before->frames) {
            const double at = static_cast<double>(before->clockUs) +
                              (frame - static_cast<double>(before->frames)) /
                                  static_cast<double>(s.frames - before->frames) *
                                  static_cast<double>(s.clockUs - before->clockUs);
            return at - static_cast<double>(p.clockShiftUs());
        }
        before = &s;
    }
    return std::nullopt;
}

// Distances between two devices' instants of the same frames of one task, every 50 ms of audio
// from 0.1 s up to `seconds`.
inline std::vector<double> frameOffsetsUs(const PeerProcess& a, const PeerProcess& b,
                                          const std::string& task, double seconds) {
    std::vector<double> offsets;
    for (double frame = 4800; frame < 48000 * seconds; frame += 2400) {
        const auto ta = reachedAt(a, task, frame);
        const auto tb = reachedAt(b, task, frame);
        if (ta && tb) {
            offsets.push_back(std::fabs(*ta - *tb));
        }
    }
    std::sort(offsets.begin(), offsets.end());
    return offsets;
}

inline std::vector<std::string> tasksOf(const PeerProcess& p) {
    std::vector<std::string> out;
    for (const PeerSample& s : p.samples()) {
        if (!s.task.empty() && std::find(out.begin(), out.end(), s.task) == out.end()) {
            out.push_back(s.task);
        }
    }
    return out;
}

} // namespace quorel::test
