// A member that nobody here wrote (Python's websockets package) takes part in tasks: it follows
// "reset_task" and "prepare", answers "ready", and reads the common start against the clock
// behind the engine's qr_now_us; in the next task it never answers and is named as unready.

#include "playback_test_support.h"
#include "test_support.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <fstream>
#include <gtest/gtest.h>

namespace quorel::test {
namespace {

using namespace std::chrono_literals;

// The script joins as device "py" and answers pings wherever it waits, with each receive giving up
// after 20 s. It prints one line per step: the keys it saw, whether prepare's taskId matches
// reset_task's, and the microseconds from its CLOCK_MONOTONIC_RAW reading at arrival to
// startTimeUs. It follows the first task through ready, stays silent in the second, then leaves
// once the test writes a line and prints the close code it got back.
const char* const script = R"PY(
import asyncio, json, sys, time
import websockets

URL = "ws://127.0.0.1:%s/quorel" % sys.argv[1]

def say(*words):
    print(*words, flush=True)

async def receive(ws, wanted):
    while True:
        m = json.loads(await asyncio.wait_for(ws.recv(), 20))
        if m["type"] == "ping":
            await ws.send('{"v":1,"type":"pong"}')
            continue
        if m["type"] in wanted:
            return m

async def close_code(ws):
    try:
        while True:
            await asyncio.wait_for(ws.recv(), 20)
    except websockets.exceptions.ConnectionClosed as e:
        return e.rcvd.code if e.rcvd else None

async def until_told(ws):
    # Stays answering pings until the test writes a line, so that the master's verdict is
    # still its notice when the test reads it.
    told = asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)
    while True:
        got = asyncio.ensure_future(ws.recv())
        done, _ = await asyncio.wait({got, told}, return_when=asyncio.FIRST_COMPLETED)
        if got not in done:
            got.cancel()
            return
        if json.loads(got.result())["type"] == "ping":
            await ws.send('{"v":1,"type":"pong"}')

async def main():
    device = {"id": "py", "name": "Python", "platform": "Linux", "address": "10.0.0.9",
              "port": 19786, "volume": 1.0, "channel": "stereo", "muted": False}
    async with websockets.connect(URL) as ws:
        await ws.send(json.dumps({"v": 1, "type": "join", "device": device}))
        welcome = await receive(ws, ["welcome"])
        session = welcome["sessionId"]
        say("welcome")
        # The first task: ready as soon as asked.
        reset = await receive(ws, ["reset_task"])
        say("reset_task", ",".join(reset.keys()))
        prepare = await receive(ws, ["prepare"])
        say("prepare", ",".join(prepare.keys()), prepare["taskId"] == reset["taskId"])
        await ws.send(json.dumps({"v": 1, "type": "ready", "sessionId": session,
                                  "taskId": prepare["taskId"]}))
        start = await receive(ws, ["start"])
        now = time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW) // 1000
        say("start", ",".join(start.keys()), type(start["startTimeUs"]).__name__)
        say("ahead", start["startTimeUs"] - now)
        stop = await receive(ws, ["stop"])
        say("stop", stop["reason"])
        # The second task: never ready.
        reset = await receive(ws, ["reset_task"])
        await receive(ws, ["prepare"])
        say("second prepare")
        stop = await receive(ws, ["stop"])
        say("stop", stop["reason"])
        await until_told(ws)
        await ws.send(json.dumps({"v": 1, "type": "leave", "sessionId": session}))
        say("leave", await close_code(ws))

asyncio.run(main())
)PY";

// Skips when python3 or its websockets package is missing; otherwise a group of master, real
// member and script runs two tasks.
TEST(PythonTask, WebsocketsMemberFollowsATaskAndIsNamedWhenUnready) {
    if (!std::filesystem::exists("/usr/bin/python3") ||
        runCommand({"/usr/bin/python3", "-c", "import websockets"}).exitCode != 0) {
        GTEST_SKIP() << "python3-websockets not installed";
    }
    MulticastBus bus;
    session::SessionTimings timings = patientTimings();
    // With a 3 s prepare limit, the second task names the silent script as unready about 3 s after
    // it starts.
    timings.prepareLimit = 3000ms;
    // The master reads the engine's real clock: an empty function selects it.
    Device master(bus, QStringLiteral("m"), u8("主控"), timings, 0, nullptr, nullptr);
    Device member(bus, QStringLiteral("d1"), u8("客厅"), timings);
    ASSERT_TRUE(formGroup(master, {&member}));
    TempDir dir;
    std::ofstream(dir.file("member.py")) << script;
    QProcess python;
    // Merged channels put any Python traceback into the same text as the step lines, so a failed
    // assertion shows it. PYTHONIOENCODING makes the script print UTF-8 whatever the locale, so
    // the non-ASCII stop reasons arrive intact.
    python.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    python.setProcessEnvironment(environment);
    python.start(QStringLiteral("/usr/bin/python3"), {QString::fromStdString(dir.file("member.py")),
                                                      QString::number(master->serverPort())});
    QString out;
    // Waits up to 20 s for the text, appending output to out as it arrives, and ends early if the
    // script exits. It is true only if the text appeared; out keeps growing, so earlier lines
    // still count for later calls.
    const auto said = [&](const QString& line) {
        return waitUntil(
                   [&] {
                       out += QString::fromUtf8(python.readAll());
                       return out.contains(line) || python.state() == QProcess::NotRunning;
                   },
                   20000ms) &&
               out.contains(line);
    };
    // The wait also ends if the script has exited, so a dead script fails fast at the later checks
    // instead of waiting out the whole timeout here.
    ASSERT_TRUE(waitUntil(
        [&] { return !master->pendingJoins().empty() || python.state() == QProcess::NotRunning; },
        20000ms));
    master->approveJoin(QStringLiteral("py"));
    ASSERT_TRUE(said(QStringLiteral("welcome\n"))) << out.toStdString();
    // Three members means the real member has learned of the script's admission before any task
    // begins.
    ASSERT_TRUE(waitUntil([&] { return member->members().size() == 3; }));

    runTask(master->startPlaylist(tracks({"a", "b"})));
    // "ahead " is printed only after reset_task, prepare and start all reached the script, so
    // getting here means its ready was accepted.
    ASSERT_TRUE(said(QStringLiteral("ahead "))) << out.toStdString();
    ASSERT_TRUE(waitUntil([&] { return member->phase() == SessionPhase::scheduled; }));
    EXPECT_EQ(master->phase(), SessionPhase::scheduled);
    runTask(master->endPlayback());
    ASSERT_TRUE(said(QStringLiteral("stop 播放已结束"))) << out.toStdString();

    // In this task the script never answers ready, so once prepareLimit passes the master names it
    // in its notice and stops the task with the same text.
    runTask(master->startPlaylist(tracks({"b"})));
    const QString unready = u8("准备超时：Python。请重试或移出未就绪设备");
    ASSERT_TRUE(waitUntil([&] { return master.notice() == unready; }, 20000ms))
        << master.notice().toStdString() << "\n"
        << (out + QString::fromUtf8(python.readAll())).toStdString();
    ASSERT_TRUE(said(u8("stop ") + unready)) << out.toStdString();
    // The script's until_told keeps answering pings until this line, so it stays in the group
    // while the notice is checked; it then leaves.
    python.write("leave\n");
    ASSERT_TRUE(waitUntil([&] { return python.state() == QProcess::NotRunning; }, 20000ms));
    out += QString::fromUtf8(python.readAll());
    EXPECT_EQ(python.exitCode(), 0) << out.toStdString();

    const QStringList lines = out.trimmed().split(QLatin1Char('\n'));
    // Nine lines in order: welcome, reset_task, prepare, start, ahead, first stop, second prepare,
    // second stop, leave.
    ASSERT_EQ(lines.size(), 9) << out.toStdString();
    // json.loads keeps the order of the keys, so this comparison checks both the set of fields and
    // the order the master writes them in.
    EXPECT_EQ(lines[1], QStringLiteral("reset_task v,type,sessionId,taskId,track,queueRevision,"
                                       "queue,queueIndex,playbackMode,activePlaybackMode,"
                                       "skippedCount"));
    EXPECT_EQ(lines[2],
              QStringLiteral("prepare v,type,sessionId,taskId,track,audioPort,totalFrames True"));
    // "int" shows that startTimeUs arrived as a JSON integer rather than a float.
    EXPECT_EQ(lines[3], QStringLiteral("start v,type,sessionId,taskId,startTimeUs int"));
    // Read on arrival: 1.5 s ahead of the master's clock less the trip here, which asyncio's
    // scheduling on a loaded machine can stretch by a good part of a second.
    const qint64 ahead = lines[4].section(QLatin1Char(' '), 1).toLongLong();
    EXPECT_GE(ahead, 1'000'000) << lines[4].toStdString();
    EXPECT_LE(ahead, 1'600'000) << lines[4].toStdString();
    EXPECT_EQ(lines[5], u8("stop 播放已结束，允许新设备加入"));
    EXPECT_EQ(lines[6], QStringLiteral("second prepare"));
    EXPECT_EQ(lines[7], u8("stop ") + unready);
    // 1000 is the WebSocket normal-closure code, received after the script sent leave.
    EXPECT_EQ(lines[8], QStringLiteral("leave 1000"));
    // The real member was ready and stays in the group in standby with the master's verdict.
    ASSERT_TRUE(waitUntil([&] { return member->phase() == SessionPhase::standby; }));
    EXPECT_EQ(member.notice(), unready);
    // Two members again: the master has dropped the script after its leave.
    ASSERT_TRUE(waitUntil([&] { return master->members().size() == 2; }));
}

} // namespace
} // namespace quorel::test
