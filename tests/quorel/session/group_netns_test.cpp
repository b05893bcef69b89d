// Three headless devices as separate processes, each in a network namespace of its own on one
// bridge, with the engine's test variant; one of them runs with its clock 1,000 s ahead (where a
// time namespace can be made). A fourth namespace holds outsiders: a client sending broken frames
// to the master and a system mDNS browser. Discovery, joining the discovered group, a two-track
// queue in sync, and what the others see when a device is killed, stopped, cut off, hands the
// group over or quits.

#include "peer/peer_group.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>

namespace quorel::test {
namespace {

using Json = PeerJson;
using Clock = PeerClock;
using std::chrono::milliseconds;

const std::string kLeftText = "设备已退出，其他设备继续播放；请检查声道分配";
const std::set<std::string> kLostMasterTexts = {"主控连接已断开，播放已停止，请重新建组",
                                                "主控心跳超时，已停止旧播放，请重新建组"};

// QProcess learns that a child ended only when asked (there is no event loop here).
bool ended(QProcess& p) {
    return p.state() == QProcess::NotRunning || p.waitForFinished(0);
}

long long msSince(Clock::time_point t) {
    return static_cast<long long>(
        std::chrono::duration_cast<milliseconds>(Clock::now() - t).count());
}

// Connects to the master's control server and sends one bad thing per connection; prints one
// line per case: its name and "closed <code>", "open" or "reply <text>".
const char* kFaultyClient = R"PY(
import asyncio, sys, websockets

URL = sys.argv[1]

async def probe(name, frame):
    try:
        async with websockets.connect(URL, max_size=None, ping_interval=None, open_timeout=5,
                                      close_timeout=2) as ws:
            if frame is None:
                await ws.send('{"v":1,"type":"ping"}')
                print(name, "reply", await asyncio.wait_for(ws.recv(), 5), flush=True)
                return
            if isinstance(frame, tuple):
                ws.transport.write(frame[0])  # below the WebSocket layer
            else:
                await ws.send(frame)
            try:
                await asyncio.wait_for(ws.wait_closed(), 5)
                print(name, "closed", ws.close_code, flush=True)
            except asyncio.TimeoutError:
                print(name, "open", flush=True)
    except Exception as e:
        print(name, "failed", type(e).__name__, flush=True)

async def main():
    for name, frame in [
        ("control", None),
        ("oversized", '{"v":1,"type":"ping","pad":"' + "x" * 70000 + '"}'),
        ("binary", b'{"v":1,"type":"ping"}'),
        ("malformed", '{"v":1,"type":'),
        ("not-an-object", '[1,2,3]'),
        ("wrong-version", '{"v":2,"type":"ping"}'),
        ("reserved-opcode", (b"\x8f\x85\x00\x00\x00\x00abcde",)),
    ]:
        await probe(name, frame)

asyncio.run(main())
)PY";

// A private system bus and mDNS daemon inside the namespace (its own mounts), then one browse
// of the group's service type. "setup-failed" when the daemon cannot be brought up here.
const char* kBrowse = R"SH(
dir=$1
cat > "$dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=$dir/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/>
<allow receive_sender="*"/></policy></busconfig>
EOF
printf '[server]\nuse-ipv4=yes\nuse-ipv6=no\nenable-dbus=yes\n[publish]\ndisable-publishing=yes\n' > "$dir/avahi.conf"
mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon || { echo setup-failed mount; exit 0; }
dbus-daemon --config-file="$dir/bus.conf" --fork --print-pid > "$dir/bus.pid" || { echo setup-failed bus; exit 0; }
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus"
avahi-daemon -f "$dir/avahi.conf" --no-drop-root --no-chroot --no-rlimits --no-proc-title > "$dir/avahi.log" 2>&1 &
daemon=$!
up=0
for i in $(seq 50); do
  if dbus-send --system --dest=org.freedesktop.Avahi --print-reply / org.freedesktop.Avahi.Server.GetState > /dev/null 2>&1; then up=1; break; fi
  sleep 0.1
done
if [ $up = 1 ]; then
  for try in 1 2 3; do
    out=$(timeout 10 avahi-browse --parsable --resolve --terminate _quorel._tcp)
    echo "$out"
    case "$out" in *"=;"*) break;; esac
  done
else
  echo setup-failed daemon; cat "$dir/avahi.log"
fi
kill $daemon; kill "$(cat "$dir/bus.pid")"
)SH";

class GroupAcrossProcesses : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        bridge_ = std::make_unique<NamespaceBridge>(4);
        if (!bridge_->ok() || !haveProgram("sox")) {
            return;
        }
        folder_ = std::make_unique<TempDir>();
        for (const char* name : {"one", "two"}) {
            const std::string path = folder_->file(std::string(name) + ".flac");
            runCommand({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth", "3",
                        "sine", name[0] == 'o' ? "440" : "660"});
            tracks_.push_back(path);
        }
        ahead_ = timeNamespaceWorks(bridge_->name(2));
        if (!ahead_) {
            std::printf("no time namespace here: d2 runs on the host's clock\n");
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
        master_ = std::make_unique<PeerProcess>(QUOREL_SESSION_PEER, QUOREL_AUDIO_TESTING_SO,
                                                bridge_->name(0), "m");
        d1_ = std::make_unique<PeerProcess>(QUOREL_SESSION_PEER, QUOREL_AUDIO_TESTING_SO,
                                            bridge_->name(1), "d1");
        d2_ = std::make_unique<PeerProcess>(QUOREL_SESSION_PEER, QUOREL_AUDIO_TESTING_SO,
                                            bridge_->name(2), "d2", ahead_);
    }
    void TearDown() override {
        master_.reset();
        d1_.reset();
        d2_.reset();
        if (bridge_->ok()) {
            for (size_t i = 0; i < 3; ++i) {
                bridge_->setLink(i, true);
            }
        }
    }

    Peers all() const { return {master_.get(), d1_.get(), d2_.get()}; }
    std::string queue(int times) const {
        std::string line = "play";
        for (int i = 0; i < times; ++i) {
            line += " " + tracks_[0] + " " + tracks_[1];
        }
        return line;
    }

    // A group of the three peers, formed through discovery; false on any step missing.
    bool formGroup() {
        PeerProcess& master = *master_;
        const Peers peers = all();
        if (!until(peers, [&] { return master.text("phase") == "disconnected"; })) {
            return false;
        }
        master.send("create");
        if (!until(peers, [&] { return master.text("phase") == "standby"; })) {
            return false;
        }
        for (PeerProcess* m : {d1_.get(), d2_.get()}) {
            if (!until(
                    peers, [&] { return hasDiscovered(*m); }, milliseconds(20000))) {
                ADD_FAILURE() << m->id() << " never discovered the group";
                return false;
            }
            m->send("join-room 0");
            if (!until(peers, [&] { return pendingHas(master, m->id()); })) {
                ADD_FAILURE() << m->id() << "'s join never reached the master";
                return false;
            }
            master.send("approve " + m->id());
            if (!until(peers, [&] { return m->text("phase") == "standby"; })) {
                return false;
            }
        }
        return until(peers, [&] {
            return memberCount(master) == 3 && memberCount(*d1_) == 3 && memberCount(*d2_) == 3;
        });
    }

    bool allPlaying(const Peers& peers) const {
        return std::all_of(peers.begin(), peers.end(),
                           [](PeerProcess* p) { return p->text("phase") == "playing"; });
    }

    // Each still playing and still sampling a while later.
    void expectPlaysOn(const Peers& peers) {
        std::vector<size_t> counts;
        for (PeerProcess* p : peers) {
            counts.push_back(p->samples().size());
        }
        EXPECT_TRUE(until(peers, [&] {
            for (size_t i = 0; i < peers.size(); ++i) {
                if (peers[i]->samples().size() <= counts[i] + 10) {
                    return false;
                }
            }
            return true;
        }));
        for (PeerProcess* p : peers) {
            EXPECT_EQ(p->text("phase"), "playing") << p->id();
            EXPECT_EQ(p->audioState(), "playing") << p->id();
        }
    }

    static std::unique_ptr<NamespaceBridge> bridge_;
    static std::unique_ptr<TempDir> folder_;
    static std::vector<std::string> tracks_;
    static bool ahead_;
    std::unique_ptr<PeerProcess> master_, d1_, d2_;
};

std::unique_ptr<NamespaceBridge> GroupAcrossProcesses::bridge_;
std::unique_ptr<TempDir> GroupAcrossProcesses::folder_;
std::vector<std::string> GroupAcrossProcesses::tracks_;
bool GroupAcrossProcesses::ahead_ = false;

TEST_F(GroupAcrossProcesses, DiscoveredGroupPlaysInSyncPastBrokenFramesAndKilledDevices) {
    PeerProcess &master = *master_, &m1 = *d1_, &m2 = *d2_;
    const Peers peers = all();
    ASSERT_TRUE(formGroup());
    EXPECT_EQ(m1.state()["masterId"], "m");

    // The system's mDNS browser in the fourth namespace, while the group stands.
    const bool browse = haveProgram("avahi-browse") && haveProgram("avahi-daemon") &&
                        haveProgram("dbus-daemon") && haveProgram("dbus-send");
    QProcess browser;
    browser.setProcessChannelMode(QProcess::MergedChannels);
    if (browse) {
        std::ofstream(folder_->file("browse.sh")) << kBrowse;
        browser.start("ip", {"netns", "exec", QString::fromStdString(bridge_->name(3)), "unshare",
                             "--mount", "--propagation", "private", "sh",
                             QString::fromStdString(folder_->file("browse.sh")),
                             QString::fromStdString(folder_->path().string())});
    }

    // Broken frames from an outsider while the group plays.
    const bool python = runCommand({"/usr/bin/python3", "-c", "import websockets"}).exitCode == 0;
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    master.send("play " + tracks_[0] + " " + tracks_[1]);
    ASSERT_TRUE(until(
        peers, [&] { return allPlaying(peers); }, milliseconds(20000)));
    if (python) {
        std::ofstream(folder_->file("faulty.py")) << kFaultyClient;
        client.start("ip",
                     {"netns", "exec", QString::fromStdString(bridge_->name(3)), "/usr/bin/python3",
                      QString::fromStdString(folder_->file("faulty.py")),
                      QString::fromStdString("ws://" + bridge_->address(0) + ":19786/quorel")});
    }

    // Both tracks play on every device, one after the other; the member ahead reports the
    // offset its clock sync measured.
    std::optional<int64_t> aheadOffset;
    ASSERT_TRUE(until(
        peers,
        [&] {
            if (m2.audioState() == "playing" &&
                m2.state()["audioStatus"]["clockOffsetMicros"].is_number_integer()) {
                aheadOffset = m2.state()["audioStatus"]["clockOffsetMicros"].get<int64_t>();
            }
            return tasksOf(master).size() == 2 && tasksOf(m1).size() == 2 &&
                   tasksOf(m2).size() == 2 && m1.state()["queueIndex"] == 1 &&
                   m1.samples().back().frames > 48000 * 2 && (!python || ended(client));
        },
        milliseconds(40000)))
        << "master " << master.state().dump();

    if (python) {
        const std::string out = client.readAll().toStdString();
        std::printf("faulty client:\n%s", out.c_str());
        EXPECT_NE(out.find("control reply {\"v\":1,\"type\":\"pong\"}"), std::string::npos) << out;
        for (const char* fault :
             {"oversized", "binary", "malformed", "not-an-object", "wrong-version"}) {
            EXPECT_NE(out.find(std::string(fault) + " closed 1008"), std::string::npos)
                << fault << "\n"
                << out;
        }
        EXPECT_NE(out.find("reserved-opcode closed"), std::string::npos) << out;
    } else {
        std::printf("no /usr/bin/python3 with websockets: broken frames not sent\n");
    }
    // The group played on: nobody left, and both tracks in sync on every device.
    EXPECT_EQ(memberCount(master), 3u);
    for (const std::string& task : tasksOf(master)) {
        for (PeerProcess* m : {&m1, &m2}) {
            const std::vector<double> offsets = frameOffsetsUs(master, *m, task, 3);
            ASSERT_GE(offsets.size(), 10u) << m->id() << " has too few samples of " << task;
            const double median = offsets[offsets.size() / 2];
            std::printf("%s against the master, task %s: median offset %.0f us\n", m->id().c_str(),
                        task.c_str(), median);
            // The common start puts every device on the same frame; sampling at 20 ms blurs
            // that by a few milliseconds at most, a missed start by a whole second.
            EXPECT_LT(median, 20000.0) << m->id();
        }
    }
    if (ahead_) {
        ASSERT_TRUE(aheadOffset);
        std::printf("clock offset measured by the member ahead: %lld us\n",
                    static_cast<long long>(*aheadOffset));
        EXPECT_NEAR(std::abs(static_cast<double>(*aheadOffset)), kAheadSeconds * 1e6, 50000.0);
    }

    if (browse) {
        ASSERT_TRUE(browser.waitForFinished(20000));
        const std::string out = browser.readAll().toStdString();
        if (out.find("setup-failed") != std::string::npos) {
            std::printf("no mDNS daemon in a namespace here, browse not judged:\n%s", out.c_str());
        } else {
            EXPECT_NE(out.find("_quorel._tcp"), std::string::npos) << out;
            const size_t at = out.find(";" + bridge_->address(0) + ";19786;");
            EXPECT_NE(at, std::string::npos) << out;
            if (at != std::string::npos) {
                const size_t from = out.rfind('\n', at);
                const size_t line = from == std::string::npos ? 0 : from + 1;
                std::printf("browsed: %s\n", out.substr(line, out.find('\n', at) - line).c_str());
            }
        }
    } else {
        std::printf("avahi-browse not installed: not browsed\n");
    }

    // A killed member: the master tells, the others play on.
    master.send("play " + tracks_[0] + " " + tracks_[1]);
    ASSERT_TRUE(until(
        peers, [&] { return allPlaying(peers); }, milliseconds(20000)));
    const auto killed = Clock::now();
    m2.signal(SIGKILL);
    ASSERT_TRUE(until({&master, &m1},
                      [&] { return master.text("notice") == kLeftText && memberCount(m1) == 2; }));
    std::printf("the master noticed the killed member after %lld ms\n", msSince(killed));
    expectPlaysOn({&master, &m1});

    // A killed master: the member stops and says why.
    const auto masterKilled = Clock::now();
    master.signal(SIGKILL);
    ASSERT_TRUE(until({&m1}, [&] {
        return m1.text("phase") == "disconnected" &&
               m1.text("error") == "主控连接已断开，播放已停止，请重新建组";
    })) << m1.state().dump();
    std::printf("the member stopped %lld ms after the master was killed\n", msSince(masterKilled));
    EXPECT_NE(m1.audioState(), "playing");
}

TEST_F(GroupAcrossProcesses, HandoverMidTrackThenAStoppedMemberAndTheNewMastersQuit) {
    PeerProcess &master = *master_, &m1 = *d1_, &m2 = *d2_;
    const Peers peers = all();
    ASSERT_TRUE(formGroup());
    master.send(queue(1));
    ASSERT_TRUE(until(
        peers, [&] { return m1.text("phase") == "playing" && m2.text("phase") == "playing"; },
        milliseconds(20000)));

    m1.send("takeover");
    ASSERT_TRUE(until(peers, [&] {
        return m1.text("notice") == "已申请接管，等待主控确认" &&
               master.text("takeoverRequesterId") == "d1";
    })) << master.state().dump();
    const auto approved = Clock::now();
    master.send("approve-takeover");
    ASSERT_TRUE(until(peers, [&] { return master.text("masterId") == "d1"; }))
        << master.state().dump();
    EXPECT_TRUE(master.state().contains("takeoverRequesterId") &&
                master.state()["takeoverRequesterId"].is_null());
    // Every device rejoins the new master, in standby under it.
    ASSERT_TRUE(until(peers, [&] {
        for (PeerProcess* p : peers) {
            if (p->text("masterId") != "d1" || p->text("phase") != "standby" ||
                memberCount(*p) != 3 || p->text("sessionId") != m1.text("sessionId")) {
                return false;
            }
            // The handover itself sets all of the above; the welcome shows the rejoin.
            if (p != &m1 && p->text("notice") != "已连接，等待主控选择资源") {
                return false;
            }
        }
        return true;
    }));
    std::printf("every device rejoined the new master %lld ms after the approval\n",
                msSince(approved));
    EXPECT_EQ(m1.text("notice"), "主控已切换，旧播放已清除，等待新主控选择资源");

    // The new master plays the group; a member stopped by a signal goes silent.
    m1.send(queue(2));
    ASSERT_TRUE(until(
        peers, [&] { return allPlaying(peers); }, milliseconds(20000)));
    const auto stopped = Clock::now();
    m2.signal(SIGSTOP);
    ASSERT_TRUE(until(
        {&m1, &master},
        [&] {
            return m1.text("notice") == kLeftText && memberCount(m1) == 2 &&
                   memberCount(master) == 2;
        },
        milliseconds(25000)))
        << m1.state().dump();
    // Silence of more than 7 s, seen on the next 2 s heartbeat.
    std::printf("the stopped member was removed after %lld ms\n", msSince(stopped));
    expectPlaysOn({&m1, &master});

    // Woken up, it finds its master gone.
    m2.signal(SIGCONT);
    ASSERT_TRUE(until({&m2}, [&] {
        return m2.text("phase") == "disconnected" && kLostMasterTexts.count(m2.text("error"));
    })) << m2.state().dump();
    EXPECT_NE(m2.audioState(), "playing");

    // The new master quits: the other sees the group dissolved, and it leaves discovery.
    const auto quit = Clock::now();
    m1.send("quit");
    ASSERT_TRUE(until(peers, [&] { return master.text("error") == "主控已解散播放组"; }))
        << master.state().dump();
    std::printf("the other saw the group dissolved %lld ms after the quit\n", msSince(quit));
    EXPECT_EQ(master.text("phase"), "disconnected");
    ASSERT_TRUE(until({&master, &m2}, [&] { return !hasDiscovered(master) && !hasDiscovered(m2); }))
        << m2.state()["discoveredRooms"].dump();
    std::printf("the group left discovery %lld ms after the quit\n", msSince(quit));
}

TEST_F(GroupAcrossProcesses, TheMastersLinkTakenDownMidTrack) {
    PeerProcess &master = *master_, &m1 = *d1_, &m2 = *d2_;
    const Peers peers = all();
    ASSERT_TRUE(formGroup());
    master.send(queue(2));
    ASSERT_TRUE(until(
        peers, [&] { return allPlaying(peers); }, milliseconds(20000)));

    const auto cut = Clock::now();
    ASSERT_TRUE(bridge_->setLink(0, false));
    // Both members lose their master and stop; the master drops both and plays on alone.
    const auto gaveUp = [&](PeerProcess& m) {
        return m.text("phase") == "disconnected" && kLostMasterTexts.count(m.text("error"));
    };
    ASSERT_TRUE(until(
        peers, [&] { return gaveUp(m1) && gaveUp(m2) && memberCount(master) == 1; },
        milliseconds(25000)))
        << m1.state().dump() << "\n"
        << m2.state().dump() << "\n"
        << master.state().dump();
    std::printf("both sides gave the other up %lld ms after the link went down; %s: %s\n",
                msSince(cut), m1.id().c_str(), m1.text("error").c_str());
    for (PeerProcess* m : {&m1, &m2}) {
        EXPECT_NE(m->audioState(), "playing") << m->id();
    }
    EXPECT_EQ(master.text("notice"), kLeftText);
    expectPlaysOn({&master});
}

} // namespace
} // namespace quorel::test
