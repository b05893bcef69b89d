#pragma once

// Every wrapper test against the stand-in starts from a fresh script and ends by checking that
// each document the stand-in handed out came back through qr_free.

#include "quorel_audio/engine_library.h"
#include "standin_engine.h"
#include "wrapper_test_support.h"

#include <gtest/gtest.h>

namespace quorel::audio::test {

inline EngineLibrary& standinLibrary() {
    static EngineLibrary library(QUOREL_TEST_BIN_DIR "/libquorel_audio_standin.so");
    return library;
}

class StandinTest : public testing::Test {
protected:
    void SetUp() override { standin::reset(); }
    void TearDown() override {
        spin(20); // let detached steps finish their frees
        EXPECT_EQ(standin::documentsIssued(), standin::documentsFreed())
            << "every returned document is released with qr_free";
    }
    EngineLibrary& library() { return standinLibrary(); }
};

} // namespace quorel::audio::test
