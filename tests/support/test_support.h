#pragma once

// Small helpers shared by the test suites: temporary folders, running the reference tools,
// and writing fixtures at test time.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorel::test {

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

struct CommandResult {
    int exitCode = -1;  // -1 when the program could not be started or was killed
    std::string output; // standard output and standard error together
};

// Runs a program with its arguments (no shell) and waits for it.
CommandResult runCommand(const std::vector<std::string>& argv);

// `command` under strace, following its threads and children, with `injection` applied to
// every traced `call` (strace's inject= text, e.g. "error=EINVAL" or "signal=SIGKILL:when=3").
std::vector<std::string> underStrace(const std::string& call, const std::string& injection,
                                     const std::vector<std::string>& command);

// True when `program` is found on PATH.
bool haveProgram(const std::string& program);

// Interleaved signed 16-bit samples.
using Samples = std::vector<int16_t>;

// A sine tone, `channels` interleaved, amplitude about half scale.
Samples sineTone(uint32_t sampleRate, uint32_t channels, uint64_t frames, double hz = 440.0);

// Writes a 16-bit PCM WAV file with a 44-byte header.
void writeWav16(const std::string& path, uint32_t sampleRate, uint32_t channels,
                const Samples& samples);

// Writes bytes to a file as they are.
void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> readBytes(const std::string& path);

} // namespace quorel::test
