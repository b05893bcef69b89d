#pragma once

// Helpers of the library pipeline benchmarks: timing, medians, reference commands and awaiting a
// task on the event loop.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>
#include <QProcess>
#include <QStringList>

namespace quorel::bench {

using Clock = std::chrono::steady_clock;

inline double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// Runs a program to its end and gives its standard output; a failure ends the benchmark.
inline std::string run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        fail(program.toStdString() + " failed: " + process.readAllStandardError().toStdString());
    }
    return process.readAllStandardOutput().toStdString();
}

// Runs a task on a nested event loop; a failure ends the benchmark.
template <typename T>
T await(QCoro::Task<T> task) {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::string error;
    auto wrapper = [&](QCoro::Task<T> inner) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
                result = true;
            } else {
                result.emplace(co_await std::move(inner));
            }
        } catch (const std::exception& e) {
            error = e.what();
        }
    };
    QCoro::waitFor(wrapper(std::move(task)));
    if (!result) {
        fail("task failed: " + error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

// A file of `bytes` pseudo-random bytes.
inline void writeRandomFile(const std::filesystem::path& path, uint64_t bytes, unsigned seed = 1) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(seed);
    std::vector<uint64_t> block(1 << 17);
    uint64_t written = 0;
    while (written < bytes) {
        for (auto& word : block) {
            word = random();
        }
        const uint64_t chunk = std::min<uint64_t>(bytes - written, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(chunk));
        written += chunk;
    }
    if (!out) {
        fail("cannot write " + path.string());
    }
}

// Our time against the reference's, alternating, after each side proved itself correct.
inline void report(const char* what, const std::vector<double>& ours, const char* reference,
                   const std::vector<double>& theirs, const char* goal) {
    const double a = median(ours);
    const double b = median(theirs);
    std::printf("%s: median %.1f ms; %s: median %.1f ms; ratio=%.3f (goal %s)\n", what, a,
                reference, b, a / b, goal);
}

} // namespace quorel::bench
