#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace quorel_platform {

struct LaunchResult {
    bool started = false;
    int exitCode = -1;
    // Still running when the answer was due: it took the file and went on (a player it execs).
    bool stillRunning = false;
    QByteArray output;
};

// Runs a program with its arguments as given, never through a shell, without blocking the
// calling thread. The answer comes later on the calling thread; none after `context` is gone.
class Launcher {
public:
    virtual ~Launcher() = default;
    // answerAfterMs >= 0: answer stillRunning if the program has not ended by then.
    virtual void run(const QString& program, const QStringList& arguments, QObject* context,
                     int answerAfterMs, std::function<void(LaunchResult)> done) = 0;
};

class ProcessLauncher : public Launcher {
public:
    void run(const QString& program, const QStringList& arguments, QObject* context,
             int answerAfterMs, std::function<void(LaunchResult)> done) override;
};

} // namespace quorel_platform
