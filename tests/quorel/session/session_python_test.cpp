// A member that nobody here wrote (Python's websockets package) joins a session controller's
// group, reads its messages and leaves; its malformed input closes only its own connection.

#include "session_test_support.h"
#include "test_support.h"

#include <QProcess>
#include <fstream>
#include <gtest/gtest.h>

using namespace quorel;
using namespace quorel::test;
using namespace std::chrono_literals;

namespace {

// The member script joins as "py" on the port given in argv[1]. It prints the key names of the
// pending, welcome and members messages and the ids the last two list, then sends leave and prints
// the close code it receives. Four more connections each send one bad input and print their close
// code: a text of exactly 65537 characters, a join sent as binary, a second join on one link, and
// a 65-character name. receive() answers every ping with a pong and skips other types until the
// wanted one arrives, waiting up to 10 s per message.
const char* const script = R"PY(
import asyncio, json, sys
import websockets

URL = "ws://127.0.0.1:%s/quorel" % sys.argv[1]

def device(id, name):
    return {"id": id, "name": name, "platform": "Linux", "address": "10.0.0.9",
            "port": 19786, "volume": 1.0, "channel": "stereo", "muted": False}

def join(id, name):
    return json.dumps({"v": 1, "type": "join", "device": device(id, name)})

async def receive(ws, wanted):
    while True:
        m = json.loads(await asyncio.wait_for(ws.recv(), 10))
        if m["type"] == "ping":
            await ws.send('{"v":1,"type":"pong"}')
            continue
        if m["type"] == wanted:
            return m

async def close_code(ws):
    try:
        while True:
            await asyncio.wait_for(ws.recv(), 10)
    except websockets.exceptions.ConnectionClosed as e:
        return e.rcvd.code if e.rcvd else None

async def main():
    async with websockets.connect(URL) as ws:
        await ws.send(join("py", "Python"))
        m = await receive(ws, "pending")
        print("pending", ",".join(m.keys()), flush=True)
        m = await receive(ws, "welcome")
        print("welcome", ",".join(m.keys()))
        print("member", ",".join(m["members"][0].keys()))
        print("welcome-ids", ",".join(x["id"] for x in m["members"]))
        m = await receive(ws, "members")
        print("members", ",".join(m.keys()))
        print("members-ids", ",".join(x["id"] for x in m["members"]))
        await ws.send(json.dumps({"v": 1, "type": "leave", "sessionId": m["sessionId"]}))
        print("leave", await close_code(ws))

    head, tail = '{"v":1,"type":"ping","pad":"', '"}'
    over = head + "x" * (65537 - len(head) - len(tail)) + tail
    async with websockets.connect(URL, max_size=None) as ws:
        await ws.send(over)
        print("over-long", await close_code(ws))
    async with websockets.connect(URL) as ws:
        await ws.send(join("bin", "Binary").encode())
        print("binary", await close_code(ws))
    async with websockets.connect(URL) as ws:
        await ws.send(join("twice", "Twice"))
        await receive(ws, "pending")
        await ws.send(join("twice", "Twice"))
        print("join-twice", await close_code(ws))
    async with websockets.connect(URL) as ws:
        await ws.send(join("long", "n" * 65))
        print("long-name", await close_code(ws))

asyncio.run(main())
)PY";

} // namespace

TEST(SessionInterop, PythonWebsocketsMember) {
    // A missing interpreter or websockets package skips the test instead of failing it; the import
    // check runs as a process of its own.
    if (!std::filesystem::exists("/usr/bin/python3") ||
        runCommand({"/usr/bin/python3", "-c", "import websockets"}).exitCode != 0) {
        GTEST_SKIP() << "python3-websockets not installed";
    }
    MulticastBus bus;
    Device master(bus, "m", "Master", patientTimings()), b(bus, "b", "B", patientTimings());
    // The master and b are grouped before Python connects, so the welcome and members lists the
    // script prints read m,b,py.
    ASSERT_TRUE(formGroup(master, {&b}));
    TempDir dir;
    std::ofstream(dir.file("member.py")) << script;
    QProcess python;
    // Merged channels put Python's tracebacks into the output compared below, so a failing script
    // shows why.
    python.setProcessChannelMode(QProcess::MergedChannels);
    python.start(QStringLiteral("/usr/bin/python3"), {QString::fromStdString(dir.file("member.py")),
                                                      QString::number(master->serverPort())});
    // Approve the Python member as soon as it waits.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const JoinRequest& r : master->pendingJoins()) {
                if (r.member().id() == "py") {
                    return true;
                }
            }
            // Also true once Python has exited, so a script that dies before joining ends this
            // wait early and its output tells why.
            return python.state() == QProcess::NotRunning;
        },
        20000ms));
    // Only the py join is approved; the script's later joins never are, and the checks below
    // expect none of them to remain pending.
    master->approveJoin(QStringLiteral("py"));
    ASSERT_TRUE(waitUntil([&] { return python.state() == QProcess::NotRunning; }, 40000ms));
    const QString out = QString::fromUtf8(python.readAll());
    EXPECT_EQ(python.exitCode(), 0) << out.toStdString();
    // In the script's print order. In WebSocket close codes, 1000 is a normal closure and 1008 a
    // policy violation.
    const QStringList expected = {
        QStringLiteral("pending v,type"),
        QStringLiteral("welcome v,type,sessionId,masterId,masterSelectionRequired,members,"
                       "playbackMode"),
        QStringLiteral("member id,name,platform,address,port,volume,channel,muted"),
        QStringLiteral("welcome-ids m,b,py"),
        QStringLiteral("members v,type,sessionId,members,readyIds"),
        QStringLiteral("members-ids m,b,py"),
        QStringLiteral("leave 1000"),
        QStringLiteral("over-long 1008"),
        QStringLiteral("binary 1008"),
        QStringLiteral("join-twice 1008"),
        QStringLiteral("long-name 1008"),
    };
    // trimmed() drops the final newline, so split yields no empty last entry.
    EXPECT_EQ(out.trimmed().split(QLatin1Char('\n')), expected) << out.toStdString();
    // After the leave, the master is back to itself and b, with b last.
    ASSERT_TRUE(waitUntil([&] { return master->members().size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return master->pendingJoins().empty(); }));
    EXPECT_EQ(master->members().back().id(), "b");
    // Neither the Python member's joins and leave nor its bad inputs disturb b's session.
    EXPECT_EQ(b->phase(), SessionPhase::standby);
    ASSERT_TRUE(waitUntil([&] { return b->members().size() == 2; }));
    // Down to one connection, so all five connections the script opened have been closed on the
    // master's side.
    ASSERT_TRUE(waitUntil([&] { return master->connectionCount() == 1; }));
}
