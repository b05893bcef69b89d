#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <vector>

namespace quorel::runner {

// Qt ends a program that can open no display (no X server, no Wayland compositor) with a fatal
// error: warnings of its own, then an abort and a core dump. While the application object is
// made, this holds Qt's messages back; a fatal one ends the program with one line on standard
// error and status 1, as every other start-up failure does. `release` (or the destructor) puts
// the previous message handler back and passes the held messages on as they would have gone.
class DisplayGuard {
public:
    DisplayGuard();
    ~DisplayGuard();
    DisplayGuard(const DisplayGuard&) = delete;
    DisplayGuard& operator=(const DisplayGuard&) = delete;

    void release();

private:
    struct Held {
        QtMsgType type;
        QByteArray file;
        int line;
        QByteArray function;
        QByteArray category;
        QString text;
    };
    static void hold(QtMsgType type, const QMessageLogContext& context, const QString& text);

    QtMessageHandler previous_ = nullptr;
    bool active_ = false;
    std::vector<Held> held_;
};

} // namespace quorel::runner
