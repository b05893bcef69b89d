/*
 * These tests check the engine library binding, where loader and symbol errors show up only when a
 * binding is first called. Each failed call is reported again on the next call instead of being
 * cached. Concurrent first calls must all end up calling the engine, and program() must resolve to
 * the copy beside the test binaries.
 */
#include "quorel_audio/engine_library.h"
#include "standin_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quorel::audio::test {
namespace {

// A relative or empty path is refused before loading, a missing file reports the loader's message,
// and a real library without the engine's exports fails at symbol lookup. Only a prefix is matched
// because the loader appends its own text after the colon.
TEST(EngineLibrary, LoaderFailuresReachTheFirstCallOfTheBinding) {
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"libquorel_audio_standin.so",
         "ArgumentError: Failed to load dynamic library 'libquorel_audio_standin.so': not an "
         "absolute path"},
        {"", "ArgumentError: Failed to load dynamic library '': not an absolute path"},
        {"/nonexistent/libquorel_audio.so",
         "ArgumentError: Failed to load dynamic library '/nonexistent/libquorel_audio.so': "},
        // A real library without the engine's exports.
        {"/lib/x86_64-linux-gnu/libm.so.6", "ArgumentError: Failed to lookup symbol 'qr_now_us'"},
    };
    for (const Case& c : cases) {
        EngineLibrary library(c.path);
        const std::string outcome = outcomeOfCall([&] { library.qr_now_us(); });
        // rfind(expected, 0) == 0 is a starts-with test.
        EXPECT_EQ(outcome.rfind(c.expected, 0), 0u) << c.path << ": " << outcome;
        // Not cached: the next call fails the same way instead of calling a null address.
        EXPECT_EQ(outcomeOfCall([&] { library.qr_now_us(); }).rfind(c.expected, 0), 0u);
    }
}

TEST(EngineLibrary, ConcurrentFirstCallsBindOnce) {
    EngineLibrary library(QUOREL_TEST_BIN_DIR "/libquorel_audio_standin.so");
    std::atomic<int> ready{0};
    std::atomic<int> positive{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            ++ready;
            // Busy-wait until all eight threads have started.
            while (ready < 8) {
            }
            for (int k = 0; k < 100; ++k) {
                positive += library.qr_now_us() > 0 ? 1 : 0;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(positive, 800);
}

TEST(EngineLibrary, TheProgramsCopyIsBesideTheProgram) {
    EXPECT_EQ(EngineLibrary::program().path(), QUOREL_TEST_BIN_DIR "/libquorel_audio.so");
}

} // namespace
} // namespace quorel::audio::test
