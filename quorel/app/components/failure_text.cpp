/*
 * Turns a caught failure into display text, and strips a leading kind word before the text is
 * shown to the user.
 */
#include "app/components/failure_text.h"

#include <QRegularExpression>

namespace quorel::app {

QString failureText(const std::exception_ptr& failure) {
    try {
        // A null pointer skips the rethrow and falls through to "Exception".
        if (failure) {
            std::rethrow_exception(failure);
        }
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Exception");
}

QString stripFailurePrefix(const QString& text) {
    // Compiled once per process; the ^ anchor makes the match start at position zero, so
    // "StateError:  gone" becomes "gone".
    static const QRegularExpression prefix(
        QStringLiteral("^(Exception|StateError|Bad state):\\s*"));
    QString out = text;
    const QRegularExpressionMatch match = prefix.match(out);
    if (match.hasMatch()) {
        out.remove(0, match.capturedLength());
    }
    return out;
}

} // namespace quorel::app
