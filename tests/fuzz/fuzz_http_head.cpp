// The control server's HTTP request head: finding its end in a buffer and parsing it.
#include "networking/http_request_head.h"

#include <cstdio>
#include <cstdlib>

using quorel::HttpRequestHead;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

// endOfHead gives the index just past the blank line, or -1. For "GET / HTTP/1.1\r\n\r\nX" it is
// 18, and the four bytes from 14 are "\r\n\r\n".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray buffer(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype end = HttpRequestHead::endOfHead(buffer);
    if (end != -1 && (end < 4 || end > buffer.size() || buffer.mid(end - 4, 4) != "\r\n\r\n")) {
        fail("end of head not just past an empty line");
    }
    const auto head = HttpRequestHead::parse(buffer);
    // Without a found end, parse must not produce a head.
    if (end < 0 && head) {
        fail("a head without its empty line was parsed");
    }
    if (head) {
        if (head->path.contains('?')) {
            fail("the path kept its query");
        }
        if (head->upgradeToWebSocket && head->method != "GET") {
            fail("an upgrade that is not a GET");
        }
        // What follows the head never changes it.
        const auto again = HttpRequestHead::parse(buffer.left(end) + "trailing body bytes");
        if (!again || again->method != head->method || again->path != head->path ||
            again->upgradeToWebSocket != head->upgradeToWebSocket) {
            fail("bytes after the head changed its reading");
        }
    }
    return 0;
}
