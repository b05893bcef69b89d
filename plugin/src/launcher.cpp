/*
 * Starts a program in a free-standing QProcess and reports to `done` at most once. The report
 * comes from whichever happens first: a failed start, the program's exit, or, when answerAfterMs
 * is not negative, the timer finding it still running. A shared flag records that an answer went
 * out, and a guarded context turns every later answer into nothing. The process deletes itself
 * after a failed start or after it finishes, so a program left running past its answer stays alive
 * until it ends.
 */
#include "launcher.h"

#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <memory>

namespace quorel_platform {

void ProcessLauncher::run(const QString& program, const QStringList& arguments, QObject* context,
                          int answerAfterMs, std::function<void(LaunchResult)> done) {
    // Not parented to the context: a program that lives on (a player) outlives the plug-in.
    auto* process = new QProcess();
    process->setProgram(program);
    process->setArguments(arguments);
    // Standard input is the null device, so a child that reads it gets end of file at once.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // All three handlers hold copies of `answer` and share this flag, so a timer answer followed
    // by the exit reports only the first.
    auto answered = std::make_shared<bool>(false);
    QPointer<QObject> guard(context);
    auto answer = [answered, guard, done](LaunchResult result) {
        // A destroyed context makes QPointer read null; the answer is dropped and the flag set, so
        // no later path reaches done.
        if (*answered || guard.isNull()) {
            *answered = true;
            return;
        }
        *answered = true;
        done(std::move(result));
    };
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, answer](QProcess::ProcessError error) {
                         // Other errors, such as a crash, are followed by finished, which answers;
                         // only a failed start never reaches it.
                         if (error == QProcess::FailedToStart) {
                             answer(LaunchResult{});
                             process->deleteLater();
                         }
                     });
    QObject::connect(process, &QProcess::finished, process,
                     [process, answer](int exitCode, QProcess::ExitStatus status) {
                         LaunchResult result;
                         result.started = true;
                         // A crash gives -1, the same as the default, so callers testing exitCode
                         // == 0 see a failure.
                         result.exitCode = status == QProcess::NormalExit ? exitCode : -1;
                         result.output = process->readAllStandardOutput();
                         answer(std::move(result));
                         process->deleteLater();
                     });
    if (answerAfterMs >= 0) {
        // The timer runs in the process's context, so it cannot fire after the process is deleted.
        QTimer::singleShot(answerAfterMs, process, [process, answer]() {
            if (process->state() == QProcess::Running) {
                LaunchResult result;
                result.started = true;
                // Exit code 0 lets callers that test started && exitCode == 0 count a program that
                // took the file and went on as success.
                result.exitCode = 0;
                result.stillRunning = true;
                answer(std::move(result));
            }
        });
    }
    // Started only after every connection is made, so no signal is missed.
    process->start();
}

} // namespace quorel_platform
