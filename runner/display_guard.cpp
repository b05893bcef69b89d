/*
 * Intercepts Qt's message output for as long as the guard is active. Ordinary messages are copied
 * into held_ and replayed through qt_message_output on release, while a fatal one ends the process
 * at once. The file-level pointer current lets the static handler reach the guard, so a newer
 * guard takes over from an older one.
 */
#include "display_guard.h"

#include <cstdio>
#include <unistd.h>

namespace quorel::runner {

namespace {

DisplayGuard* current = nullptr;

} // namespace

DisplayGuard::DisplayGuard() {
    current = this;
    active_ = true;
    previous_ = qInstallMessageHandler(&DisplayGuard::hold);
}

DisplayGuard::~DisplayGuard() {
    release();
}

void DisplayGuard::hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        // Qt's own fatal error would abort next; this is the only one it raises while the
        // application object is made.
        std::fputs("quorel: no display could be opened (no X server or Wayland compositor "
                   "answers)\n",
                   stderr);
        std::fflush(stderr);
        ::_exit(1);
    }
    if (current == nullptr) {
        return;
    }
    // The context's strings are copied into QByteArrays because its pointers need not outlive this
    // call.
    current->held_.push_back({type, QByteArray(context.file), context.line,
                              QByteArray(context.function), QByteArray(context.category), text});
}

void DisplayGuard::release() {
    if (!active_) {
        return;
    }
    active_ = false;
    qInstallMessageHandler(previous_);
    current = nullptr;
    // held_ is emptied only after current is cleared and the previous handler restored, so
    // messages replayed below go to that handler and are not held again.
    std::vector<Held> held = std::move(held_);
    for (const Held& message : held) {
        const QMessageLogContext context(
            message.file.isNull() ? nullptr : message.file.constData(), message.line,
            message.function.isNull() ? nullptr : message.function.constData(),
            message.category.isNull() ? nullptr : message.category.constData());
        qt_message_output(message.type, context, message.text);
    }
}

} // namespace quorel::runner
