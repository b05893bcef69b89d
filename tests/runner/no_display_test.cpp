// The program started where no display can be opened: from a console without X or Wayland, with
// a display that is gone, or with a Wayland platform that answers nothing.
#include "test_support.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

using quorel::test::TempDir;

TEST(ProgramWithoutADisplay, EndsWithOneLineAndStatusOne) {
    const QString program = QStringLiteral(QUOREL_TEST_BIN_DIR "/quorel");
    // Nothing listens at this display: no socket in the file system, and the abstract ones are
    // another server's only if it chose a number this high.
    const QString goneDisplay = QStringLiteral(":1987");
    ASSERT_FALSE(QFile::exists(QStringLiteral("/tmp/.X11-unix/X1987")));
    struct Case {
        const char* what;
        QStringList variables; // NAME=value
    };
    const Case cases[] = {
        {"neither X nor Wayland", {}},
        {"an X display that is gone", {QStringLiteral("DISPLAY=") + goneDisplay}},
        {"Wayland asked for, no compositor",
         {QStringLiteral("QT_QPA_PLATFORM=wayland"),
          QStringLiteral("WAYLAND_DISPLAY=quorel-test-no-compositor")}},
    };
    for (const Case& c : cases) {
        TempDir home;
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
        env.insert(QStringLiteral("HOME"), QString::fromStdString(home.path().string()));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(home.path().string()));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        for (const QString& variable : c.variables) {
            env.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
        }
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, {});
        ASSERT_TRUE(process.waitForFinished(20000)) << c.what;
        const QByteArray errors = process.readAllStandardError();
        // An abort (and its core dump) would be a crash exit.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << c.what;
        EXPECT_EQ(process.exitCode(), 1) << c.what;
        EXPECT_TRUE(errors.startsWith("quorel: ")) << c.what << ": " << errors.toStdString();
        EXPECT_EQ(errors.count('\n'), 1) << c.what << ": " << errors.toStdString();
        EXPECT_TRUE(errors.endsWith('\n')) << c.what;
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty()) << c.what;
        EXPECT_FALSE(QFile::exists(QString::fromStdString(home.file("core")))) << c.what;
        // Nothing was started: no data folder.
        EXPECT_FALSE(QFile::exists(QString::fromStdString(home.file(".local/share/quorel"))))
            << c.what;
    }
}

} // namespace
