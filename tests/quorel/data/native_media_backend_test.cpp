// Sources of every kind through the real engine and the real plug-in: what inspection finds,
// what the library makes of it, and what a conversion gives.

#include <limits>

#include <QVariantMap>

#include "data/library_errors.h"
#include "media_library_support.h"

namespace quorel::data::test {
namespace {

// Checks each fixture source in three steps against one shared library: the backend's quick
// inspection, the controller's inspection of the library item, and a conversion to a FLAC target.
// Each result is compared with that fixture's row of a table. A second test hands
// fromPlatformInspection hand-made platform answers and checks which values it keeps and which
// become zero or "unknown". Metadata is compared through its JSON dump. outcome turns a captured
// exception into the text those checks compare: "ok" when nothing was captured, otherwise
// friendlyText of the rethrown std::exception.
std::string outcome(const std::exception_ptr& failure) {
    if (!failure) {
        return "ok";
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return friendlyText(error);
    }
}

TEST(NativeMediaBackend, SourcesTable) {
    struct Case {
        const char* fixture;
        AudioMetadata inspected; // without a verifying decode; durationMs compared within 60 ms
        LibraryStatus afterInspection;
        const char* inspectionError; // prefix of the item's error, or "" for none
        bool converts;               // a conversion gives a canonical copy
        const char* conversionError; // prefix of the conversion's failure otherwise
        bool viaWav;                 // the plug-in decodes it first
    };
    // A default AudioMetadata marks rows whose quick inspection is expected to throw; for those
    // rows only the error prefix is checked.
    const AudioMetadata none{};
    const std::vector<Case> cases = {
        {"canonical.flac",
         {"flac", 48000, 2, 16, 2000, false},
         LibraryStatus::ready,
         "",
         true,
         "",
         false},
        {"flac44k.flac",
         {"flac", 44100, 2, 16, 2000, false},
         LibraryStatus::needsConversion,
         "",
         true,
         "",
         false},
        {"mono22k.wav",
         {"wav", 22050, 1, 16, 2000, false},
         LibraryStatus::needsConversion,
         "",
         true,
         "",
         false},
        // The encoder's priming and padding make the MP3 a little longer.
        {"tone.mp3",
         {"mp3", 44100, 1, 32, 2064, false},
         LibraryStatus::needsConversion,
         "",
         true,
         "",
         false},
        {"tone.m4a",
         {"system audio", 44100, 1, 16, 2000, false},
         LibraryStatus::needsConversion,
         "",
         true,
         "",
         true},
        {"tone.opus",
         {"system audio", 48000, 1, 0, 2007, false},
         LibraryStatus::needsConversion,
         "",
         true,
         "",
         true},
        {"video.mp4",
         {"system audio", 44100, 1, 16, 2000, false},
         LibraryStatus::needsConversion,
         "",
         true,
         "",
         true},
        {"silent.mp4", none, LibraryStatus::unavailable,
         "PlatformException: System media decoder failed (-", false,
         "PlatformException: System media decoder failed (-", true},
        {"notes.mp3", none, LibraryStatus::unavailable,
         "PlatformException: System media decoder failed (-", false,
         "PlatformException: System media decoder failed (-", true},
        // The header is complete, so the quick probe passes; the verifying decode does not. The
        // engine converts what can be decoded.
        {"truncated.flac",
         {"flac", 48000, 2, 16, 2000, false},
         LibraryStatus::unavailable,
         "音频不完整或样本数校验失败",
         true,
         "",
         false},
    };
    MediaLibrary library;
    // Items are keyed by fixture name, so a repeated name would leave only the last added id.
    std::map<std::string, std::string> ids;
    for (const auto& c : cases) {
        ids[c.fixture] = library.addItem(c.fixture);
    }
    library.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string& id = ids[c.fixture];
        const std::string original = library.item(id).originalPath;
        // The original's bytes are read before any step and compared at the end of the row, to
        // show that neither inspection nor conversion wrote to it.
        const auto before = quorel::test::readBytes(original);

        std::exception_ptr failure;
        std::optional<AudioMetadata> inspected;
        // Any exception from the quick inspection is kept in failure instead of ending the test,
        // so both the success and the failure columns can be checked.
        try {
            inspected = awaitTask(library.backend.inspect(original, false));
        } catch (...) {
            failure = std::current_exception();
        }
        if (c.inspected == none) {
            // rfind with position 0 is a starts-with test: it returns 0 only when the text begins
            // with the prefix.
            EXPECT_EQ(outcome(failure).rfind(c.inspectionError, 0), 0u) << outcome(failure);
        } else {
            ASSERT_TRUE(inspected) << outcome(failure);
            EXPECT_EQ(inspected->toJson().dump(), c.inspected.toJson().dump());
        }

        // The controller's inspection may judge differently from the quick probe: truncated.flac
        // passes the probe yet ends unavailable with an error.
        awaitTask(library.controller->inspectItem(id));
        const LibraryItem item = library.item(id);
        EXPECT_EQ(item.status, c.afterInspection);
        // An empty prefix means no error. The streamed message is built only when the expectation
        // fails, and that happens only when the optional holds a value.
        if (*c.inspectionError == '\0') {
            EXPECT_FALSE(item.error) << *item.error;
        } else {
            EXPECT_EQ(item.error.value_or("").rfind(c.inspectionError, 0), 0u) << *item.error;
        }
        if (c.afterInspection == LibraryStatus::ready) {
            EXPECT_EQ(item.playablePath, original);
            ASSERT_TRUE(item.metadata);
            EXPECT_TRUE(item.metadata->verified);
        } else {
            EXPECT_FALSE(item.playablePath);
        }
        // Metadata is kept exactly when the item is not unavailable, so truncated.flac loses the
        // metadata its quick probe reported.
        EXPECT_EQ(item.metadata.has_value(), c.afterInspection != LibraryStatus::unavailable);

        const std::string target =
            (library.dir.path() / (std::string(c.fixture) + ".out.flac")).string();
        // The callback runs on each progress report. It records whether the intermediate WAV
        // beside the target existed at any report, and it keeps the last fraction, which must be
        // 1.0 on success.
        auto token = std::make_shared<ConversionToken>();
        bool sawWav = false;
        double lastProgress = -1;
        // Cleared so that a failed inspection is not mistaken for a failed conversion.
        failure = nullptr;
        try {
            awaitTask(library.backend.convert(original, target, token, [&](double progress) {
                sawWav = sawWav || fs::exists(target + ".source.wav");
                lastProgress = progress;
            }));
        } catch (...) {
            failure = std::current_exception();
        }
        if (c.converts) {
            EXPECT_EQ(outcome(failure), "ok");
            EXPECT_TRUE(isCanonicalCopy(target));
            EXPECT_EQ(lastProgress, 1.0);
            EXPECT_EQ(sawWav, c.viaWav);
        } else {
            EXPECT_EQ(outcome(failure).rfind(c.conversionError, 0), 0u) << outcome(failure);
            EXPECT_FALSE(fs::exists(target));
        }
        // Whether the conversion succeeded or failed, it must leave no intermediate WAV and no
        // cancel action on the token.
        EXPECT_FALSE(fs::exists(target + ".source.wav"));
        EXPECT_FALSE(token->onCancel) << "no cancel action outlives the conversion";
        EXPECT_EQ(quorel::test::readBytes(original), before) << "the original never changes";
    }
}

// The table shows which platform values survive: 1.2345 s becomes 1235 ms and 0.0005 s becomes 1
// ms, while a sample rate of 48000.9 becomes 48000. A non-string codec gives "unknown", the string
// "2" gives no channels, and non-finite, negative or huge numbers all become 0.
TEST(NativeMediaBackend, PlatformNumbersThatCannotBeTrustedBecomeZero) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        QVariantMap answer;
        AudioMetadata expected;
    };
    const std::vector<Case> cases = {
        {{{"codec", "system audio"},
          {"sampleRate", 44100},
          {"channels", 2},
          {"bitsPerSample", 16},
          {"durationSeconds", 1.2345}},
         {"system audio", 44100, 2, 16, 1235, false}},
        {{}, {"unknown", 0, 0, 0, 0, false}},
        {{{"codec", 7}, {"sampleRate", 48000.9}, {"channels", "2"}, {"durationSeconds", 0.0005}},
         {"unknown", 48000, 0, 0, 1, false}},
        {{{"sampleRate", nan},
          {"channels", inf},
          {"bitsPerSample", -16},
          {"durationSeconds", -inf}},
         {"unknown", 0, 0, 0, 0, false}},
        {{{"sampleRate", 1e300}, {"channels", -0.5}, {"durationSeconds", 1e17}},
         {"unknown", 0, 0, 0, 0, false}},
        {{{"durationSeconds", nan}, {"bitsPerSample", qlonglong(24)}},
         {"unknown", 0, 0, 24, 0, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NativeMediaBackend::fromPlatformInspection(c.answer).toJson().dump(),
                  c.expected.toJson().dump());
    }
}

} // namespace
} // namespace quorel::data::test
