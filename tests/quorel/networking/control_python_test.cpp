// A WebSocket client that nobody here wrote (Python's websockets package) speaks to our server.

#include "control_test_support.h"
#include "test_support.h"

#include <QProcess>
#include <fstream>
#include <gtest/gtest.h>

using namespace quorel;
using namespace quorel::test;
using namespace std::chrono_literals;

namespace {

// Runs as a separate process with the server port as its only argument. Each check prints one
// labelled line; a connection the server closes reports the close code it sent, or None when no
// close frame arrived.
const char* const script = R"PY(
import asyncio, json, sys
import websockets

URL = "ws://127.0.0.1:%s/quorel" % sys.argv[1]

async def closed_code(message):
    async with websockets.connect(URL, max_size=None) as ws:
        await ws.send(message)
        try:
            await asyncio.wait_for(ws.recv(), 5)
            return "open"
        except websockets.exceptions.ConnectionClosed as e:
            return str(e.rcvd.code if e.rcvd else None)

def padded(chars):
    head, tail = '{"v":1,"type":"ping","pad":"', '"}'
    return head + "x" * (chars - len(head) - len(tail)) + tail

async def main():
    async with websockets.connect(URL) as ws:
        await ws.send('{"v":1,"type":"ping"}')
        print("pong", await asyncio.wait_for(ws.recv(), 5))
        await ws.send(padded(65536))
        print("limit", await asyncio.wait_for(ws.recv(), 5))
        # the library's own keep-alive answers our pings: still open after two intervals
        await asyncio.sleep(7)
        await ws.send('{"v":1,"type":"ping"}')
        print("alive", await asyncio.wait_for(ws.recv(), 5))
    print("binary", await closed_code(b'{"v":1,"type":"ping"}'))
    print("over", await closed_code(padded(65537)))
    print("string-v", await closed_code('{"v":"1","type":"ping"}'))
    try:
        async with websockets.connect("ws://127.0.0.1:%s/other" % sys.argv[1]):
            print("other open")
    except websockets.exceptions.InvalidStatusCode as e:
        print("other", e.status_code)

asyncio.run(main())
)PY";

} // namespace

TEST(ControlInterop, PythonWebsocketsClient) {
    // The test skips rather than fails when the interpreter is absent or the websockets import
    // exits non-zero.
    if (!std::filesystem::exists("/usr/bin/python3") ||
        runCommand({"/usr/bin/python3", "-c", "import websockets"}).exitCode != 0) {
        GTEST_SKIP() << "python3-websockets not installed";
    }
    RecordingServer s;
    TempDir dir;
    // The unnamed ofstream flushes and closes at the end of this statement, so the script is
    // complete on disk before python starts.
    std::ofstream(dir.file("client.py")) << script;
    QProcess python;
    // Merged channels put any Python traceback into the same text as the results, so a failure
    // message shows it.
    python.setProcessChannelMode(QProcess::MergedChannels);
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QString::fromStdString(dir.file("client.py")), QString::number(s.port())});
    // The script sleeps 7 seconds and waits up to 5 seconds for each reply, so 40 seconds leaves
    // room for every step.
    ASSERT_TRUE(waitUntil([&] { return python.state() == QProcess::NotRunning; }, 40000ms));
    const QString out = QString::fromUtf8(python.readAll());
    EXPECT_EQ(python.exitCode(), 0) << out.toStdString();
    // One line per print, in script order: a 65536-character text message still gets a pong, while
    // a binary frame, 65537 characters and a string version field each end in close code 1008, and
    // another path answers HTTP 404.
    const QStringList expected = {
        QStringLiteral(R"(pong {"v":1,"type":"pong"})"),
        QStringLiteral(R"(limit {"v":1,"type":"pong"})"),
        QStringLiteral(R"(alive {"v":1,"type":"pong"})"),
        QStringLiteral("binary 1008"),
        QStringLiteral("over 1008"),
        QStringLiteral("string-v 1008"),
        QStringLiteral("other 404"),
    };
    EXPECT_EQ(out.trimmed().split('\n'), expected) << out.toStdString();
}
