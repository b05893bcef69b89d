#pragma once

// A sound server of a test's own: PulseAudio, or PipeWire with its session manager and its
// pulse server, started as private processes with their own runtime folder (and, for PipeWire,
// their own session bus), never as services of the machine. Both give one null sink, left idle
// and made the default, and the PulseAudio protocol on a socket of their own; a suite runs the
// same cases on either.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::test {

enum class SoundServerKind { PulseAudio, PipeWire };

// "pulseaudio" or "pipewire": the names printed by tests and taken by command lines.
const char* soundServerName(SoundServerKind kind);
std::optional<SoundServerKind> soundServerFromName(std::string_view name);

// Every program that starting the server and talking to it needs.
std::vector<std::string> soundServerPrograms(SoundServerKind kind);

class PrivateSoundServer {
public:
    // Starts the server in `folder` (which the caller owns and removes) and waits until its
    // pulse protocol answers, the null sink exists and is the default, at most a few seconds.
    // While it runs, this process's XDG_RUNTIME_DIR, HOME (folder/home) and PULSE_SERVER point
    // at it, so that the engine, pactl, pacat and parec find it; stop() restores them.
    PrivateSoundServer(SoundServerKind kind, const std::filesystem::path& folder);
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    bool ready() const { return ready_; }
    // Why it is not ready, with the end of the server's log.
    const std::string& failure() const { return failure_; }
    SoundServerKind kind() const { return kind_; }
    const char* name() const { return soundServerName(kind_); }

    // "unix:<socket>", as PULSE_SERVER and --server= take it.
    std::string server() const { return "unix:" + socketPath_; }
    const std::string& socketPath() const { return socketPath_; }
    const std::filesystem::path& homePath() const { return home_; }
    const std::filesystem::path& runtimePath() const { return runtime_; }
    static const char* sinkName() { return "quorel_null"; }
    static const char* monitorName() { return "quorel_null.monitor"; }
    // The log of the process that serves the pulse protocol.
    const std::string& logPath() const { return log_; }

    // Underruns that the server has logged so far, for every stream: once each time a playing
    // stream's queue ran dry.
    int underruns() const;

    // The server dies without a goodbye, as when it crashes (SIGKILL to all its processes).
    void crash();

    // Ends every process (SIGTERM, then SIGKILL after a while) and restores the environment.
    void stop();

private:
    struct Process {
        pid_t pid = -1;
        std::string name;
    };

    bool startPulseAudio();
    bool startPipeWire();
    bool startProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& log);
    bool waitForPath(const std::filesystem::path& path, const std::string& what);
    bool waitForDefaultSink();
    bool anyProcessEnded(std::string& which);
    void fail(const std::string& why);
    void saveAndSet(const char* name, const std::string& value);

    SoundServerKind kind_;
    std::filesystem::path folder_;
    std::filesystem::path runtime_;
    std::filesystem::path home_;
    std::string socketPath_;
    std::string log_;
    std::vector<Process> processes_; // in start order; stopped in reverse
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment_;
    bool ready_ = false;
    std::string failure_;
};

} // namespace quorel::test
