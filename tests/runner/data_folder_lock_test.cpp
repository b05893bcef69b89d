// Two programs on one home, as a user who starts it twice: the second stops at its start-up
// error screen, names the data folder and changes nothing in it, while the first goes on
// importing, converting and removing; afterwards the library holds exactly the first's items and
// no file that no row names. The first window also shows that the program carries its icon.
#include "app/theme/quorel_theme.h"
#include "program_fixture.h"

#include <QCryptographicHash>
#include <QDirIterator>

#include <gtest/gtest.h>

#include <csignal>
#include <map>

namespace {

using namespace quorel::test::program;
using quorel::test::haveProgram;
namespace theme = quorel::app;

// Places on the 1280 x 720 desktop window, at the middle of what a user clicks.
const QPoint kLibraryNav(75, 146);
const QPoint kAddResource(1198, 97);
const QPoint kChoicePick(640, 419);
// The library's rows, newest first: the second row's "转换", the first row's menu, its
// "移出资源库" and the confirmation's filled "移除".
const QPoint kSecondRowConvert(1050, 554);
const QPoint kFirstRowMenu(1204, 479);
const QPoint kRemoveEntry(1014, 627);
const QPoint kConfirmRemove(810, 410);
// The start-up error screen's filled "重试", right of its label.
const QPoint kRetry(676, 464);

QColor rgb(uint32_t argb) {
    return QColor::fromRgba(argb);
}

// Every file under `folder` with its size, modification time and content digest. SQLite's
// shared-memory index is left out: a reader of the database (this test's sqlite3) writes it.
std::map<QString, QString> snapshot(const QString& folder) {
    std::map<QString, QString> files;
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (path.endsWith(QLatin1String("-shm"))) {
            continue;
        }
        QString seen = QStringLiteral("folder");
        if (info.isFile()) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            seen = QStringLiteral("%1 %2 %3")
                       .arg(info.size())
                       .arg(info.lastModified().toMSecsSinceEpoch())
                       .arg(QString::fromLatin1(
                           QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                               .toHex()));
        }
        files[path] = seen;
    }
    return files;
}

class DataFolderLockTest : public ProgramFixture {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        for (const char* tool : {"xdotool", "xprop", "sqlite3", "flac"}) {
            if (!haveProgram(tool)) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        reportFirstFrames_ = true;
        colours_ = theme::quorelTheme(theme::Brightness::light).colors;
        QDir().mkpath(home() + QStringLiteral("/Music"));
        // 44.1 kHz: both need converting.
        for (const char* name : {"keep", "gone"}) {
            quorel::test::writeWav16(home().toStdString() + "/Music/" + name + ".wav", 44100, 2,
                                     quorel::test::sineTone(44100, 2, 44100));
        }
    }
    void TearDown() override {
        for (QProcess* process : {&first_, &second_}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    QString dataFolder() const { return home() + QStringLiteral("/.local/share/quorel"); }
    QString keep(const WindowInfo& window, const QString& what) {
        return keepScreenshot(screenshot(window.id), QStringLiteral("DataFolderLockTest-") + what);
    }
    QString rows(const QString& sql) {
        return queryDatabase(QStringLiteral("SELECT ") + sql + QStringLiteral(" FROM library"));
    }
    QString statusOf(const QString& name) {
        return queryDatabase(QStringLiteral("SELECT json_extract(data, '$.status') FROM library "
                                            "WHERE json_extract(data, '$.originalName') = '%1'")
                                 .arg(name));
    }
    // "添加资源" → "选择文件" → the file's name typed after the music folder the dialog opens in.
    void importThroughPicker(const QString& name) {
        const int before = rows(QStringLiteral("count(*)")).toInt();
        ASSERT_TRUE(click(window_, kAddResource));
        ASSERT_TRUE(waitUntil([&] {
            return pixelIs(window_, {440, 360}, rgb(colours_.surfaceContainerHigh));
        })) << keep(window_, "no-import-choices").toStdString();
        ASSERT_TRUE(click(window_, kChoicePick));
        // Qt's dialog, on the dialogs' colour left of ours.
        ASSERT_TRUE(waitUntil([&] {
            return shareOfColour(screenshot(window_.id), QRect(342, 162, 16, 390),
                                 rgb(colours_.surfaceContainerHigh)) > 0.97;
        })) << keep(window_, "no-file-dialog").toStdString();
        ASSERT_TRUE(pressKeys({QStringLiteral("ctrl+l"), QStringLiteral("End")}));
        ASSERT_TRUE(typeText(QStringLiteral("/") + name));
        ASSERT_TRUE(pressKeys({QStringLiteral("Return")}));
        ASSERT_TRUE(waitUntil([&] {
            return rows(QStringLiteral("count(*)")).toInt() == before + 1;
        })) << keep(window_, "not-imported").toStdString();
        // Inspected: its row offers "转换".
        ASSERT_TRUE(waitUntil([&] { return statusOf(name) == QLatin1String("needsConversion"); }))
            << statusOf(name).toStdString();
    }
    // The icon as the window manager reads it: (width, height, ARGB pixels) entries.
    std::vector<std::tuple<int, int, std::vector<quint32>>> windowIcons(const WindowInfo& window) {
        const auto out =
            runIn(*ns_, QStringLiteral("xprop"),
                  {QStringLiteral("-id"), window.id, QStringLiteral("-notype"),
                   QStringLiteral("-f"), QStringLiteral("_NET_WM_ICON"), QStringLiteral("32c"),
                   QStringLiteral("=$0+\\n"), QStringLiteral("_NET_WM_ICON")},
                  userEnvironment());
        std::vector<std::tuple<int, int, std::vector<quint32>>> icons;
        if (!out) {
            return icons;
        }
        const QString text = QString::fromUtf8(*out).section(u'=', 1);
        std::vector<quint32> values;
        for (const QString& part : text.split(u',', Qt::SkipEmptyParts)) {
            bool ok = false;
            const quint32 value = part.trimmed().toUInt(&ok);
            if (ok) {
                values.push_back(value);
            }
        }
        size_t at = 0;
        while (at + 2 <= values.size()) {
            const int w = static_cast<int>(values[at]);
            const int h = static_cast<int>(values[at + 1]);
            const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
            if (w <= 0 || h <= 0 || at + 2 + n > values.size()) {
                break;
            }
            icons.emplace_back(
                w, h, std::vector<quint32>(values.begin() + at + 2, values.begin() + at + 2 + n));
            at += 2 + n;
        }
        return icons;
    }

    theme::ColorScheme colours_;
    QProcess first_;
    QProcess second_;
    QByteArray firstLog_;
    QByteArray secondLog_;
    WindowInfo window_;
};

TEST_F(DataFolderLockTest, ASecondProgramOnTheSameHomeChangesNothingWhileTheFirstWorks) {
    first_.setProcessChannelMode(QProcess::MergedChannels);
    start(first_, kBinDir + QStringLiteral("/quorel"), {});
    const auto firstWindow = waitForWindow();
    ASSERT_TRUE(firstWindow.has_value()) << drain(first_, firstLog_).toStdString();
    window_ = *firstWindow;
    ASSERT_TRUE(waitUntil([&] {
        return drain(first_, firstLog_).contains("first-frame shell ") ||
               first_.state() != QProcess::Running;
    }));
    ASSERT_TRUE(firstLog_.contains("first-frame shell ")) << firstLog_.toStdString();

    // The window carries the program's icon: our tile, the equaliser's white bars on the forest
    // accent, at the sizes task bars ask for.
    const auto icons = windowIcons(window_);
    std::vector<int> sizes;
    for (const auto& [w, h, pixels] : icons) {
        EXPECT_EQ(w, h);
        sizes.push_back(w);
        if (w == 64) {
            EXPECT_EQ(pixels[32 * 64 + 32], 0xFFFFFFFFu) << "the middle bar";
            EXPECT_EQ(pixels[6 * 64 + 32], 0xFF25664Cu) << "the tile above it";
            EXPECT_EQ(pixels[0] >> 24, 0u) << "a rounded corner";
        }
    }
    for (const int size : {16, 32, 48, 64, 128}) {
        EXPECT_TRUE(std::find(sizes.begin(), sizes.end(), size) != sizes.end())
            << "no icon of " << size << " x " << size;
    }

    ASSERT_TRUE(click(window_, kLibraryNav));
    ASSERT_TRUE(waitUntil([&] {
        return pixelIs(window_, kAddResource - QPoint(48, 0), rgb(colours_.primary));
    })) << keep(window_, "library-not-shown").toStdString();
    ASSERT_NO_FATAL_FAILURE(importThroughPicker(QStringLiteral("keep.wav")));
    ASSERT_NO_FATAL_FAILURE(importThroughPicker(QStringLiteral("gone.wav")));
    const auto before = snapshot(dataFolder());

    // The second program: its error screen over the first window, the folder named in its text.
    second_.setProcessChannelMode(QProcess::MergedChannels);
    start(second_, kBinDir + QStringLiteral("/quorel"), {});
    const QByteArray text =
        QStringLiteral("StateError: 另一个奎若正在使用数据文件夹：%1。请先关闭它，"
                       "再点“重试”。")
            .arg(dataFolder())
            .toUtf8();
    ASSERT_TRUE(waitUntil([&] {
        return drain(second_, secondLog_).contains("first-frame error ") ||
               second_.state() != QProcess::Running;
    }));
    ASSERT_TRUE(secondLog_.contains("first-frame error ")) << secondLog_.toStdString();
    EXPECT_TRUE(secondLog_.contains(text)) << secondLog_.toStdString();
    EXPECT_FALSE(secondLog_.contains("first-frame shell "));
    WindowInfo secondWindow;
    ASSERT_TRUE(waitUntil([&] {
        const QString tree = xwininfo({QStringLiteral("-root"), QStringLiteral("-children")});
        static const QRegularExpression line(QStringLiteral(R"(^\s*(0x[0-9a-f]+) "奎若":)"),
                                             QRegularExpression::MultilineOption);
        for (auto it = line.globalMatch(tree); it.hasNext();) {
            const QString id = it.next().captured(1);
            if (id != window_.id) {
                secondWindow.id = id;
                return true;
            }
        }
        return false;
    }));
    ASSERT_TRUE(waitUntil([&] { return pixelIs(secondWindow, kRetry, QColor(0x25, 0x66, 0x4c)); }))
        << keep(secondWindow, "no-error-screen").toStdString();
    keep(secondWindow, "second-program");
    EXPECT_EQ(snapshot(dataFolder()), before) << "the second start touched the folder";

    // "重试" while the first still runs: the same screen, and still nothing touched.
    ASSERT_TRUE(click(secondWindow, kRetry));
    ASSERT_TRUE(waitUntil([&] {
        return drain(second_, secondLog_).count("Quorel initialization failed") == 2;
    })) << secondLog_.toStdString();
    EXPECT_EQ(secondLog_.count(text), 2);
    EXPECT_EQ(snapshot(dataFolder()), before) << "the retry touched the folder";

    // Meanwhile the first converts one item and removes the other (its window raised again,
    // there being no window manager to do it).
    ASSERT_TRUE(xdotool({QStringLiteral("windowraise"), window_.id}));
    ASSERT_TRUE(click(window_, kSecondRowConvert));
    ASSERT_TRUE(waitUntil([&] { return statusOf(QStringLiteral("keep.wav")) == "ready"; }, 30000))
        << statusOf(QStringLiteral("keep.wav")).toStdString()
        << keep(window_, "not-converted").toStdString();
    ASSERT_TRUE(waitUntil([&] {
        if (!pixelIs(window_, kConfirmRemove, rgb(colours_.primary))) {
            click(window_, kFirstRowMenu);
            click(window_, kRemoveEntry);
            QThread::msleep(300);
        }
        return pixelIs(window_, kConfirmRemove, rgb(colours_.primary));
    })) << keep(window_, "no-remove-confirmation").toStdString();
    ASSERT_TRUE(click(window_, kConfirmRemove));
    ASSERT_TRUE(waitUntil([&] { return rows(QStringLiteral("count(*)")) == "1"; }))
        << keep(window_, "not-removed").toStdString();

    for (QProcess* process : {&second_, &first_}) {
        ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
        ASSERT_TRUE(waitForExit(*process, 10000));
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0);
    }
    drain(second_, secondLog_);
    EXPECT_FALSE(secondLog_.contains("first-frame shell ")) << secondLog_.toStdString();

    // Exactly the first's items, each file named by its row and nothing else.
    ASSERT_EQ(rows(QStringLiteral("json_extract(data, '$.originalName')")), "keep.wav");
    EXPECT_EQ(statusOf(QStringLiteral("keep.wav")), "ready");
    const QString original = rows(QStringLiteral("json_extract(data, '$.originalPath')"));
    const QString copy = rows(QStringLiteral("json_extract(data, '$.playablePath')"));
    QStringList files;
    for (const auto& [path, seen] : snapshot(dataFolder() + QStringLiteral("/library"))) {
        if (seen != QLatin1String("folder")) {
            files << path;
        }
    }
    files.sort();
    QStringList named = {original, copy};
    named.sort();
    EXPECT_EQ(files, named);
    EXPECT_TRUE(QDir(dataFolder() + QStringLiteral("/temp"))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty());
    EXPECT_EQ(
        runIn(*ns_, QStringLiteral("flac"), {QStringLiteral("-t"), QStringLiteral("-s"), copy})
            .has_value(),
        true)
        << "the playable copy fails flac -t";
}

} // namespace
