#pragma once

// The head of an HTTP request as the control server's TCP front reads it, before anything is
// handed to the WebSocket layer.

#include <QByteArray>
#include <optional>

namespace quorel {

struct HttpRequestHead {
    // Largest head we wait for; a longer one is dropped unread.
    static constexpr qsizetype maxSize = 8192;

    QByteArray method;
    QByteArray path; // target without its query
    bool upgradeToWebSocket = false;

    // `bytes` must hold the complete head ending in an empty line; nothing when malformed.
    static std::optional<HttpRequestHead> parse(const QByteArray& bytes);
    // Offset just past the empty line that ends the head in `buffer`, or -1 while incomplete.
    static qsizetype endOfHead(const QByteArray& buffer);
};

} // namespace quorel
