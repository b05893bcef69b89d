#pragma once

// Fixtures shared by the engine's playback and API tests.

#include "engine.h"
#include "quorel_audio.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

namespace quorel::engine::fixtures {

struct EngineDeleter {
    void operator()(Engine* engine) const {
        {
            std::lock_guard<std::mutex> lock(engine->controlLock);
            teardownSession(*engine);
        }
        delete engine;
    }
};
using EnginePtr = std::unique_ptr<Engine, EngineDeleter>;

inline EnginePtr newEngine() {
    return EnginePtr(createEngine());
}

// A FLAC of `frames` frames of a stereo tone at `rate`, encoded by the reference tool.
inline std::string toneFlac(const quorel::test::TempDir& dir, const std::string& name,
                            uint64_t frames, uint32_t rate = 48000) {
    const std::string wav = dir.file(name + ".wav");
    quorel::test::writeWav16(wav, rate, 2, quorel::test::sineTone(rate, 2, frames));
    const std::string flac = dir.file(name);
    const auto result = quorel::test::runCommand({"flac", "-s", "-f", "-o", flac, wav});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return flac;
}

// Overwrites the 36-bit STREAMINFO total-frames field of a FLAC file in place.
inline void patchStreamInfoFrames(const std::string& path, uint64_t frames) {
    auto bytes = quorel::test::readBytes(path);
    ASSERT_GE(bytes.size(), 26u);
    bytes[21] = static_cast<unsigned char>((bytes[21] & 0xF0) | ((frames >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<size_t>(22 + i)] = static_cast<unsigned char>(frames >> (24 - 8 * i));
    }
    quorel::test::writeBytes(path, bytes);
}

inline std::string status(Engine& engine) {
    char* doc = qr_status(&engine);
    std::string text = doc ? doc : "";
    qr_free(doc);
    return text;
}

// The value of one key of a flat status document, as written.
inline std::string field(const std::string& doc, const std::string& key) {
    const std::string marker = "\"" + key + "\":";
    const auto at = doc.find(marker);
    if (at == std::string::npos) {
        return "<missing>";
    }
    auto begin = at + marker.size();
    if (doc[begin] == '"') {
        const auto end = doc.find('"', begin + 1);
        return doc.substr(begin + 1, end - begin - 1);
    }
    const auto end = doc.find_first_of(",}", begin);
    return doc.substr(begin, end - begin);
}

// Holds `thread` of this process inside a signal handler for `holdMillis`, as a stalled device
// thread would be, and returns after `waitMillis` (at least the hold) with the old handler back.
inline bool holdThreadFor(pid_t thread, int holdMillis, int waitMillis) {
    static std::atomic<int> heldMillis{0};
    heldMillis.store(holdMillis);
    struct sigaction hold {};
    hold.sa_handler = [](int) {
        const int millis = heldMillis.load();
        timespec left{millis / 1000, static_cast<long>(millis % 1000) * 1000 * 1000};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    };
    hold.sa_flags = SA_RESTART;
    sigemptyset(&hold.sa_mask);
    struct sigaction before {};
    if (sigaction(SIGUSR2, &hold, &before) != 0) {
        return false;
    }
    const bool sent = syscall(SYS_tgkill, getpid(), thread, SIGUSR2) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMillis));
    sigaction(SIGUSR2, &before, nullptr);
    return sent;
}

} // namespace quorel::engine::fixtures
