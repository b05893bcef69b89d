/*
 * Recognises a complete HTTP request head and decides whether it asks for a WebSocket upgrade:
 * endOfHead tells a reader when the blank line has arrived, then parse checks the request line and
 * the Upgrade and Connection headers.
 */
#include "networking/http_request_head.h"

#include <QList>

namespace quorel {

namespace {

// True when the comma-separated header value holds `token`, case-insensitively.
bool hasToken(const QByteArray& value, const QByteArray& token) {
    // Whole tokens only: "keep-alive, Upgrade" holds upgrade, "upgrades" does not.
    for (const QByteArray& part : value.split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

qsizetype HttpRequestHead::endOfHead(const QByteArray& buffer) {
    const qsizetype at = buffer.indexOf("\r\n\r\n");
    // For "GET / HTTP/1.1\r\n\r\n" the terminator is at 14, so 18, the whole length, is returned.
    return at < 0 ? -1 : at + 4;
}

std::optional<HttpRequestHead> HttpRequestHead::parse(const QByteArray& bytes) {
    const qsizetype end = endOfHead(bytes);
    if (end < 0) {
        return std::nullopt;
    }
    // Drops the closing empty line; splitting on \n leaves a \r that trimmed removes.
    const QList<QByteArray> lines = bytes.left(end - 4).split('\n');
    if (lines.isEmpty()) {
        return std::nullopt;
    }
    const QList<QByteArray> request = lines.first().trimmed().split(' ');
    if (request.size() != 3 || !request[2].startsWith("HTTP/1.")) {
        return std::nullopt;
    }
    HttpRequestHead head;
    head.method = request[0];
    head.path = request[1];
    const qsizetype query = head.path.indexOf('?');
    if (query >= 0) {
        head.path.truncate(query);
    }
    bool upgrade = false;
    bool connectionUpgrade = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // A line without a name before a colon makes the whole head malformed.
        if (colon <= 0) {
            return std::nullopt;
        }
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name.compare("upgrade", Qt::CaseInsensitive) == 0) {
            upgrade = upgrade || hasToken(value, "websocket");
        } else if (name.compare("connection", Qt::CaseInsensitive) == 0) {
            connectionUpgrade = connectionUpgrade || hasToken(value, "upgrade");
        }
    }
    head.upgradeToWebSocket = head.method == "GET" && upgrade && connectionUpgrade;
    return head;
}

} // namespace quorel
