/*
 * Validates the locator before anything else. For open, it asks xdg-mime for the default
 * application of the file's MIME type and then runs xdg-open on the file. For reveal, it asks the
 * file manager over the session bus to show the item and falls back to xdg-open on the containing
 * folder. Each step's answer starts the next, and the outcome goes to `answer` as success or an
 * error with a fixed text.
 */
#include "media_opener.h"

#include "dbus_call.h"
#include "media_path_validation.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUrl>

namespace quorel_platform {

using quorel::toolkit::EncodableValue;
using quorel::toolkit::MethodResponse;

namespace {
// Fixed absolute paths, so the programs are not looked up through PATH.
constexpr const char* kXdgOpen = "/usr/bin/xdg-open";
constexpr const char* kXdgMime = "/usr/bin/xdg-mime";
// A launcher that is still running after this long has handed the file on.
constexpr int kLauncherAnswerMs = 5000;

MethodResponse failed(const char* text) {
    return MethodResponse::error("open_failed", text);
}
} // namespace

MediaOpener::MediaOpener(QDBusConnection sessionBus, std::shared_ptr<Launcher> launcher,
                         QObject* parent)
    : QObject(parent), sessionBus_(std::move(sessionBus)), launcher_(std::move(launcher)) {}

void MediaOpener::openOrReveal(Kind kind, const std::optional<std::string>& locator,
                               Answer answer) {
    std::string full;
    try {
        // A missing locator takes the same path as an invalid one: the caller gets open_arguments
        // with the fixed text, and the exception's own text is not passed on.
        if (!locator) {
            throw InvalidMediaPath("Invalid media path");
        }
        full = ValidateLocalMediaPath(*locator);
    } catch (const InvalidMediaPath&) {
        answer(MethodResponse::error("open_arguments", kOpenArgumentsText));
        return;
    }
    const QString path = QString::fromStdString(full);
    if (kind == Kind::open) {
        open(path, std::move(answer));
    } else {
        reveal(path, std::move(answer));
    }
}

void MediaOpener::open(const QString& path, Answer answer) {
    const QString type = QMimeDatabase().mimeTypeForFile(path).name();
    // -1 means no early answer, so the query is waited out until xdg-mime exits; passing this as
    // context drops the answer once the opener is gone.
    launcher_->run(kXdgMime, {"query", "default", type}, this, -1,
                   [this, path, answer](LaunchResult association) {
                       // Only a successful query with empty output means no default; if xdg-mime
                       // fails to start or exits non-zero, the file is handed to xdg-open anyway.
                       if (association.started && association.exitCode == 0 &&
                           association.output.trimmed().isEmpty()) {
                           answer(failed(kNoDefaultPlayerText));
                           return;
                       }
                       // An xdg-open still running after 5000 ms is reported as started with exit
                       // code 0, so a launcher that stays up counts as opened.
                       launcher_->run(kXdgOpen, {path}, this, kLauncherAnswerMs,
                                      [answer](LaunchResult opened) {
                                          answer(opened.started && opened.exitCode == 0
                                                     ? MethodResponse::success(EncodableValue())
                                                     : failed(kOpenFailedText));
                                      });
                   });
}

void MediaOpener::reveal(const QString& path, Answer answer) {
    auto message = QDBusMessage::createMethodCall("org.freedesktop.FileManager1",
                                                  "/org/freedesktop/FileManager1",
                                                  "org.freedesktop.FileManager1", "ShowItems");
    // ShowItems takes a list of URIs and a startup id, here empty; FullyEncoded percent-encodes
    // spaces and other characters of the path.
    message << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    whenAnswered(sessionBus_.asyncCall(message), this,
                 [this, path, answer](const QDBusPendingCall& call) {
                     if (!call.isError()) {
                         answer(MethodResponse::success(EncodableValue()));
                         return;
                     }
                     // Any D-Bus error, for instance no service owning the file manager name,
                     // falls back to opening the folder.
                     openFolder(path, answer);
                 });
}

void MediaOpener::openFolder(const QString& path, Answer answer) {
    // absolutePath is the containing folder, so /home/u/Music/a.flac gives /home/u/Music and the
    // file itself is not selected.
    launcher_->run(kXdgOpen, {QFileInfo(path).absolutePath()}, this, kLauncherAnswerMs,
                   [answer](LaunchResult opened) {
                       answer(opened.started && opened.exitCode == 0
                                  ? MethodResponse::success(EncodableValue())
                                  : failed(kRevealFailedText));
                   });
}

} // namespace quorel_platform
