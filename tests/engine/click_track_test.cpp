// What a recording of the click track tells, on recordings made at test time: the recorder's
// own jumps told apart from an output's.
#include "click_track.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace quorel::test {
namespace {

struct RecordingCase {
    const char* name;
    int64_t cutAt; // frames removed from the recording from here on (-1: none)
    int64_t cutFrames;
    int64_t secondLateFrom; // from this click on, the second output is late (-1: never)
    int64_t secondLateBy;
    int64_t firstLost; // this click of the first output is not heard (-1: none)
    size_t jumps;      // 0, or at least 1
};

// Twelve clicks of two outputs in step, mixed on the left channel as the monitor hears them,
// then changed as the case says.
std::string writeRecording(const TempDir& dir, const RecordingCase& c) {
    std::vector<int16_t> left(14 * kClickEveryFrames, 0);
    for (int64_t k = 1; k <= 12; ++k) {
        const int64_t at = k * static_cast<int64_t>(kClickEveryFrames);
        if (k != c.firstLost) {
            left[static_cast<size_t>(at)] = kClickLevel;
        }
        const int64_t late = c.secondLateFrom >= 0 && k >= c.secondLateFrom ? c.secondLateBy : 0;
        left[static_cast<size_t>(at + static_cast<int64_t>(kClickCopyDelayFrames) + late)] =
            kClickLevel;
    }
    if (c.cutAt >= 0 && c.cutFrames > 0) {
        left.erase(left.begin() + c.cutAt, left.begin() + c.cutAt + c.cutFrames);
    } else if (c.cutAt >= 0) {
        left.insert(left.begin() + c.cutAt, static_cast<size_t>(-c.cutFrames), int16_t{0});
    }
    const std::string raw = dir.file(std::string(c.name) + ".raw");
    std::ofstream out(raw, std::ios::binary);
    for (int16_t v : left) {
        const int16_t frame[2] = {v, v};
        out.write(reinterpret_cast<const char*>(frame), sizeof frame);
    }
    return raw;
}

TEST(HeardClicks, TellsTheRecordersJumpsFromAnOutputs) {
    const int64_t click = static_cast<int64_t>(kClickEveryFrames);
    const int64_t copy = static_cast<int64_t>(kClickCopyDelayFrames);
    const RecordingCase cases[] = {
        {"in step", -1, 0, -1, 0, -1, 0},
        // A part of the monitor's audio lost between two clicks, and within one click's pair.
        {"recorder loses 1024 frames between clicks", 4 * click + 3000, 1024, -1, 0, -1, 1},
        {"recorder loses 300 frames between two copies", 5 * click + copy / 2, 300, -1, 0, -1, 1},
        // An output's own faults: what the separations and the count of copies must show.
        {"second output 2 ms late from click 6", -1, 0, 6, 96, -1, 0},
        {"first output loses click 7", -1, 0, -1, 0, 7, 0},
        // The next track of a queue, on a start of its own: 2 s and 100 frames on.
        {"a second track", 6 * click + 3000, -(8 * click + 100), -1, 0, -1, 0},
    };
    TempDir dir;
    for (const RecordingCase& c : cases) {
        const HeardClicks heard = hearClicks(writeRecording(dir, c));
        if (c.jumps == 0) {
            EXPECT_EQ(heard.recordingJumps, 0u) << c.name;
        } else {
            EXPECT_GE(heard.recordingJumps, c.jumps) << c.name;
        }
    }
    const HeardClicks late = hearClicks(writeRecording(dir, cases[3]));
    EXPECT_NEAR(late.worstUs(), 2000.0, 1.0);
}

} // namespace
} // namespace quorel::test
