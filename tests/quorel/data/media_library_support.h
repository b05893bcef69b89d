#pragma once

// The real media stack for library tests: the engine library loaded by absolute path, the
// platform plug-in registered in process, the backend over both, and generated fixtures.

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "data/library_controller.h"
#include "data/native_media_backend.h"
#include "event_loop.h"
#include "library_test_support.h"
#include "plugin_harness.h"
#include "quorel_platform.h"
#include "test_support.h"

namespace quorel::data::test {

using quorel::test::awaitTask;
namespace fs = std::filesystem;

inline quorel::audio::EngineLibrary& engineLibrary() {
    static quorel::audio::EngineLibrary library(QUOREL_TEST_BIN_DIR "/libquorel_audio.so");
    return library;
}

// Writes the fixture `name` into `folder` (generated with sox, flac or ffmpeg) and answers its
// path. Known names: canonical.flac, flac44k.flac, mono22k.wav, tone.mp3, tone.m4a, tone.opus,
// video.mp4, silent.mp4, notes.mp3, truncated.flac, long.wav (120 s), long.m4a (10 min).
std::string makeFixture(const fs::path& folder, const std::string& name);

// `flac -t` passes and ffprobe sees one FLAC stream of 48 kHz, 2 channels, 16-bit samples.
::testing::AssertionResult isCanonicalCopy(const std::string& path);

// The files in a folder, by name.
std::vector<std::string> filesIn(const fs::path& folder);

// The engine, the plug-in, a repository in a fresh folder and a controller over them.
class MediaLibrary {
public:
    MediaLibrary();
    ~MediaLibrary();

    // Copies `fixture` into the originals as a new item stored with `status`; answers its id.
    std::string addItem(const std::string& fixture,
                        LibraryStatus status = LibraryStatus::needsConversion);
    void start();
    const LibraryItem& item(const std::string& id);
    // Runs the event loop until no conversion is queued or running.
    bool waitForQueue(int timeoutMs = 60000);
    SQLite::Database peer() const {
        return SQLite::Database(repository->databaseFile().string(), SQLite::OPEN_READWRITE);
    }

    quorel::test::TempDir dir;
    quorel::test::TempDir sources;
    quorel::test::PluginHarness harness;
    quorel::QuorelPlatform platform{harness.engine.appMessenger()};
    NativeMediaBackend backend{platform, quorel::audio::NativeMedia(engineLibrary())};
    std::unique_ptr<LibraryRepository> repository;
    std::unique_ptr<LibraryController> controller;
    int seeded = 0;

private:
    LibraryItem stash_;
};

} // namespace quorel::data::test
