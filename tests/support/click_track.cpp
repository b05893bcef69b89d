#include "click_track.h"

#include "test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace quorel::test {

namespace {

// Between two clicks an output keeps its place on the sink to microseconds: 500 us (24 frames)
// off a whole number of clicks is a jump. Two outputs moved alike are within the 100 us that
// the tests allow between them.
constexpr double kJumpFrames = 24.0;
constexpr double kAlikeFrames = 4.8;
// Clicks of one track lie a quarter second apart, or a few times that where some were lost; the
// next track of a queue starts 1.5 s after its preparation.
constexpr double kStepClicks = 4.0;

} // namespace

size_t clicksInTrack(uint64_t frames) {
    size_t count = 0;
    for (uint64_t at = kClickEveryFrames; at + kClickCopyDelayFrames < frames;
         at += kClickEveryFrames) {
        ++count;
    }
    return count;
}

bool writeClickTrack(const std::string& flac, uint64_t frames) {
    Samples samples(frames * 2, 0);
    for (uint64_t at = kClickEveryFrames; at + kClickCopyDelayFrames < frames;
         at += kClickEveryFrames) {
        samples[at * 2] = kClickLevel;
        samples[(at + kClickCopyDelayFrames) * 2 + 1] = kClickLevel;
    }
    const std::string wav = flac + ".wav";
    writeWav16(wav, kClickRate, 2, samples);
    const bool encoded = runCommand({"flac", "-s", "-f", "-o", flac, wav}).exitCode == 0;
    std::remove(wav.c_str());
    return encoded;
}

double HeardClicks::worstUs() const {
    double worst = 0.0;
    for (double s : separationsUs) {
        worst = std::max(worst, std::fabs(s));
    }
    return worst;
}

double HeardClicks::medianUs() const {
    if (separationsUs.empty()) {
        return 0.0;
    }
    std::vector<double> sorted;
    for (double s : separationsUs) {
        sorted.push_back(std::fabs(s));
    }
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
}

HeardClicks hearClicks(const std::string& raw) {
    std::ifstream in(raw, std::ios::binary);
    std::vector<int16_t> left;
    int16_t frame[2];
    while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) {
        left.push_back(frame[0]);
    }
    HeardClicks heard;
    size_t i = 0;
    while (i < left.size()) {
        if (std::abs(left[i]) < kClickLevel / 10) {
            ++i;
            continue;
        }
        // One click spreads over two samples where a device's read position falls between
        // frames; the weighted centre keeps that fraction.
        double weight = 0.0;
        double moment = 0.0;
        size_t quiet = 0;
        for (; i < left.size() && quiet < 4; ++i) {
            const double v = std::abs(static_cast<double>(left[i]));
            if (v < 100.0) {
                ++quiet;
                continue;
            }
            quiet = 0;
            weight += v;
            moment += v * static_cast<double>(i);
        }
        heard.copies.push_back(moment / weight);
    }
    // A copy whose partner is missing (a stall that cost audio) pairs with nothing: the next
    // copy lies a quarter second on.
    std::vector<std::pair<double, double>> pairs;
    for (size_t k = 0; k + 1 < heard.copies.size(); ++k) {
        const double gap = heard.copies[k + 1] - heard.copies[k];
        if (gap > 0.0 && gap < kClickCopyDelayFrames * 2.0) {
            heard.separationsUs.push_back((gap - static_cast<double>(kClickCopyDelayFrames)) * 1e6 /
                                          kClickRate);
            pairs.emplace_back(heard.copies[k], heard.copies[k + 1]);
            ++k;
        }
    }
    // How far a step between two copies of one output lies off a whole number of clicks.
    const auto offClicks = [](double step) {
        const double period = static_cast<double>(kClickEveryFrames);
        return step - period * std::round(step / period);
    };
    size_t jumps = 0;
    double movedFirst = 0.0;
    double movedSecond = 0.0;
    for (size_t k = 0; k + 1 < pairs.size(); ++k) {
        // Further apart, the pairs may be of two tracks, each on a start of its own.
        if (pairs[k + 1].first - pairs[k].first > kStepClicks * kClickEveryFrames + kJumpFrames) {
            continue;
        }
        const double first = offClicks(pairs[k + 1].first - pairs[k].first);
        const double second = offClicks(pairs[k + 1].second - pairs[k].second);
        movedFirst += first;
        movedSecond += second;
        jumps += std::fabs(first) > kJumpFrames || std::fabs(second) > kJumpFrames ? 1 : 0;
    }
    if (jumps > 0 && std::fabs(movedFirst - movedSecond) <= kAlikeFrames) {
        heard.recordingJumps = jumps;
    }
    return heard;
}

} // namespace quorel::test
