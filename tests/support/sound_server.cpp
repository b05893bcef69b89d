/*
 * Starts a private PulseAudio, or PipeWire's chain of session bus, pipewire, wireplumber and
 * pipewire-pulse, as children of this process inside a test's folder, and points this process's
 * environment at it. The constructor checks the programs, saves and overrides the environment, and
 * starts the chain. After each step it waits for that step's socket while watching for children
 * that ended, then makes the null sink the default and waits until pactl reports it. Each child is
 * kept in processes_ in start order, and stop ends them in reverse and restores the saved
 * environment. fail keeps the latest reason with the tail of the pulse log.
 */
#include "sound_server.h"

#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace quorel::test {

namespace {

using Clock = std::chrono::steady_clock;

// A loaded machine can take seconds to bring PipeWire's three processes up.
constexpr auto kStartLimit = std::chrono::seconds(15);
constexpr auto kStopLimit = std::chrono::seconds(3);

std::string lastLines(const std::string& path, size_t count) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
        if (lines.size() > count) {
            lines.erase(lines.begin());
        }
    }
    std::string out;
    for (const auto& line : lines) {
        out += "\n  " + line;
    }
    return out;
}

// The full path of a program on PATH, found before fork so the child only has to exec.
std::string findProgram(const std::string& program) {
    // A name with a slash is taken as a path as it stands, unchecked.
    if (program.find('/') != std::string::npos) {
        return program;
    }
    const char* path = std::getenv("PATH");
    // An unset PATH falls back to /usr/bin:/bin, and an empty entry stands for the current folder.
    // An empty result reaches execve in startProcess, so the child exits with 127.
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// This process's environment with `overrides` applied; an empty value removes the variable.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        // Overridden keys are dropped from the inherited entries and added back only with a
        // non-empty value. So {"PULSE_SERVER", ""} removes the variable, and no key ever appears
        // twice.
        if (overrides.find(key) == overrides.end()) {
            out.push_back(entry);
        }
    }
    for (const auto& [key, value] : overrides) {
        if (!value.empty()) {
            out.push_back(key + "=" + value);
        }
    }
    return out;
}

bool pactlSays(const std::vector<std::string>& args, const std::string& needle) {
    std::vector<std::string> argv = {"pactl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult result = runCommand(argv);
    // With an empty needle find returns 0, so only the exit code counts; the constructor checks
    // set-default-sink that way.
    return result.exitCode == 0 && result.output.find(needle) != std::string::npos;
}

} // namespace

const char* soundServerName(SoundServerKind kind) {
    return kind == SoundServerKind::PipeWire ? "pipewire" : "pulseaudio";
}

std::optional<SoundServerKind> soundServerFromName(std::string_view name) {
    if (name == "pulseaudio") {
        return SoundServerKind::PulseAudio;
    }
    if (name == "pipewire") {
        return SoundServerKind::PipeWire;
    }
    return std::nullopt;
}

std::vector<std::string> soundServerPrograms(SoundServerKind kind) {
    if (kind == SoundServerKind::PipeWire) {
        return {"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse", "pactl"};
    }
    return {"pulseaudio", "pactl"};
}

PrivateSoundServer::PrivateSoundServer(SoundServerKind kind, const std::filesystem::path& folder)
    : kind_(kind), folder_(folder), runtime_(folder / "run"), home_(folder / "home") {
    std::filesystem::create_directories(runtime_);
    std::filesystem::create_directories(home_);
    // The runtime folder is limited to its owner before any server uses it.
    chmod(runtime_.c_str(), 0700);
    // pipewire-pulse puts its socket under pulse/ in the runtime folder; PulseAudio is given
    // runtime/native through the socket= argument in startPulseAudio.
    socketPath_ =
        (kind == SoundServerKind::PipeWire ? runtime_ / "pulse" / "native" : runtime_ / "native")
            .string();
    for (const auto& program : soundServerPrograms(kind)) {
        // Programs are checked before the environment changes, so this return leaves nothing to
        // restore and ready_ false.
        if (findProgram(program).empty()) {
            fail(program + " is not installed");
            return;
        }
    }
    // Each old value is saved before it is replaced, so stop can put it back. The children started
    // later inherit these values.
    saveAndSet("XDG_RUNTIME_DIR", runtime_.string());
    saveAndSet("HOME", home_.string());
    saveAndSet("PULSE_SERVER", server());
    // libpipewire's clients look here before XDG_RUNTIME_DIR, and at PIPEWIRE_REMOTE first of all:
    // a desktop's own values would lead them to the machine's server.
    saveAndSet("PIPEWIRE_RUNTIME_DIR", runtime_.string());
    saveAndSet("PIPEWIRE_REMOTE", "");
    const bool started = kind == SoundServerKind::PipeWire ? startPipeWire() : startPulseAudio();
    if (!started) {
        // stop ends the processes already started and restores the environment; failure_ already
        // holds the reason.
        stop();
        return;
    }
    // The sink is made the default explicitly, as a user's choice would: on PipeWire the session
    // manager otherwise names it only once it has seen it.
    if (!pactlSays({"set-default-sink", sinkName()}, "") || !waitForDefaultSink()) {
        stop();
        return;
    }
    ready_ = true;
}

PrivateSoundServer::~PrivateSoundServer() {
    stop();
}

bool PrivateSoundServer::startPulseAudio() {
    log_ = (folder_ / "pulse.log").string();
    // The server's own default transport (shared memory and its ring buffer channel): over the
    // socket alone the server's main thread copies every block, and a loaded machine keeps that
    // thread waiting more often.
    if (!startProcess({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                       "--use-pid-file=no", "--log-level=debug", "-L",
                       std::string("module-null-sink sink_name=") + sinkName() + " rate=48000",
                       "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socketPath_},
                      environmentWith({}), log_)) {
        return false;
    }
    return waitForPath(socketPath_, "the pulse socket");
}

bool PrivateSoundServer::startPipeWire() {
    log_ = (folder_ / "pipewire-pulse.log").string();
    const std::string bus = (runtime_ / "bus").string();
    // A session bus of our own that activates nothing: the three processes ask it for the
    // desktop's services (portal, reservation) and carry on without them.
    const std::string busConfig = (folder_ / "session-bus.conf").string();
    {
        // The block closes the stream, so the file is complete before dbus-daemon reads it.
        std::ofstream conf(busConfig);
        conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration "
                "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             << "<busconfig><type>session</type><listen>unix:path=" << bus << "</listen>"
             << "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                "</busconfig>\n";
    }
    // Per-user config and state go inside the folder, through XDG_CONFIG_HOME and XDG_STATE_HOME.
    const std::filesystem::path config = home_ / ".config";
    const std::filesystem::path state = home_ / ".local" / "state";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(state);
    // PIPEWIRE_DEBUG 3 on the pulse server: its underrun notices ("UNDERFLOW") are info lines.
    const std::map<std::string, std::string> base = {
        {"XDG_RUNTIME_DIR", runtime_.string()},
        {"PIPEWIRE_RUNTIME_DIR", runtime_.string()},
        {"PIPEWIRE_REMOTE", ""},
        {"HOME", home_.string()},
        {"XDG_CONFIG_HOME", config.string()},
        {"XDG_STATE_HOME", state.string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus},
        {"DISPLAY", ""},
        {"WAYLAND_DISPLAY", ""},
        {"PULSE_SERVER", ""},
        {"PIPEWIRE_DEBUG", "2"},
        {"WIREPLUMBER_DEBUG", "2"},
    };
    // Each child gets base with only its debug level changed; the entries with empty values are
    // removed from what it would inherit.
    auto withDebug = [&](const char* level) {
        auto env = base;
        env["PIPEWIRE_DEBUG"] = level;
        return environmentWith(env);
    };
    // The order matters: the bus comes first, since all three processes ask it for services, and
    // pipewire's socket must exist before its clients, the session manager and the pulse server,
    // start.
    if (!startProcess({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + busConfig},
                      withDebug("2"), (folder_ / "session-bus.log").string()) ||
        !waitForPath(bus, "the session bus")) {
        return false;
    }
    if (!startProcess({"pipewire"}, withDebug("2"), (folder_ / "pipewire.log").string()) ||
        !waitForPath(runtime_ / "pipewire-0", "the pipewire socket")) {
        return false;
    }
    if (!startProcess({"wireplumber"}, withDebug("2"), (folder_ / "wireplumber.log").string()) ||
        !startProcess({"pipewire-pulse"}, withDebug("3"), log_) ||
        !waitForPath(socketPath_, "the pulse socket")) {
        return false;
    }
    // Goes through pactl over the private socket, which PULSE_SERVER in this process's environment
    // names.
    const CommandResult loaded =
        runCommand({"pactl", "load-module", "module-null-sink",
                    std::string("sink_name=") + sinkName(), "rate=48000", "channels=2"});
    if (loaded.exitCode != 0) {
        fail("pactl could not load the null sink: " + loaded.output);
        return false;
    }
    return true;
}

bool PrivateSoundServer::startProcess(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& env, const std::string& log) {
    // Everything the child needs is built before fork: the resolved path and the char* arrays. The
    // const_cast only matches execve's parameter type.
    const std::string program = findProgram(argv.front());
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    // Taken before fork for the child's check below.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        fail("fork failed for " + argv.front());
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here. The server ends with this process even when a
        // test aborts before its teardown.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If this process died before prctl took effect, the child has already been reparented and
        // would never get the death signal, so it exits instead.
        if (getppid() != parent) {
            _exit(127);
        }
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in < 0 || out < 0) {
            _exit(127);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // A process group of its own, so signals sent to the test's group do not reach the server.
        setpgid(0, 0);
        execve(program.c_str(), args.data(), envp.data());
        // Reached only when execve fails; the parent sees that later as an ended process in
        // waitForPath.
        _exit(127);
    }
    processes_.push_back({pid, argv.front()});
    return true;
}

bool PrivateSoundServer::anyProcessEnded(std::string& which) {
    for (auto& process : processes_) {
        int status = 0;
        // With WNOHANG a running child gives 0 and is skipped. The first child that has ended is
        // reaped and marked -1, so stop skips it, and one call reports at most one child.
        if (process.pid > 0 && waitpid(process.pid, &status, WNOHANG) == process.pid) {
            process.pid = -1;
            which = process.name;
            return true;
        }
    }
    return false;
}

bool PrivateSoundServer::waitForPath(const std::filesystem::path& path, const std::string& what) {
    const auto until = Clock::now() + kStartLimit;
    while (Clock::now() < until) {
        std::string ended;
        if (anyProcessEnded(ended)) {
            fail(ended + " ended while waiting for " + what);
            return false;
        }
        if (access(path.c_str(), F_OK) == 0) {
            // For the pulse socket the file alone is not enough: pactl info must also succeed, so
            // the protocol already answers. Any other path counts as soon as it exists.
            if (path != socketPath_ || runCommand({"pactl", "info"}).exitCode == 0) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    fail(what + " did not appear within the limit");
    return false;
}

bool PrivateSoundServer::waitForDefaultSink() {
    // The newline and the tabs bound the name, so a sink whose name only begins with sinkName()
    // does not match.
    const std::string named = std::string("Default Sink: ") + sinkName() + "\n";
    const std::string listed = std::string("\t") + sinkName() + "\t";
    const auto until = Clock::now() + kStartLimit;
    while (Clock::now() < until) {
        std::string ended;
        if (anyProcessEnded(ended)) {
            fail(ended + " ended while waiting for the default sink");
            return false;
        }
        // The sink must be both named as the default and listed among the sinks.
        if (pactlSays({"info"}, named) && pactlSays({"list", "short", "sinks"}, listed)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    fail("the null sink did not become the default within the limit");
    return false;
}

int PrivateSoundServer::underruns() const {
    // PulseAudio logs "Implicit underrun of '…'" or "Actual underrun of" once when a playing
    // stream's queue runs dry; its "end of underrun" is no count (every new stream starts in
    // that state, and a refill may log several). PipeWire's pulse server sends the client an
    // underflow notice once per underrun and logs it.
    const char* needle = kind_ == SoundServerKind::PipeWire ? "UNDERFLOW" : " underrun of '";
    std::ifstream in(log_);
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        count += line.find(needle) != std::string::npos ? 1 : 0;
    }
    return count;
}

void PrivateSoundServer::crash() {
    // Kills in reverse start order, waiting for each. The session bus is spared and left for stop;
    // the environment and ready_ stay as they are.
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
        if (it->pid > 0 && it->name != "dbus-daemon") {
            kill(it->pid, SIGKILL);
            int status = 0;
            waitpid(it->pid, &status, 0);
            it->pid = -1;
        }
    }
}

void PrivateSoundServer::stop() {
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
        if (it->pid <= 0) {
            continue;
        }
        // Each child gets up to kStopLimit after SIGTERM, checked every 10 ms, before SIGKILL and
        // a blocking wait.
        kill(it->pid, SIGTERM);
        const auto until = Clock::now() + kStopLimit;
        int status = 0;
        while (waitpid(it->pid, &status, WNOHANG) == 0) {
            if (Clock::now() >= until) {
                kill(it->pid, SIGKILL);
                waitpid(it->pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        it->pid = -1;
    }
    processes_.clear();
    // Restored in reverse order of saving, so a name saved twice ends with the value it had before
    // the first save. A second call finds nothing left to do.
    for (auto it = savedEnvironment_.rbegin(); it != savedEnvironment_.rend(); ++it) {
        if (it->second) {
            setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            unsetenv(it->first.c_str());
        }
    }
    savedEnvironment_.clear();
    ready_ = false;
}

void PrivateSoundServer::fail(const std::string& why) {
    // Overwrites any earlier failure. The log tail is added only once log_ is set, so a missing
    // program gives none.
    failure_ = std::string(name()) + ": " + why;
    if (!log_.empty()) {
        failure_ += "; log:" + lastLines(log_, 15);
    }
}

void PrivateSoundServer::saveAndSet(const char* name, const std::string& value) {
    // nullopt when unset, so stop unsets the variable again instead of setting it empty.
    const char* before = std::getenv(name);
    savedEnvironment_.emplace_back(name, before != nullptr ? std::optional<std::string>(before)
                                                           : std::nullopt);
    if (value.empty()) {
        unsetenv(name);
    } else {
        setenv(name, value.c_str(), 1);
    }
}

} // namespace quorel::test
