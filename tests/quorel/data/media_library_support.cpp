/*
 * Generates audio fixtures with the external sox, ffmpeg, flac and ffprobe tools, and provides the
 * MediaLibrary test fixture. makeFixture picks a recipe by file name and always returns the target
 * path; a failed tool is reported as a non-fatal test failure. MediaLibrary opens a repository in
 * a temporary folder. addItem copies fixtures into it as saved items, and start() then builds a
 * controller over that repository. item() and waitForQueue() read the controller's current items.
 */
#include "media_library_support.h"

#include <QUuid>

namespace quorel::data::test {

namespace {

// A non-zero exit is recorded through ADD_FAILURE together with the tool's output, so the test
// keeps running. makeFixture ignores the returned flag.
bool run(const std::vector<std::string>& argv) {
    const auto result = quorel::test::runCommand(argv);
    if (result.exitCode != 0) {
        ADD_FAILURE() << argv.front() << " failed: " << result.output;
    }
    return result.exitCode == 0;
}

std::vector<std::string> ffmpeg(std::vector<std::string> args) {
    // Common prefix: no banner, errors only, and -y so outputs are overwritten on reruns.
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Builds a lavfi sine source. For example, sine(44100, 2) gives
// "sine=frequency=440:sample_rate=44100:duration=2.000000", because std::to_string prints doubles
// with six decimals.
std::string sine(int rate, double seconds, int hz = 440) {
    return "sine=frequency=" + std::to_string(hz) + ":sample_rate=" + std::to_string(rate) +
           ":duration=" + std::to_string(seconds);
}

} // namespace

std::string makeFixture(const fs::path& folder, const std::string& name) {
    const std::string path = (folder / name).string();
    // The name selects the recipe. The returned path is folder/name even for an unknown name,
    // which only records a failure.
    if (name == "canonical.flac") {
        run({"sox", "-n", "-r", "48000", "-b", "16", "-c", "2", path, "synth", "2", "sine", "440"});
    } else if (name == "flac44k.flac") {
        run({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", path, "synth", "2", "sine", "440"});
    } else if (name == "mono22k.wav") {
        run({"sox", "-n", "-r", "22050", "-b", "16", "-c", "1", path, "synth", "2", "sine", "440"});
    } else if (name == "long.wav") {
        run({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", path, "synth", "120", "sine",
             "440"});
    } else if (name == "tone.mp3") {
        run(ffmpeg({"-f", "lavfi", "-i", sine(44100, 2), "-c:a", "libmp3lame", path}));
    } else if (name == "tone.m4a") {
        run(ffmpeg({"-f", "lavfi", "-i", sine(44100, 2), "-c:a", "aac", path}));
    } else if (name == "long.m4a") {
        // Ten minutes, quickly: thirty seconds encoded once and repeated without re-encoding.
        const std::string part = (folder / "part-of-long.m4a").string();
        run(ffmpeg({"-f", "lavfi", "-i", sine(44100, 30), "-c:a", "aac", part}));
        // -stream_loop 19 plays the input 20 times: 20 × 30 s = 600 s. Streams are copied, not
        // re-encoded.
        run(ffmpeg({"-stream_loop", "19", "-i", part, "-c", "copy", path}));
        fs::remove(part);
    } else if (name == "tone.opus") {
        run(ffmpeg({"-f", "lavfi", "-i", sine(48000, 2), "-c:a", "libopus", path}));
    } else if (name == "video.mp4") {
        run(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-f", "lavfi",
                    "-i", sine(44100, 2), "-c:v", "mpeg4", "-c:a", "aac", "-shortest", path}));
    } else if (name == "silent.mp4") {
        run(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-c:v", "mpeg4",
                    "-an", path}));
    } else if (name == "notes.mp3") {
        // An .mp3 whose bytes are plain text, so its contents do not match its extension.
        const std::string text = "these are notes, not music\n";
        quorel::test::writeBytes(path, {text.begin(), text.end()});
    } else if (name == "truncated.flac") {
        const std::string whole = (folder / "whole-for-truncation.flac").string();
        // canonical.flac is built in the same folder, copied, cut to half its size and then
        // renamed, so the damaged file appears under its name in one step. overwrite_existing lets
        // reruns reuse the copy name.
        makeFixture(folder, "canonical.flac");
        fs::copy_file(folder / "canonical.flac", whole, fs::copy_options::overwrite_existing);
        fs::resize_file(whole, fs::file_size(whole) / 2);
        fs::rename(whole, path);
    } else {
        ADD_FAILURE() << "unknown fixture " << name;
    }
    return path;
}

::testing::AssertionResult isCanonicalCopy(const std::string& path) {
    // flac -t decodes and verifies the whole file first. ffprobe's output must then contain each
    // expected field, and any one missing fails with the full output.
    const auto test = quorel::test::runCommand({"flac", "-t", "-s", path});
    if (test.exitCode != 0) {
        return ::testing::AssertionFailure() << "flac -t: " << test.output;
    }
    const auto probe = quorel::test::runCommand(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels",
         "-show_entries", "stream=bits_per_raw_sample", "-of", "default=noprint_wrappers=1", path});
    const std::string& out = probe.output;
    for (const char* expected :
         {"codec_name=flac", "sample_rate=48000", "channels=2", "bits_per_raw_sample=16"}) {
        if (out.find(expected) == std::string::npos) {
            return ::testing::AssertionFailure() << "ffprobe: " << out;
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    // Passing an error_code means a missing folder yields an empty list instead of throwing.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    // Sorted so results do not depend on directory iteration order.
    std::sort(names.begin(), names.end());
    return names;
}

MediaLibrary::MediaLibrary() {
    repository = awaitTask(LibraryRepository::open(dir.path()));
}

MediaLibrary::~MediaLibrary() {
    // Only a started controller is closed; its asynchronous close is awaited before the members go
    // away.
    if (controller) {
        awaitTask(controller->close());
    }
}

std::string MediaLibrary::addItem(const std::string& fixture, LibraryStatus status) {
    const std::string source = makeFixture(sources.path(), fixture);
    // A fresh UUID per call; the original is stored in the originals folder as that id plus the
    // fixture's extension.
    const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    const std::string extension = fs::path(fixture).extension().string();
    const fs::path original = repository->originals() / (id + extension);
    fs::copy_file(source, original);
    LibraryItem item;
    item.id = id;
    item.title = fs::path(fixture).stem().string();
    item.originalPath = original.string();
    item.originalName = fixture;
    item.status = status;
    // The rising counter makes each added item newer than the one before it.
    item.importedAt = {2024, 1, 1, 0, 0, 0, seeded++};
    repository->save(item);
    return id;
}

void MediaLibrary::start() {
    controller = std::make_unique<LibraryController>(backend, *repository);
    awaitTask(controller->initialize());
}

const LibraryItem& MediaLibrary::item(const std::string& id) {
    // Searches the controller's item list and copies the match into stash_. The returned reference
    // stays valid after the loop, but the next call overwrites it. A missing id records a failure
    // and returns a default item.
    for (const auto& value : controller->items()) {
        if (value.id == id) {
            stash_ = value;
            return stash_;
        }
    }
    ADD_FAILURE() << "no item " << id;
    stash_ = {};
    return stash_;
}

bool MediaLibrary::waitForQueue(int timeoutMs) {
    // The condition holds once no item is queued or converting; the result is whatever spinUntil
    // reports within timeoutMs.
    return quorel::test::spinUntil(
        [&] {
            for (const auto& value : controller->items()) {
                if (value.status == LibraryStatus::queued ||
                    value.status == LibraryStatus::converting) {
                    return false;
                }
            }
            return true;
        },
        timeoutMs);
}

} // namespace quorel::data::test
