// Three headless devices as separate processes, each in a network namespace of its own on one
// bridge, with the engine's test variant: discovery, joining the discovered group, a two-track
// queue in sync, and what the survivors see when a member or the master is killed.

#include "test_support.h"

#include <QJsonDocument>
#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <unistd.h>

namespace quorel::test {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Namespaces qr-gN-<tag> joined through veth pairs to a bridge in a hub namespace; multicast
// floods on the bridge, so discovery reaches every device.
class NamespaceBridge {
public:
    explicit NamespaceBridge(int devices) {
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
        for (int i = 0; i < devices; ++i) {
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
    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }
    const std::string& name(size_t i) const { return names_[i]; }
    const std::string& address(size_t i) const { return addresses_[i]; }
    // Takes device i's link to the bridge down (or up again).
    bool setLink(size_t i, bool up) {
        return runCommand({"ip", "-n", hub_, "link", "set", links_[i], up ? "up" : "down"})
                   .exitCode == 0;
    }

private:
    bool ok_ = false;
    std::string why_, hub_;
    std::vector<std::string> names_, addresses_, links_;
};

struct Sample {
    int64_t clockUs;
    int64_t frames;
    std::string task;
};

// One quorel_session_peer inside a namespace; its output read line by line.
class PeerProcess {
public:
    PeerProcess(const std::string& ns, const std::string& id) : id_(id) {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(QStringLiteral("ip"),
                       QStringList{"netns", "exec", QString::fromStdString(ns),
                                   QStringLiteral(QUOREL_SESSION_PEER), "--engine",
                                   QStringLiteral(QUOREL_AUDIO_TESTING_SO), "--id",
                                   QString::fromStdString(id), "--name",
                                   QString::fromStdString("设备 " + id)});
        process_.waitForStarted(5000);
    }
    ~PeerProcess() {
        if (process_.state() != QProcess::NotRunning) {
            signal(SIGCONT);
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    void send(const std::string& line) {
        process_.write(QByteArray::fromStdString(line + "\n"));
        process_.waitForBytesWritten(1000);
    }
    void signal(int number) {
        if (process_.processId() > 0) {
            // `ip netns exec` execs the peer: the process id is the peer's own.
            ::kill(static_cast<pid_t>(process_.processId()), number);
        }
    }
    // Reads what arrived; true when something did.
    void poll() {
        process_.waitForReadyRead(20);
        buffer_ += process_.readAllStandardOutput().toStdString();
        size_t end = 0;
        while ((end = buffer_.find('\n')) != std::string::npos) {
            const std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            if (line.rfind("state ", 0) == 0) {
                state_ = Json::parse(line.substr(6), nullptr, false);
                ++states_;
            } else if (line.rfind("sample ", 0) == 0) {
                Sample s{};
                char task[80] = {0};
                if (std::sscanf(line.c_str(), "sample %ld %ld %79s", &s.clockUs, &s.frames, task) >=
                    2) {
                    s.task = task;
                    samples_.push_back(s);
                }
            }
        }
    }
    const Json& state() const { return state_; }
    std::string text(const char* key) const {
        return state_.is_object() && state_[key].is_string() ? state_[key].get<std::string>()
                                                             : std::string();
    }
    const std::vector<Sample>& samples() const { return samples_; }
    const std::string& id() const { return id_; }
    bool running() const { return process_.state() != QProcess::NotRunning; }

private:
    std::string id_;
    QProcess process_;
    std::string buffer_;
    Json state_;
    size_t states_ = 0;
    std::vector<Sample> samples_;
};

using Peers = std::vector<PeerProcess*>;

// Reads every peer until `done` holds or `limit` passed.
bool until(const Peers& peers, const std::function<bool()>& done,
           std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        for (PeerProcess* p : peers) {
            p->poll();
        }
        if (done()) {
            return true;
        }
    }
    return false;
}

size_t memberCount(const PeerProcess& p) {
    return p.state().is_object() && p.state()["members"].is_array() ? p.state()["members"].size()
                                                                    : 0;
}

bool pendingHas(const PeerProcess& p, const std::string& id) {
    if (!p.state().is_object() || !p.state()["pendingJoins"].is_array()) {
        return false;
    }
    for (const Json& m : p.state()["pendingJoins"]) {
        if (m["id"] == id) {
            return true;
        }
    }
    return false;
}

// When `frame` was reached on a device during `task`, interpolated between its samples.
std::optional<double> reachedAt(const std::vector<Sample>& samples, const std::string& task,
                                double frame) {
    const Sample* before = nullptr;
    for (const Sample& s : samples) {
        if (s.task != task) {
            continue;
        }
        if (static_cast<double>(s.frames) >= frame && before && s.frames > before->frames) {
            return static_cast<double>(before->clockUs) +
                   (frame - static_cast<double>(before->frames)) /
                       static_cast<double>(s.frames - before->frames) *
                       static_cast<double>(s.clockUs - before->clockUs);
        }
        before = &s;
    }
    return std::nullopt;
}

// Median distance between two devices' instants of the same frames of one task.
std::optional<double> medianOffsetUs(const PeerProcess& a, const PeerProcess& b,
                                     const std::string& task) {
    std::vector<double> offsets;
    for (double frame = 4800; frame < 48000 * 3; frame += 2400) {
        const auto ta = reachedAt(a.samples(), task, frame);
        const auto tb = reachedAt(b.samples(), task, frame);
        if (ta && tb) {
            offsets.push_back(std::fabs(*ta - *tb));
        }
    }
    if (offsets.size() < 10) {
        return std::nullopt;
    }
    std::sort(offsets.begin(), offsets.end());
    return offsets[offsets.size() / 2];
}

std::vector<std::string> tasksOf(const PeerProcess& p) {
    std::vector<std::string> out;
    for (const Sample& s : p.samples()) {
        if (!s.task.empty() && std::find(out.begin(), out.end(), s.task) == out.end()) {
            out.push_back(s.task);
        }
    }
    return out;
}

class GroupAcrossProcesses : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        bridge_ = std::make_unique<NamespaceBridge>(3);
        if (bridge_->ok() && haveProgram("sox")) {
            folder_ = std::make_unique<TempDir>();
            for (const char* name : {"one", "two"}) {
                const std::string path = folder_->file(std::string(name) + ".flac");
                runCommand({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth", "3",
                            "sine", name[0] == 'o' ? "440" : "660"});
                tracks_.push_back(path);
            }
        }
    }
    static void TearDownTestSuite() {
        bridge_.reset();
        folder_.reset();
        tracks_.clear();
    }
    void SetUp() override {
        if (!bridge_->ok()) {
            GTEST_SKIP() << bridge_->why();
        }
        if (tracks_.size() != 2) {
            GTEST_SKIP() << "sox is needed for the tracks";
        }
    }

    // A group of the three peers, formed through discovery; false on any step missing.
    bool formGroup(PeerProcess& master, PeerProcess& m1, PeerProcess& m2) {
        const Peers all{&master, &m1, &m2};
        if (!until(all, [&] { return master.text("phase") == "disconnected"; })) {
            return false;
        }
        master.send("create");
        if (!until(all, [&] { return master.text("phase") == "standby"; })) {
            return false;
        }
        for (PeerProcess* m : {&m1, &m2}) {
            const bool found = until(
                all,
                [&] {
                    return m->state().is_object() && m->state()["discoveredRooms"].is_array() &&
                           !m->state()["discoveredRooms"].empty();
                },
                std::chrono::milliseconds(20000));
            if (!found) {
                ADD_FAILURE() << m->id() << " never discovered the group";
                return false;
            }
            m->send("join-room 0");
            if (!until(all, [&] { return pendingHas(master, m->id()); })) {
                ADD_FAILURE() << m->id() << "'s join never reached the master";
                return false;
            }
            master.send("approve " + m->id());
            if (!until(all, [&] { return m->text("phase") == "standby"; })) {
                return false;
            }
        }
        return until(all, [&] {
            return memberCount(master) == 3 && memberCount(m1) == 3 && memberCount(m2) == 3;
        });
    }

    static std::unique_ptr<NamespaceBridge> bridge_;
    static std::unique_ptr<TempDir> folder_;
    static std::vector<std::string> tracks_;
};

std::unique_ptr<NamespaceBridge> GroupAcrossProcesses::bridge_;
std::unique_ptr<TempDir> GroupAcrossProcesses::folder_;
std::vector<std::string> GroupAcrossProcesses::tracks_;

TEST_F(GroupAcrossProcesses, DiscoveredGroupPlaysAQueueInSyncAndSurvivesAKilledMember) {
    PeerProcess master(bridge_->name(0), "m"), m1(bridge_->name(1), "d1"),
        m2(bridge_->name(2), "d2");
    const Peers all{&master, &m1, &m2};
    ASSERT_TRUE(formGroup(master, m1, m2));
    EXPECT_EQ(m1.state()["masterId"], "m");

    master.send("play " + tracks_[0] + " " + tracks_[1]);
    // Both tracks play on every device, one after the other.
    ASSERT_TRUE(until(
        all,
        [&] {
            return tasksOf(master).size() == 2 && tasksOf(m1).size() == 2 &&
                   tasksOf(m2).size() == 2 && m1.state()["queueIndex"] == 1 &&
                   m1.samples().back().frames > 48000 * 2;
        },
        std::chrono::milliseconds(40000)))
        << "master " << master.state().dump();
    for (const std::string& task : tasksOf(master)) {
        for (PeerProcess* m : {&m1, &m2}) {
            const auto offset = medianOffsetUs(master, *m, task);
            ASSERT_TRUE(offset) << m->id() << " has too few samples of " << task;
            std::printf("%s against the master, task %s: median offset %.0f us\n", m->id().c_str(),
                        task.c_str(), *offset);
            // The common start puts every device on the same frame; sampling at 20 ms blurs
            // that by a few milliseconds at most, a missed start by a whole second.
            EXPECT_LT(*offset, 20000.0) << m->id();
        }
    }

    // A killed member: the master tells, the others play on.
    master.send("play " + tracks_[0] + " " + tracks_[1]);
    ASSERT_TRUE(until(
        all, [&] { return m2.text("phase") == "playing" && master.text("phase") == "playing"; },
        std::chrono::milliseconds(20000)));
    const auto killed = Clock::now();
    m2.signal(SIGKILL);
    ASSERT_TRUE(until({&master, &m1}, [&] {
        return master.text("notice") == "设备已退出，其他设备继续播放；请检查声道分配" &&
               memberCount(m1) == 2;
    }));
    std::printf(
        "the master noticed the killed member after %lld ms\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed).count()));
    const size_t masterSamples = master.samples().size(), memberSamples = m1.samples().size();
    ASSERT_TRUE(until({&master, &m1}, [&] {
        return master.samples().size() > masterSamples + 10 &&
               m1.samples().size() > memberSamples + 10;
    }));
    EXPECT_EQ(master.text("phase"), "playing");
    EXPECT_EQ(m1.text("phase"), "playing");

    // A killed master: the member stops and says why.
    master.signal(SIGKILL);
    ASSERT_TRUE(until({&m1}, [&] {
        return m1.text("phase") == "disconnected" &&
               m1.text("error") == "主控连接已断开，播放已停止，请重新建组";
    })) << m1.state().dump();
    EXPECT_NE(m1.state()["audioStatus"]["state"], "playing");
}

TEST_F(GroupAcrossProcesses, HandoverMidTrackAndTheMastersQuit) {
    PeerProcess master(bridge_->name(0), "m"), m1(bridge_->name(1), "d1"),
        m2(bridge_->name(2), "d2");
    const Peers all{&master, &m1, &m2};
    ASSERT_TRUE(formGroup(master, m1, m2));
    master.send("play " + tracks_[0] + " " + tracks_[1]);
    ASSERT_TRUE(until(
        all, [&] { return m1.text("phase") == "playing" && m2.text("phase") == "playing"; },
        std::chrono::milliseconds(20000)));

    m1.send("takeover");
    ASSERT_TRUE(until(all, [&] { return m1.text("notice") == "已申请接管，等待主控确认"; }));
    // The request is not in the master's printed state: approve until the handover shows.
    bool handed = false;
    for (int attempt = 0; attempt < 5 && !handed; ++attempt) {
        master.send("approve-takeover");
        handed = until(
            all, [&] { return master.text("masterId") == "d1"; }, std::chrono::milliseconds(3000));
    }
    ASSERT_TRUE(handed);
    // Every device rejoins the new master, in standby under it.
    ASSERT_TRUE(until(all, [&] {
        for (PeerProcess* p : all) {
            if (p->text("masterId") != "d1" || p->text("phase") != "standby" ||
                memberCount(*p) != 3 || p->text("sessionId") != m1.text("sessionId")) {
                return false;
            }
        }
        return true;
    }));
    EXPECT_EQ(m1.text("notice"), "主控已切换，旧播放已清除，等待新主控选择资源");
    // The new master plays the group.
    m1.send("play " + tracks_[1]);
    ASSERT_TRUE(until(
        all,
        [&] {
            return master.text("phase") == "playing" && m2.text("phase") == "playing" &&
                   m1.text("phase") == "playing";
        },
        std::chrono::milliseconds(20000)));

    // The new master quits: the others see the group dissolved.
    m1.send("quit");
    ASSERT_TRUE(until(all, [&] {
        return master.text("error") == "主控已解散播放组" && m2.text("error") == "主控已解散播放组";
    })) << master.state().dump();
    EXPECT_EQ(master.text("phase"), "disconnected");
    EXPECT_EQ(m2.text("phase"), "disconnected");
    // The group leaves discovery.
    ASSERT_TRUE(until({&master, &m2}, [&] {
        return master.state()["discoveredRooms"].empty() && m2.state()["discoveredRooms"].empty();
    })) << m2.state()["discoveredRooms"].dump();
}

} // namespace
} // namespace quorel::test
