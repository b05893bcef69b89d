/*
 * Test helpers: a temporary folder removed along with its object, and runCommand, which spawns a
 * program and collects its combined output and its exit code. Also strace command lines that
 * inject a result into one system call, and a program check through the shell. The rest generates
 * interleaved 16-bit audio and writes it as a canonical WAV file, or reads and writes raw bytes.
 */
#include "test_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorel::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorel-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder; on failure it throws,
    // so no TempDir exists without its folder.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
}

CommandResult runCommand(const std::vector<std::string>& argv) {
    CommandResult result;
    // An empty argv, a failed pipe or a failed spawn returns the default-constructed result
    // without output.
    if (argv.empty()) {
        return result;
    }
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and error share the pipe's write end, so the output holds both in the order
    // written; stdin reads /dev/null.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end at once, so read sees end of file when the child and
    // anything holding its copy have exited.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return result;
    }
    // Draining comes before waitpid: a child writing more than the pipe holds would otherwise
    // block and never exit.
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    // Retries until waitpid reaches the child; a child ended by a signal gets exit code -1.
    while (waitpid(pid, &status, 0) < 0) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::vector<std::string> underStrace(const std::string& call, const std::string& injection,
                                     const std::vector<std::string>& command) {
    // For example call "write" and injection "error=EIO" put "-e trace=write -e
    // inject=write:error=EIO" before the command. -f carries the injection into the command's
    // children, and strace's own output goes to /dev/null.
    std::vector<std::string> args = {"strace",
                                     "-f",
                                     "-qq",
                                     "-o",
                                     "/dev/null",
                                     "-e",
                                     "trace=" + call,
                                     "-e",
                                     "inject=" + call + ":" + injection};
    args.insert(args.end(), command.begin(), command.end());
    return args;
}

bool haveProgram(const std::string& program) {
    // The name goes in as $0, not inside the script, so it reaches command -v as one word whatever
    // it holds.
    return runCommand({"sh", "-c", "command -v \"$0\" >/dev/null", program}).exitCode == 0;
}

Samples sineTone(uint32_t sampleRate, uint32_t channels, uint64_t frames, double hz) {
    // Frame i of channel c sits at i*channels+c. Channel 0 peaks at 16000 and channel 1 at 15000;
    // a 1000 Hz tone at 48000 Hz repeats every 48 frames.
    Samples out(static_cast<size_t>(frames * channels));
    for (uint64_t i = 0; i < frames; ++i) {
        const double v = std::sin(2.0 * M_PI * hz * static_cast<double>(i) / sampleRate);
        for (uint32_t c = 0; c < channels; ++c) {
            // Slightly different channels, so a swap or a mix shows.
            out[static_cast<size_t>(i * channels + c)] =
                static_cast<int16_t>(std::lround(v * (16000.0 - 1000.0 * c)));
        }
    }
    return out;
}

namespace {
// Little-endian, low byte first; put32 writes the low half first.
void put16(std::vector<unsigned char>& b, uint32_t v) {
    b.push_back(static_cast<unsigned char>(v & 0xFF));
    b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
void put32(std::vector<unsigned char>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
} // namespace

void writeWav16(const std::string& path, uint32_t sampleRate, uint32_t channels,
                const Samples& samples) {
    // A 44-byte PCM header comes before the samples. For 48000 Hz stereo the byte rate is 192000
    // and the block align 4. The RIFF size counts everything after its own 8 bytes: 36 +
    // dataBytes.
    const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
    std::vector<unsigned char> b;
    b.reserve(44 + dataBytes);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put32(b, 36 + dataBytes);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(b, 16);
    put16(b, 1);
    put16(b, channels);
    put32(b, sampleRate);
    put32(b, sampleRate * channels * 2);
    put16(b, channels * 2);
    put16(b, 16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, dataBytes);
    for (int16_t s : samples) {
        put16(b, static_cast<uint16_t>(s));
    }
    writeBytes(path, b);
}

void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Throws when the file could not be opened or fully written.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace quorel::test
