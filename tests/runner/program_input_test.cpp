// The program driven as a user drives it, through real input (XTest) on its real window: files
// and folders chosen in Qt's own file and folder dialogs, which only the real window shows, end
// up in the library and on the scan page; the dialogs open in the music folder and carry the
// theme's colours in both themes; without a module they need, they say so and nothing crashes.
#include "app/theme/quorel_theme.h"
#include "portal_bus.h"
#include "program_fixture.h"

#include <QElapsedTimer>
#include <QLibraryInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>

namespace {

using namespace quorel::test::program;
using quorel::test::haveProgram;
using quorel::test::TempDir;
namespace theme = quorel::app;

// Places on the 1280 x 720 desktop window, at the middle of what a user clicks.
const QPoint kLibraryNav(75, 146);
const QPoint kAddResource(1198, 97);
const QPoint kChoiceScan(640, 346);
const QPoint kChoicePick(640, 419);
const QPoint kAddFolder(279, 196);
// Around its label, inside the button.
const QRect kAddFolderLabel(242, 186, 74, 20);
const QPoint kSelectAllBelowOneChip(174, 288);
// The left end of the scan page's filled "加入资源库", beside its label.
const QPoint kAddToLibrary(364, 684);
// Inside Qt's dialogs (600 x 400, centred in the window) but outside ours (420 wide): their
// left padding, top to bottom on the dialog's background, where the pages behind show cards,
// fields and gaps of other colours.
const QRect kQtDialogPadding(342, 162, 16, 390);
// Qt's dialog, as the window shows it centred.
const QRect kQtDialog(340, 160, 600, 400);
// Where the dialogs' "取消" and "打开" labels stand (the file dialog's a little lower), and the
// folder dialog's accept button.
const QRect kQtDialogCancel(775, 500, 70, 50);
const QRect kQtDialogOpen(850, 500, 80, 50);
const QPoint kFolderDialogOpen(888, 516);
const QRect kFolderDialogOpenLabel(860, 500, 60, 32);
// The underline of the dialog's path field while it has the focus.
const QRect kFolderDialogPathUnderline(440, 259, 460, 2);
// The library's list card: its sides, and a point inside it left of the first row's tile.
const int kListCardLeft = 240;
const int kListCardRight = 1248;
const QPoint kListCardBesideFirstTile(250, 470);

QColor rgb(uint32_t argb) {
    return QColor::fromRgba(argb);
}

bool near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The share of `rect`'s pixels near a Material default accent (pink, light and dark forms):
// a control of Qt's left in the toolkit's colours shows them.
double shareOfPink(const QImage& image, const QRect& rect) {
    const QColor pinks[] = {QColor(0xe9, 0x1e, 0x63), QColor(0xf4, 0x8f, 0xb1),
                            QColor(0xff, 0x40, 0x81)};
    int pink = 0;
    int all = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            ++all;
            const QColor c = image.pixelColor(x, y);
            for (const QColor& p : pinks) {
                if (near(c, p, 24)) {
                    ++pink;
                    break;
                }
            }
        }
    }
    return all == 0 ? 0.0 : static_cast<double>(pink) / all;
}

// The colour of the text drawn in `rect` over `background`: the mean of the quarter of its
// pixels farthest from the background (the label's strokes, not their smoothed edges).
QColor inkColour(const QImage& image, const QRect& rect, QColor background) {
    std::vector<std::pair<int, QColor>> ink;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int distance = std::abs(c.red() - background.red()) +
                                 std::abs(c.green() - background.green()) +
                                 std::abs(c.blue() - background.blue());
            if (distance > 90) {
                ink.emplace_back(distance, c);
            }
        }
    }
    if (ink.empty()) {
        return {};
    }
    std::sort(ink.begin(), ink.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    const size_t strokes = std::max<size_t>(1, ink.size() / 4);
    int r = 0, g = 0, b = 0;
    for (size_t i = 0; i < strokes; ++i) {
        r += ink[i].second.red();
        g += ink[i].second.green();
        b += ink[i].second.blue();
    }
    const int n = static_cast<int>(strokes);
    return QColor(r / n, g / n, b / n);
}

// The bounds of the text drawn in `rect` over `background` (its pixels far from it).
QRect inkBounds(const QImage& image, const QRect& rect, QColor background) {
    QRect bounds;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                    std::abs(c.blue() - background.blue()) >
                90) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

std::string describe(const QRect& rect) {
    return std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " +
           std::to_string(rect.width()) + "x" + std::to_string(rect.height());
}

// How many of `rect`'s pixels are within 6 per channel of `colour`.
int pixelsOf(const QImage& image, const QRect& rect, QColor colour) {
    return static_cast<int>(shareOfColour(image, rect, colour) * rect.width() * rect.height() +
                            0.5);
}

struct ThemeCase {
    const char* name;
    theme::Brightness brightness;
    QStringList portal; // the desktop's colour scheme: 1 dark, 2 light
};

void PrintTo(const ThemeCase& theme, std::ostream* out) {
    *out << theme.name;
}

const ThemeCase kThemes[] = {
    {"light", theme::Brightness::light, {QStringLiteral("--scheme"), QStringLiteral("2")}},
    {"dark", theme::Brightness::dark, {QStringLiteral("--scheme"), QStringLiteral("1")}},
};

class ProgramInputTest : public ProgramFixture, public testing::WithParamInterface<ThemeCase> {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        for (const char* tool : {"xdotool", "sqlite3", "dbus-daemon"}) {
            if (!haveProgram(tool)) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        bus_ = std::make_unique<quorel::test::PortalBus>(GetParam().portal);
        ASSERT_TRUE(bus_->ok());
        sessionBus_ = bus_->address();
        reportFirstFrames_ = true;
        colours_ = theme::quorelTheme(GetParam().brightness).colors;
        // The first default media folder, where the pickers open.
        QDir().mkpath(home() + QStringLiteral("/Music"));
    }
    void TearDown() override {
        if (program_.state() != QProcess::NotRunning) {
            program_.kill();
            program_.waitForFinished(5000);
        }
    }

    // Starts `command` (the program unless given) and waits for the shell in the theme asked for.
    void startProgram(const QString& command = kBinDir + QStringLiteral("/quorel"),
                      const QStringList& arguments = {}) {
        program_.setProcessChannelMode(QProcess::MergedChannels);
        start(program_, command, arguments);
        const auto window = waitForWindow();
        ASSERT_TRUE(window.has_value()) << drain(program_, log_).toStdString();
        window_ = *window;
        ASSERT_TRUE(waitUntil([&] {
            return drain(program_, log_).contains("first-frame shell ") ||
                   program_.state() != QProcess::Running;
        })) << log_.toStdString();
        ASSERT_TRUE(log_.contains("first-frame shell ")) << log_.toStdString();
        // The scheme arrives after the first frame; the page then moves to it over 200 ms.
        ASSERT_TRUE(waitUntil([&] {
            return pixelIs(window_, {1270, 2}, rgb(colours_.surface));
        })) << "the window never took the "
            << GetParam().name << " theme";
    }
    bool qtDialogShown() {
        return shareOfColour(screenshot(window_.id), kQtDialogPadding,
                             rgb(colours_.surfaceContainerHigh)) > 0.97;
    }

    void openLibrary() {
        ASSERT_TRUE(click(window_, kLibraryNav));
        // The heading's filled button is there once the page is.
        ASSERT_TRUE(waitUntil([&] {
            return pixelIs(window_, kAddResource - QPoint(48, 0), rgb(colours_.primary));
        })) << keep("library-not-shown").toStdString();
    }
    // "添加资源" and then one of its two choices.
    void choose(QPoint choice) {
        ASSERT_TRUE(click(window_, kAddResource));
        // Our own dialog, 420 wide in the middle of the window: its left padding.
        ASSERT_TRUE(waitUntil([&] {
            return pixelIs(window_, {440, 360}, rgb(colours_.surfaceContainerHigh));
        })) << keep("no-import-choices").toStdString();
        ASSERT_TRUE(click(window_, choice));
        sinceChoice_.start();
    }
    // "添加资源" → "扫描本机", until the page's first scan is over: "添加文件夹" takes a press only
    // then (its label turns from the disabled grey to the primary colour).
    void openScanPage() {
        ASSERT_NO_FATAL_FAILURE(choose(kChoiceScan));
        // The scan page covers the window, side bar included.
        ASSERT_TRUE(waitUntil([&] {
            return pixelIs(window_, {100, 400}, rgb(colours_.surface));
        })) << keep("no-scan-page").toStdString();
        ASSERT_TRUE(waitUntil([&] {
            const QColor label =
                inkColour(screenshot(window_.id), kAddFolderLabel, rgb(colours_.surface));
            return label.isValid() && near(label, rgb(colours_.primary), 48);
        })) << keep("add-folder-disabled").toStdString()
            << "\n"
            << drain(program_, log_).toStdString();
        // The choices dialog shrinks away for 220 ms after the choice (the style's exit), and
        // until then its dimmer takes every press, though it has faded out by 150 ms and is
        // never seen on the dark page: no pixel tells when it is gone. A user's next press
        // comes later than that; the test waits a second from the choice.
        QThread::msleep(
            static_cast<unsigned long>(std::max<qint64>(0, 1000 - sinceChoice_.elapsed())));
    }
    // Probes Qt's dialog against the theme and keeps its picture.
    void expectThemed(const QString& name) {
        const QImage shot = screenshot(window_.id);
        ASSERT_FALSE(shot.isNull());
        const QString kept = keepScreenshot(shot, name);
        std::printf("kept %s\n", kept.toStdString().c_str());
        // The dialog's own background (its left padding, top to bottom) is the theme's.
        EXPECT_GT(shareOfColour(shot, kQtDialogPadding, rgb(colours_.surfaceContainerHigh)), 0.97)
            << kept.toStdString();
        // "取消" in the theme's primary colour (its smoothing tints the edges), nothing in the
        // toolkit's pink.
        const QColor cancel = inkColour(shot, kQtDialogCancel, rgb(colours_.surfaceContainerHigh));
        EXPECT_TRUE(cancel.isValid() && near(cancel, rgb(colours_.primary), 48))
            << cancel.name().toStdString() << " " << kept.toStdString();
        EXPECT_EQ(shareOfPink(shot, kQtDialog), 0.0) << kept.toStdString();
        // Both buttons read in Chinese: two Han characters of the 14-pixel button font, about
        // 28 wide and 13 high, where "CANCEL" and "OPEN" in capitals are lower and "CANCEL"
        // twice as wide.
        for (const QRect& label : {kQtDialogCancel, kQtDialogOpen}) {
            const QRect ink = inkBounds(shot, label, rgb(colours_.surfaceContainerHigh));
            EXPECT_TRUE(ink.width() >= 24 && ink.width() <= 32 && ink.height() >= 12 &&
                        ink.height() <= 16)
                << describe(ink) << " " << kept.toStdString();
        }
    }
    QString keep(const QString& what) {
        return keepScreenshot(
            screenshot(window_.id),
            QStringLiteral("ProgramInputTest-%1-%2").arg(QLatin1String(GetParam().name), what));
    }
    int itemsFrom(const QString& nameLike) {
        return queryDatabase(QStringLiteral("SELECT count(*) FROM library WHERE "
                                            "json_extract(data, '$.sourceKeys[0]') LIKE '%%1%'")
                                 .arg(nameLike))
            .toInt();
    }
    // The program is still up, and nothing it loads failed to load.
    void expectHealthyAndClose() {
        ASSERT_EQ(program_.state(), QProcess::Running) << drain(program_, log_).toStdString();
        ::kill(static_cast<pid_t>(program_.processId()), SIGTERM);
        ASSERT_TRUE(waitForExit(program_, 10000));
        EXPECT_EQ(program_.exitCode(), 0);
        drain(program_, log_);
        EXPECT_FALSE(log_.contains("Failed to load")) << log_.toStdString();
        // No binding of our QML assigned what its property cannot hold.
        EXPECT_FALSE(log_.contains("Unable to assign")) << log_.toStdString();
    }

    std::unique_ptr<quorel::test::PortalBus> bus_;
    theme::ColorScheme colours_;
    QProcess program_;
    QElapsedTimer sinceChoice_;
    QByteArray log_;
    WindowInfo window_;
};

TEST_P(ProgramInputTest, AFileChosenInTheFileDialogIsImported) {
    quorel::test::writeWav16(home().toStdString() + "/Music/tone.wav", 48000, 2,
                             quorel::test::sineTone(48000, 2, 48000));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(openLibrary());
    ASSERT_NO_FATAL_FAILURE(choose(kChoicePick));
    ASSERT_TRUE(waitUntil([&] { return qtDialogShown(); })) << keep("no-file-dialog").toStdString();
    ASSERT_NO_FATAL_FAILURE(expectThemed(QStringLiteral("file-dialog-%1").arg(GetParam().name)));

    // The path field (Ctrl+L) starts with the folder the dialog shows: only when that is the
    // music folder does the name typed after it name the file.
    ASSERT_TRUE(pressKeys({QStringLiteral("ctrl+l"), QStringLiteral("End")}));
    ASSERT_TRUE(typeText(QStringLiteral("/tone.wav")));
    ASSERT_TRUE(pressKeys({QStringLiteral("Return")}));
    ASSERT_TRUE(waitUntil([&] { return itemsFrom(QStringLiteral("/Music/tone.wav")) == 1; }))
        << keep("not-imported").toStdString() << drain(program_, log_).toStdString();
    EXPECT_TRUE(waitUntil([&] { return !qtDialogShown(); }));
    // Its row: the first row's tile with the note icon, where the empty panel was.
    ASSERT_TRUE(waitUntil([&] {
        return pixelsOf(screenshot(window_.id), QRect(240, 440, 60, 80), rgb(colours_.primary)) >=
               10;
    })) << keep("no-row").toStdString();
    // The list card ends below the row with the theme's rounded corners: the page shows in its
    // bottom corners, the card just inside them.
    const QImage shot = screenshot(window_.id);
    const QString kept = keepScreenshot(
        shot,
        QStringLiteral("ProgramInputTest-%1-library-row").arg(QLatin1String(GetParam().name)));
    const QColor card = rgb(colours_.surfaceContainerLowest);
    const QColor page = rgb(colours_.surface);
    int bottom = kListCardBesideFirstTile.y();
    while (bottom < shot.height() &&
           near(shot.pixelColor(kListCardBesideFirstTile.x(), bottom), card, 6)) {
        ++bottom;
    }
    ASSERT_LT(bottom, shot.height() - 20) << kept.toStdString();
    for (const auto& [outside, inside] :
         {std::pair{QPoint(kListCardLeft + 1, bottom - 2), QPoint(kListCardLeft + 9, bottom - 9)},
          std::pair{QPoint(kListCardRight - 2, bottom - 2),
                    QPoint(kListCardRight - 10, bottom - 9)}}) {
        EXPECT_TRUE(near(shot.pixelColor(outside), page, 6))
            << shot.pixelColor(outside).name().toStdString() << " at " << outside.x() << ","
            << outside.y() << " " << kept.toStdString();
        EXPECT_TRUE(near(shot.pixelColor(inside), card, 6))
            << shot.pixelColor(inside).name().toStdString() << " " << kept.toStdString();
    }
    ASSERT_NO_FATAL_FAILURE(expectHealthyAndClose());
}

TEST_P(ProgramInputTest, AFolderChosenInTheFolderDialogIsListedOnTheScanPage) {
    // The only media file, outside the default folders: only the folder dialog lists it.
    QDir().mkpath(home() + QStringLiteral("/zzother/nested"));
    // A folder the music folder holds, so the dialog has a row to show at first.
    QDir().mkpath(home() + QStringLiteral("/Music/Albums"));
    quorel::test::writeWav16(home().toStdString() + "/zzother/nested/deep.wav", 48000, 2,
                             quorel::test::sineTone(48000, 2, 24000));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(openLibrary());
    ASSERT_NO_FATAL_FAILURE(openScanPage());
    // One press opens it: a second one outside the opening dialog would close it again.
    ASSERT_TRUE(click(window_, kAddFolder));
    ASSERT_TRUE(waitUntil([&] { return qtDialogShown(); }))
        << keep("no-folder-dialog").toStdString() << "\n"
        << drain(program_, log_).toStdString();
    ASSERT_NO_FATAL_FAILURE(expectThemed(QStringLiteral("folder-dialog-%1").arg(GetParam().name)));

    // From the music folder one up and into the other folder; had the dialog opened anywhere
    // else, the path would name nothing and the dialog would stay where it was.
    ASSERT_TRUE(pressKeys({QStringLiteral("ctrl+l"), QStringLiteral("End")}));
    ASSERT_TRUE(typeText(QStringLiteral("/../zzother")));
    ASSERT_TRUE(pressKeys({QStringLiteral("Return")}));
    // The field gives way to the folder's crumbs and "打开" is enabled again; when the dialog
    // keeps the field open (as Qt's does when the folder it left had a row to highlight), "打开"
    // is disabled and the user closes the field with Escape first. Until Return is handled the
    // field is still shown over an enabled "打开", so only one of the two counts as an answer.
    const auto openEnabled = [&](const QImage& shot) {
        const QColor open =
            inkColour(shot, kFolderDialogOpenLabel, rgb(colours_.surfaceContainerHigh));
        return open.isValid() && near(open, rgb(colours_.primary), 48);
    };
    const auto pathFieldShown = [&](const QImage& shot) {
        return shareOfColour(shot, kFolderDialogPathUnderline, rgb(colours_.primary)) > 0.5;
    };
    bool fieldStays = false;
    ASSERT_TRUE(waitUntil([&] {
        const QImage shot = screenshot(window_.id);
        fieldStays = pathFieldShown(shot);
        return openEnabled(shot) != fieldStays;
    })) << keep("folder-dialog-stuck").toStdString();
    if (fieldStays) {
        ASSERT_TRUE(pressKeys({QStringLiteral("Escape")}));
        ASSERT_TRUE(waitUntil([&] { return openEnabled(screenshot(window_.id)); }))
            << keep("folder-dialog-open-disabled").toStdString();
    }
    ASSERT_TRUE(click(window_, kFolderDialogOpen));
    ASSERT_TRUE(waitUntil([&] { return !qtDialogShown(); }))
        << keep("folder-dialog-stays").toStdString();

    // Listed: "全选当前列表" (under the folder's chip) has something to tick only then, and
    // "加入资源库" takes it in.
    ASSERT_TRUE(waitUntil([&] {
        click(window_, kSelectAllBelowOneChip);
        return pixelIs(window_, kAddToLibrary, rgb(colours_.primary));
    })) << keep("folder-not-listed").toStdString();
    ASSERT_TRUE(click(window_, kAddToLibrary));
    ASSERT_TRUE(waitUntil([&] {
        return itemsFrom(QStringLiteral("/zzother/nested/deep.wav")) == 1;
    })) << keep("not-imported").toStdString()
        << drain(program_, log_).toStdString();
    ASSERT_NO_FATAL_FAILURE(expectHealthyAndClose());
}

INSTANTIATE_TEST_SUITE_P(Themes, ProgramInputTest, testing::ValuesIn(kThemes),
                         [](const testing::TestParamInfo<ThemeCase>& info) {
                             return std::string(info.param.name);
                         });

// Qt's dialogs without the folder model they are built on, as on a machine that lacks the
// module: the pickers say so, and the program stays up.
class ProgramWithoutDialogModuleTest : public ProgramInputTest {};

TEST_P(ProgramWithoutDialogModuleTest, ThePickersSaySoAndNothingCrashes) {
    if (!haveProgram("mount")) {
        GTEST_SKIP() << "mount is not installed";
    }
    const QString module = QLibraryInfo::path(QLibraryInfo::QmlImportsPath) +
                           QStringLiteral("/Qt/labs/folderlistmodel");
    ASSERT_TRUE(QFileInfo(module).isDir()) << module.toStdString();
    const QString empty = QString::fromStdString(dir_.file("empty"));
    QDir().mkpath(empty);
    // A mount namespace of the program's own, where the module's folder is empty.
    ASSERT_NO_FATAL_FAILURE(
        startProgram(QStringLiteral("unshare"),
                     {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                      QStringLiteral("private"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                      QStringLiteral("mount --bind \"$1\" \"$2\" && exec \"$3\""),
                      QStringLiteral("sh"), empty, module, kBinDir + QStringLiteral("/quorel")}));
    ASSERT_NO_FATAL_FAILURE(openLibrary());
    ASSERT_NO_FATAL_FAILURE(choose(kChoicePick));
    // A transient message at the bottom of the window, on the primary container.
    ASSERT_TRUE(waitUntil([&] {
        return shareOfColour(screenshot(window_.id), QRect(420, 640, 440, 75),
                             rgb(colours_.primaryContainer)) > 0.2;
    })) << keep("no-message").toStdString();
    keep(QStringLiteral("file-picker-unavailable"));
    EXPECT_FALSE(qtDialogShown());
    ASSERT_EQ(program_.state(), QProcess::Running) << drain(program_, log_).toStdString();

    // The scan page's folder dialog: its error notice instead.
    ASSERT_NO_FATAL_FAILURE(openScanPage());
    ASSERT_TRUE(click(window_, kAddFolder));
    // Its mark and text in the error colour, under the toolbar.
    ASSERT_TRUE(waitUntil([&] {
        return pixelsOf(screenshot(window_.id), QRect(120, 220, 1040, 200), rgb(colours_.error)) >=
               40;
    })) << keep("no-error-notice").toStdString()
        << "\n"
        << drain(program_, log_).toStdString();
    keep(QStringLiteral("folder-picker-unavailable"));
    EXPECT_FALSE(qtDialogShown());
    ASSERT_EQ(program_.state(), QProcess::Running) << drain(program_, log_).toStdString();
    ::kill(static_cast<pid_t>(program_.processId()), SIGTERM);
    ASSERT_TRUE(waitForExit(program_, 10000));
    EXPECT_EQ(program_.exitCode(), 0);
    drain(program_, log_);
    EXPECT_TRUE(log_.contains("picker cannot be shown")) << log_.toStdString();
}

INSTANTIATE_TEST_SUITE_P(LightTheme, ProgramWithoutDialogModuleTest, testing::Values(kThemes[0]),
                         [](const testing::TestParamInfo<ThemeCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
