/*
 * Checks the media-scan side of the plugin. It covers ValidateLocalMediaPath's accept and reject
 * texts, and how openMedia and revealMedia hand a file to xdg-mime, xdg-open or the file manager
 * over D-Bus. It also covers how defaultFolders reads user-dirs.dirs. isolatedServices supplies a
 * RecordingLauncher that records each program run and answers with a scripted result.
 * PrivateDesktopBus supplies the fake desktop services, whose State shows what they received.
 */
#include "plugin_harness.h"

#include "media_opener.h"
#include "media_path_validation.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>

using namespace quorel::test;
using quorel::toolkit::EncodableList;
using quorel::toolkit::EncodableValue;
using quorel::toolkit::MethodResponse;
using quorel_platform::ValidateLocalMediaPath;

namespace {

// An empty string means the locator was accepted, so the table below uses "" for valid paths; any
// other exception propagates.
std::string reason(const std::string& locator) {
    try {
        ValidateLocalMediaPath(locator);
        return "";
    } catch (const quorel_platform::InvalidMediaPath& e) {
        return e.what();
    }
}

// A one-byte file, enough to exist as a regular file.
void touch(const std::string& path) {
    writeBytes(path, {0});
}

} // namespace

TEST(MediaPathValidation, TheTableOfLocators) {
    TempDir dir;
    const std::string d = dir.path().string();
    std::filesystem::create_directories(d + "/Music.d");
    // A directory with a media extension shows that existing alone is not enough.
    std::filesystem::create_directories(d + "/x.mp3");
    touch(d + "/Song.MP3");
    touch(d + "/Music.d/file");
    touch(d + "/noext");
    touch(d + "/b.txt");
    touch(d + "/odd \" < > | ? * name.flac");
    touch(d + "/.mp3");
    // Accepted: an upper-case extension, doubled slashes with "..", shell-special characters, and
    // a file named only ".mp3". Rejected as invalid: empty, relative, trailing-slash and root
    // paths, control characters and bytes outside printable text, an embedded NUL and an over-long
    // path. After those come targets that do not exist as files, including a directory, and then
    // wrong or missing extensions.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {d + "/Song.MP3", ""},
        {d + "//Music.d/../Song.MP3", ""},
        {d + "/odd \" < > | ? * name.flac", ""},
        {d + "/.mp3", ""},
        {"", "Invalid media path"},
        {"Song.MP3", "Invalid media path"},
        {"./Song.MP3", "Invalid media path"},
        {d + "/Song.MP3/", "Invalid media path"},
        {"/", "Invalid media path"},
        {d + "/a\nb.mp3", "Invalid media path"},
        {d + "/a\rb.mp3", "Invalid media path"},
        {d + "/a\tb.mp3", "Invalid media path"},
        {d + "/a\x7f.mp3", "Invalid media path"},
        {d + "/a\xC2\x85.mp3", "Invalid media path"},
        {d + "/\xFF.mp3", "Invalid media path"},
        {std::string("/tmp/a\0.mp3", 11), "Invalid media path"},
        {"/" + std::string(32767, 'a'), "Invalid media path"},
        {d + "/missing.mp3", "Media file does not exist"},
        {d + "/x.mp3", "Media file does not exist"},
        {"/dev/null.mp3", "Media file does not exist"},
        {d + "/noext", "Not a media file"},
        {d + "/Music.d/file", "Not a media file"},
        {d + "/b.txt", "Not a media file"},
    };
    for (const auto& [locator, expected] : cases) {
        EXPECT_EQ(reason(locator), expected) << locator;
    }
    // The returned path is normalized, so "//Music.d/../Song.MP3" under d becomes "/Song.MP3"
    // under d.
    EXPECT_EQ(ValidateLocalMediaPath(d + "//Music.d/../Song.MP3"), d + "/Song.MP3");
    // Network and FUSE mounts are not local; ordinary and memory file systems are.
    EXPECT_TRUE(quorel_platform::isRemoteFileSystemType(0x6969));
    EXPECT_TRUE(quorel_platform::isRemoteFileSystemType(0xFF534D42));
    EXPECT_TRUE(quorel_platform::isRemoteFileSystemType(0x65735546));
    EXPECT_FALSE(quorel_platform::isRemoteFileSystemType(0xEF53));
    EXPECT_FALSE(quorel_platform::isRemoteFileSystemType(0x01021994));
}

TEST(OpenMedia, ThePathGoesToXdgOpenAsOneArgument) {
    TempDir dir;
    // The name is full of shell syntax; it must reach xdg-open unchanged as its single argument.
    const std::string file = dir.file("a \"b\" <c> | d? *; $(rm -rf x).mp3");
    touch(file);
    auto services = isolatedServices();
    auto launcher = std::static_pointer_cast<RecordingLauncher>(services.launcher);
    PluginHarness h(services);
    const auto r = h.scan("openMedia", args({{"locator", EncodableValue(file)}}));
    EXPECT_TRUE(r.ok()) << r.errorMessage;
    // xdg-mime is asked for the default handler of audio/mpeg first, then xdg-open runs.
    ASSERT_EQ(launcher->runs.size(), 2u);
    EXPECT_EQ(launcher->runs[0].program, "/usr/bin/xdg-mime");
    EXPECT_EQ(launcher->runs[0].arguments, (QStringList{"query", "default", "audio/mpeg"}));
    EXPECT_EQ(launcher->runs[1].program, "/usr/bin/xdg-open");
    EXPECT_EQ(launcher->runs[1].arguments, QStringList{QString::fromStdString(file)});
}

TEST(OpenMedia, EachFailureHasItsAnswer) {
    TempDir dir;
    const std::string file = dir.file("song.flac");
    touch(file);
    auto services = isolatedServices();
    auto launcher = std::static_pointer_cast<RecordingLauncher>(services.launcher);
    PluginHarness h(services);

    // Each bad argument set (none, null, a non-string locator, the wrong key, a relative path)
    // gives the same open_arguments error from both methods, and nothing is launched.
    for (const auto& a : {std::optional<EncodableValue>(), std::optional(EncodableValue()),
                          std::optional(args({{"locator", EncodableValue(int32_t{1})}})),
                          std::optional(args({{"path", EncodableValue(file)}})),
                          std::optional(args({{"locator", EncodableValue("relative.mp3")}}))}) {
        for (const char* method : {"openMedia", "revealMedia"}) {
            const auto r = h.scan(method, a);
            EXPECT_EQ(r.errorCode, "open_arguments");
            EXPECT_EQ(r.errorMessage, quorel_platform::kOpenArgumentsText);
        }
    }
    EXPECT_TRUE(launcher->runs.empty());

    struct Case {
        quorel_platform::LaunchResult mime;
        quorel_platform::LaunchResult open;
        const char* code;
        const char* text;
    };
    // In order: an empty xdg-mime answer means no default player; a player with a nonzero xdg-open
    // exit is open_failed; neither program starting is open_failed. In the last case, a failed
    // mime query with xdg-open still running counts as success, shown by empty code and text.
    const std::vector<Case> cases = {
        {{true, 0, false, ""},
         {true, 0, false, ""},
         "open_failed",
         quorel_platform::kNoDefaultPlayerText},
        {{true, 0, false, "player.desktop\n"},
         {true, 4, false, ""},
         "open_failed",
         quorel_platform::kOpenFailedText},
        {{false, -1, false, ""},
         {false, -1, false, ""},
         "open_failed",
         quorel_platform::kOpenFailedText},
        {{false, -1, false, ""}, {true, 0, true, ""}, "", ""},
    };
    for (const auto& c : cases) {
        // Captures c by reference and is replaced each iteration; the answer depends only on
        // whether the program ends with xdg-mime.
        launcher->answer = [&](const RecordingLauncher::Run& run) {
            return run.program.endsWith("xdg-mime") ? c.mime : c.open;
        };
        const auto r = h.scan("openMedia", args({{"locator", EncodableValue(file)}}));
        EXPECT_EQ(r.errorCode, c.code);
        EXPECT_EQ(r.errorMessage, c.text);
    }
}

TEST(RevealMedia, TheFileManagerShowsTheFileElseItsFolderOpens) {
    TempDir dir;
    const std::string file = dir.file("my song#1.ogg");
    touch(file);
    {
        PrivateDesktopBus bus;
        ASSERT_TRUE(bus.ok());
        auto services = isolatedServices();
        services.sessionBusAddress = bus.address();
        auto launcher = std::static_pointer_cast<RecordingLauncher>(services.launcher);
        PluginHarness h(services);
        EXPECT_TRUE(h.scan("revealMedia", args({{"locator", EncodableValue(file)}})).ok());
        // The file manager receives the fully encoded file URL, so the space and "#" are escaped,
        // and no program is launched.
        EXPECT_EQ(
            bus.state().value("shownItems").toStringList(),
            QStringList{
                QUrl::fromLocalFile(QString::fromStdString(file)).toString(QUrl::FullyEncoded)});
        EXPECT_TRUE(launcher->runs.empty());
    }
    {
        PrivateDesktopBus bus({"--no-file-manager"});
        ASSERT_TRUE(bus.ok());
        auto services = isolatedServices();
        services.sessionBusAddress = bus.address();
        auto launcher = std::static_pointer_cast<RecordingLauncher>(services.launcher);
        PluginHarness h(services);
        EXPECT_TRUE(h.scan("revealMedia", args({{"locator", EncodableValue(file)}})).ok());
        // Without the file manager, the folder holding the file is opened with xdg-open instead.
        ASSERT_EQ(launcher->runs.size(), 1u);
        EXPECT_EQ(launcher->runs[0].program, "/usr/bin/xdg-open");
        EXPECT_EQ(launcher->runs[0].arguments,
                  QStringList{QString::fromStdString(dir.path().string())});

        // A nonzero exit from that fallback is reported as a reveal failure.
        launcher->answer = [](const RecordingLauncher::Run&) {
            return quorel_platform::LaunchResult{true, 3, false, ""};
        };
        const auto r = h.scan("revealMedia", args({{"locator", EncodableValue(file)}}));
        EXPECT_EQ(r.errorCode, "open_failed");
        EXPECT_EQ(r.errorMessage, quorel_platform::kRevealFailedText);
    }
}

TEST(DefaultFolders, XdgFoldersInOrderWithoutHomeOrDuplicates) {
    TempDir dir;
    const QString home = QString::fromStdString(dir.path().string());
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // HOME and XDG_CONFIG_HOME point into the temp dir so user-dirs.dirs is read from there; both
    // are restored at the end.
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
    std::filesystem::create_directories(dir.path() / ".config");
    // The videos entry is home itself and the download entry repeats the music folder with a
    // trailing slash, so only the music folder remains.
    const std::string dirs = "XDG_MUSIC_DIR=\"$HOME/音乐\"\n"
                             "XDG_VIDEOS_DIR=\"$HOME/\"\n"
                             "XDG_DOWNLOAD_DIR=\"$HOME/音乐/\"\n";
    writeBytes(dir.file(".config/user-dirs.dirs"),
               std::vector<unsigned char>(dirs.begin(), dirs.end()));

    PluginHarness h;
    const auto r = h.scan("defaultFolders");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value,
              EncodableValue(EncodableList{EncodableValue((home + "/音乐").toStdString())}));

    // The file is rewritten under the same harness. The second scan reads the new file, keeps the
    // music, videos, download order, and treats "Music" and "music" as different folders.
    const std::string other = "XDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n"
                              "XDG_DOWNLOAD_DIR=\"$HOME/music\"\n";
    writeBytes(dir.file(".config/user-dirs.dirs"),
               std::vector<unsigned char>(other.begin(), other.end()));
    const auto second = h.scan("defaultFolders");
    EXPECT_EQ(second.value,
              EncodableValue(EncodableList{EncodableValue((home + "/Music").toStdString()),
                                           EncodableValue((home + "/Videos").toStdString()),
                                           EncodableValue((home + "/music").toStdString())}));
    qputenv("HOME", oldHome);
    // An XDG_CONFIG_HOME that was unset or empty before is removed rather than set to an empty
    // value.
    if (oldConfig.isEmpty()) {
        qunsetenv("XDG_CONFIG_HOME");
    } else {
        qputenv("XDG_CONFIG_HOME", oldConfig);
    }
}
