#pragma once

// Shared by the sections of the list benchmark: timing, percentiles, and the ratios each section
// adds for the last line.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace quorel::bench::ui {

using Clock = std::chrono::steady_clock;

inline double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(share * double(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

inline double median(std::vector<double> values) {
    return percentile(std::move(values), 0.5);
}

inline double maximum(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// "name=value" pairs for the last line.
struct Ratios {
    std::vector<std::string> parts;
    void add(const char* name, double value) {
        char text[96];
        std::snprintf(text, sizeof text, "%s=%.3f", name, value);
        parts.emplace_back(text);
    }
};

// Each page's section: prints its figures and adds its ratios.
void libraryLists(Ratios& ratios, int runs);
void scanLists(Ratios& ratios, int runs);

} // namespace quorel::bench::ui
