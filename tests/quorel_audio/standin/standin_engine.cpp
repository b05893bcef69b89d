// A stand-in for libquorel_audio.so with the same exports, answering from a script.

#include "standin_engine.h"

#include <quorel_audio.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

// Marks each export as extern "C" with default visibility, so the built shared library exposes the
// unmangled qr_ names that a loader looks up by symbol.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

// These complete the opaque handle types declared in quorel_audio.h. The exports hand out the
// addresses of the single `job` and `player` objects below, so every successful convert or preview
// create returns the same pointer.
struct QrConversionJob {
    int id;
};
struct QrPreviewPlayer {
    int id;
};

namespace {

// All scripted settings and all recordings live in one struct, so reset can swap everything for a
// default-constructed copy. Every read and write happens with `mutex` held.
struct State {
    std::vector<std::string> calls;
    // Holds the documents handed out by issue and not yet passed to qr_free. qr_free frees only
    // pointers found here, so an unknown or repeated pointer is ignored.
    std::set<void*> live;
    // These counters are what the fixture compares at teardown. `freed` rises only when a pointer
    // is still in `live`, so freeing the same document twice does not count twice.
    int issued = 0;
    int freed = 0;
    // Holds a FIFO of scripted answers for each export name. An empty optional makes answer return
    // nullptr, and nothing is counted as issued for it.
    std::map<std::string, std::deque<std::optional<std::string>>> documents;

    bool createFails = false;
    int32_t prepareResult = 0;
    std::string prepareError;
    // `prepareBlocked` is true only while a blocking prepare is parked in its wait. `released` is
    // reset at the start of each blocking prepare, so a release given earlier cannot end a later
    // wait.
    bool prepareBlocks = false;
    bool prepareBlocked = false;
    std::optional<int32_t> released;
    // The engine takes this state after a successful prepare. The default of 2 is the ready state
    // named in the header.
    int32_t stateAfterPrepare = 2;
    std::string errorAfterPrepare;
    int32_t engineState = 0;
    std::string engineError;
    int32_t audioPort = 0;
    uint64_t totalFrames = 0;
    int32_t scheduleResult = 0;
    standin::Output output;
    std::vector<standin::Prepare> prepares;

    bool convertRefuses = false;
    int32_t jobState = 0;
    double jobProgress = 0;
    std::string jobError;
    bool destroyWaited = false;
    std::vector<std::string> convertArguments;

    bool previewCreateFails = false;
    bool openBlocks = false;
    bool openBlocked = false;
    // Results are keyed by the strings "open", "play" and "seek" that previewResult looks up. A
    // command missing from the map answers 0.
    std::map<std::string, int32_t> previewResults;
    int32_t previewState = 0;
    int64_t positionMs = 0;
    int64_t durationMs = 0;
    std::optional<std::string> previewError;
    // The generation starts at 1 and qr_preview_interrupt raises it. Play and seek calls that
    // carry another value answer 1, and a blocking open waits for it to change.
    int64_t generation = 1;
    std::vector<int64_t> seeks;
    std::vector<int64_t> plays;
    double previewVolume = 1;
};

std::mutex mutex;
// One condition variable serves every wait here: blocked prepares, blocked opens and a destroy
// waiting on a running job. Each waiter re-checks its own predicate when woken.
std::condition_variable changed;
State state;
QrConversionJob job{1};
QrPreviewPlayer player{1};
int engineHandle = 1;

// The caller must already hold `mutex`, because the log is appended without locking.
void log(const char* name) {
    state.calls.emplace_back(name);
}

// With the lock held.
char* issue(const std::string& text) {
    // The copy is allocated with malloc so that qr_free can release it with std::free. It copies
    // size()+1 bytes to keep the terminator; for example, "{}" takes 3 bytes.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    // Registering the pointer is what lets qr_free accept it and lets reset free any document a
    // test never released.
    state.live.insert(copy);
    ++state.issued;
    return copy;
}

// With the lock held: the scripted document, or `fallback` when nothing is queued.
template <typename Fallback>
char* answer(const std::string& exportName, Fallback fallback) {
    // operator[] creates an empty queue the first time a name is used, so an export that was never
    // scripted falls through to `fallback`.
    auto& queue = state.documents[exportName];
    if (!queue.empty()) {
        std::optional<std::string> next = queue.front();
        queue.pop_front();
        return next ? issue(*next) : nullptr;
    }
    // The fallback runs under the lock and only when the queue is empty, so it reads the state as
    // it is at the moment of the call.
    return issue(fallback());
}

// Wraps the text in double quotes so it can be placed as a JSON string value in the error fields.
std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

} // namespace

namespace standin {

// Documents still outstanding are freed before State is replaced, because the new State has an
// empty `live` set and zeroed counters. The notify makes waiters re-check; a blocked prepare then
// sees engine state 0 and returns -1.
void reset() {
    std::lock_guard lock(mutex);
    for (void* pointer : state.live) {
        std::free(pointer);
    }
    state = State{};
    changed.notify_all();
}

std::vector<std::string> calls() {
    std::lock_guard lock(mutex);
    return state.calls;
}

// Each bool comparison adds 0 or 1 to the count. Only exact matches count, so log entries such as
// "qr_prepare_local returned" or "qr_probe <path> <verify>" are not counted under the base name.
int callCount(const std::string& name) {
    std::lock_guard lock(mutex);
    int count = 0;
    for (const auto& call : state.calls) {
        count += call == name;
    }
    return count;
}

int documentsIssued() {
    std::lock_guard lock(mutex);
    return state.issued;
}

int documentsFreed() {
    std::lock_guard lock(mutex);
    return state.freed;
}

// Passing nullopt queues a null answer for that export.
void queueDocument(const std::string& exportName, std::optional<std::string> document) {
    std::lock_guard lock(mutex);
    state.documents[exportName].push_back(std::move(document));
}

void setCreateFails(bool fails) {
    std::lock_guard lock(mutex);
    state.createFails = fails;
}

void setPrepareResult(int32_t result, const std::string& error) {
    std::lock_guard lock(mutex);
    state.prepareResult = result;
    state.prepareError = error;
}

void setPrepareBlocks(bool blocks) {
    std::lock_guard lock(mutex);
    state.prepareBlocks = blocks;
}

// Only a prepare that is blocked at this moment consumes the value, because the next blocking
// prepare resets `released` before it waits.
void releasePrepare(int32_t result) {
    std::lock_guard lock(mutex);
    state.released = result;
    changed.notify_all();
}

bool prepareIsBlocked() {
    std::lock_guard lock(mutex);
    return state.prepareBlocked;
}

void setStateAfterPrepare(int32_t engineState, const std::string& error) {
    std::lock_guard lock(mutex);
    state.stateAfterPrepare = engineState;
    state.errorAfterPrepare = error;
}

void setEngineState(int32_t engineState) {
    std::lock_guard lock(mutex);
    state.engineState = engineState;
}

void setAudioPort(int32_t port) {
    std::lock_guard lock(mutex);
    state.audioPort = port;
}

void setTotalFrames(uint64_t frames) {
    std::lock_guard lock(mutex);
    state.totalFrames = frames;
}

void setScheduleResult(int32_t result) {
    std::lock_guard lock(mutex);
    state.scheduleResult = result;
}

Output lastOutput() {
    std::lock_guard lock(mutex);
    return state.output;
}

std::vector<Prepare> prepares() {
    std::lock_guard lock(mutex);
    return state.prepares;
}

void setConvertRefuses(bool refuses) {
    std::lock_guard lock(mutex);
    state.convertRefuses = refuses;
}

// The notify wakes a qr_conversion_destroy that is waiting on a running job (state 0). That wait
// ends as soon as the state is anything other than 0.
void setJobState(int32_t jobState, double progress, const std::string& error) {
    std::lock_guard lock(mutex);
    state.jobState = jobState;
    state.jobProgress = progress;
    state.jobError = error;
    changed.notify_all();
}

bool destroyWaitedForRunningJob() {
    std::lock_guard lock(mutex);
    return state.destroyWaited;
}

std::vector<std::string> convertArguments() {
    std::lock_guard lock(mutex);
    return state.convertArguments;
}

void setPreviewCreateFails(bool fails) {
    std::lock_guard lock(mutex);
    state.previewCreateFails = fails;
}

void setPreviewOpenBlocks(bool blocks) {
    std::lock_guard lock(mutex);
    state.openBlocks = blocks;
}

bool previewOpenIsBlocked() {
    std::lock_guard lock(mutex);
    return state.openBlocked;
}

void setPreviewResult(const std::string& command, int32_t result) {
    std::lock_guard lock(mutex);
    state.previewResults[command] = result;
}

void setPreviewState(int32_t previewState, int64_t positionMs, int64_t durationMs,
                     std::optional<std::string> error) {
    std::lock_guard lock(mutex);
    state.previewState = previewState;
    state.positionMs = positionMs;
    state.durationMs = durationMs;
    state.previewError = std::move(error);
}

int64_t previewGeneration() {
    std::lock_guard lock(mutex);
    return state.generation;
}

std::vector<int64_t> previewSeeks() {
    std::lock_guard lock(mutex);
    return state.seeks;
}

std::vector<int64_t> previewPlays() {
    std::lock_guard lock(mutex);
    return state.plays;
}

double previewVolume() {
    std::lock_guard lock(mutex);
    return state.previewVolume;
}

} // namespace standin

// ---- the exports ----

STANDIN_EXPORT int64_t qr_now_us(void) {
    // This reads no shared state, so it takes no lock. It returns the steady clock's microseconds
    // since that clock's epoch.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

STANDIN_EXPORT void qr_free(void* document) {
    std::lock_guard lock(mutex);
    // erase returns 1 only for a pointer that was issued and not yet freed. Null, foreign and
    // already-freed pointers are ignored, and they leave `freed` unchanged.
    if (document != nullptr && state.live.erase(document) == 1) {
        ++state.freed;
        std::free(document);
    }
}

STANDIN_EXPORT void* qr_create(void) {
    std::lock_guard lock(mutex);
    log("qr_create");
    // A successful create returns the address of `engineHandle`. The other engine exports ignore
    // their handle argument.
    return state.createFails ? nullptr : &engineHandle;
}

STANDIN_EXPORT void qr_destroy(void*) {
    std::lock_guard lock(mutex);
    log("qr_destroy");
    state.engineState = 0;
}

// The local and remote prepares share this body. It records the arguments, sets state 1 and clears
// the error, then either blocks or answers at once from the scripted result.
static int32_t prepare(standin::Prepare arguments, const char* name) {
    std::unique_lock lock(mutex);
    log(name);
    state.prepares.push_back(std::move(arguments));
    state.engineState = 1;
    state.engineError.clear();
    if (state.prepareBlocks) {
        state.prepareBlocked = true;
        state.released.reset();
        // The wait releases the lock, so other exports can run meanwhile. It ends when the engine
        // state returns to 0 (qr_interrupt and reset notify) or when releasePrepare supplies a
        // result.
        changed.wait(lock, [] { return state.engineState == 0 || state.released.has_value(); });
        state.prepareBlocked = false;
        // The "returned" log entry lets tests place the moment of return relative to other calls.
        state.calls.push_back(std::string(name) + " returned");
        // If a release and an interrupt both happened before the waiter woke, the released result
        // wins. A non-zero released result leaves the state at 1 with an empty error.
        if (!state.released) {
            return -1; // interrupted: no text, state idle
        }
        const int32_t result = *state.released;
        if (result == 0) {
            state.engineState = state.stateAfterPrepare;
            state.engineError = state.errorAfterPrepare;
        }
        return result;
    }
    state.calls.push_back(std::string(name) + " returned");
    // An immediate failure sets state 6 and the scripted error text. For example,
    // setPrepareResult(3, "x") returns 3, and qr_status then reports state 6 with error "x".
    if (state.prepareResult != 0) {
        state.engineState = 6;
        state.engineError = state.prepareError;
        return state.prepareResult;
    }
    state.engineState = state.stateAfterPrepare;
    state.engineError = state.errorAfterPrepare;
    return 0;
}

STANDIN_EXPORT int32_t qr_prepare_local(void*, const char* path, const char* sessionId,
                                        const char* taskId, int32_t port) {
    // Prepare is filled in member order {pathOrAddress, port, sessionId, taskId}. The remote
    // export's parameters come in a different order, so the braces reorder them.
    return prepare({path, port, sessionId, taskId}, "qr_prepare_local");
}

STANDIN_EXPORT int32_t qr_prepare_remote(void*, const char* address, int32_t port,
                                         const char* sessionId, const char* taskId) {
    return prepare({address, port, sessionId, taskId}, "qr_prepare_remote");
}

STANDIN_EXPORT int32_t qr_schedule(void*, int64_t) {
    std::lock_guard lock(mutex);
    log("qr_schedule");
    return state.scheduleResult;
}

STANDIN_EXPORT void qr_stop(void*) {
    std::lock_guard lock(mutex);
    log("qr_stop");
    state.engineState = 0;
}

STANDIN_EXPORT void qr_interrupt(void*) {
    std::lock_guard lock(mutex);
    log("qr_interrupt");
    state.engineState = 0;
    // The notify wakes a blocked prepare, which then sees state 0 and returns -1.
    changed.notify_all();
}

STANDIN_EXPORT char* qr_status(void*) {
    std::lock_guard lock(mutex);
    log("qr_status");
    // The default document takes state, audioPort, totalFrames and error from the scripted state.
    // Every other field is fixed at 0 or false.
    return answer("qr_status", [] {
        return "{\"state\":" + std::to_string(state.engineState) +
               ",\"audioPort\":" + std::to_string(state.audioPort) +
               ",\"bufferedFrames\":0,\"playedFrames\":0,\"totalFrames\":" +
               std::to_string(state.totalFrames) +
               ",\"clockOffsetMicros\":0,\"clockRttMicros\":0,\"latencyCompensationMicros\":0,"
               "\"hardwarePositionMicros\":0,\"hardwareTimestampMicros\":0,"
               "\"hardwareClockSource\":0,\"hardwareClockValid\":false,"
               "\"hardwareRateWindows\":0,\"hardwareRatePpm\":0,\"outputUnderruns\":0,"
               "\"outputSampleRate\":0,\"callbackFrames\":0,\"phaseErrorMicros\":0,"
               "\"driftPpm\":0,\"error\":" +
               quoted(state.engineError) + "}";
    });
}

STANDIN_EXPORT void qr_output(void*, double volume, int32_t channel, int32_t muted) {
    std::lock_guard lock(mutex);
    log("qr_output");
    state.output = {volume, channel, muted};
}

STANDIN_EXPORT int64_t qr_latency_compensation(void*, int64_t) {
    // This always returns 0, without locking or logging.
    return 0;
}

STANDIN_EXPORT char* qr_probe(const char* path, int32_t verify) {
    std::lock_guard lock(mutex);
    // Logs the path and the verify flag in one entry, so callCount("qr_probe") never matches. The
    // path must be non-null for the string concatenation.
    state.calls.push_back(std::string("qr_probe ") + path + " " + std::to_string(verify));
    // The default describes a fixed 2-channel, 44100 Hz, 16-bit stream of 4410 frames. Only
    // `verified` follows the argument.
    return answer("qr_probe", [verify] {
        return std::string("{\"codec\":\"wav\",\"sampleRate\":44100,\"channels\":2,"
                           "\"bitsPerSample\":16,\"totalFrames\":4410,\"verified\":") +
               (verify ? "true" : "false") + "}";
    });
}

STANDIN_EXPORT QrConversionJob* qr_convert(const char* source, const char* target) {
    std::lock_guard lock(mutex);
    log("qr_convert");
    // The arguments are recorded even when the convert is refused. Both must be non-null to build
    // the strings.
    state.convertArguments = {source, target};
    return state.convertRefuses ? nullptr : &job;
}

STANDIN_EXPORT char* qr_conversion_status(QrConversionJob*) {
    std::lock_guard lock(mutex);
    log("qr_conversion_status");
    return answer("qr_conversion_status", [] {
        char progress[32];
        // %g writes a short number: 0.5 becomes "0.5" and 1 becomes "1", both valid JSON numbers.
        std::snprintf(progress, sizeof progress, "%g", state.jobProgress);
        return "{\"state\":" + std::to_string(state.jobState) + ",\"progress\":" + progress +
               ",\"error\":" + quoted(state.jobError) + "}";
    });
}

STANDIN_EXPORT void qr_conversion_cancel(QrConversionJob*) {
    std::lock_guard lock(mutex);
    log("qr_conversion_cancel");
    // Cancel affects only a running job (state 0). It moves the job to state 3 with a fixed error
    // text and notifies, so a waiting destroy returns.
    if (state.jobState == 0) {
        state.jobState = 3;
        state.jobError = "转换已取消";
        changed.notify_all();
    }
}

STANDIN_EXPORT void qr_conversion_destroy(QrConversionJob*) {
    std::unique_lock lock(mutex);
    log("qr_conversion_destroy");
    if (state.jobState == 0) {
        // The real export joins the job's thread; a running job holds it until it ends.
        state.destroyWaited = true;
        // Waits at most five seconds for the job state to leave 0. `destroyWaited` stays true
        // afterwards so the test can check that the wait happened.
        changed.wait_for(lock, std::chrono::seconds(5), [] { return state.jobState != 0; });
    }
}

STANDIN_EXPORT QrPreviewPlayer* qr_preview_create(void) {
    std::lock_guard lock(mutex);
    log("qr_preview_create");
    return state.previewCreateFails ? nullptr : &player;
}

// Destroying a preview player only logs the call; the preview state is left as it is.
STANDIN_EXPORT void qr_preview_destroy(QrPreviewPlayer*) {
    std::lock_guard lock(mutex);
    log("qr_preview_destroy");
}

STANDIN_EXPORT int64_t qr_preview_interrupt(QrPreviewPlayer*) {
    std::lock_guard lock(mutex);
    log("qr_preview_interrupt");
    // The new value is raised and returned under the lock. A blocked open wakes because its
    // captured generation no longer matches, and later play or seek calls that carry the old value
    // answer 1.
    ++state.generation;
    changed.notify_all();
    return state.generation;
}

// The caller must hold the lock.
static int32_t previewResult(const char* command) {
    auto it = state.previewResults.find(command);
    return it == state.previewResults.end() ? 0 : it->second;
}

STANDIN_EXPORT int32_t qr_preview_open(QrPreviewPlayer*, const char* path) {
    std::unique_lock lock(mutex);
    // The log entry includes the path, so callCount("qr_preview_open") never matches.
    state.calls.push_back(std::string("qr_preview_open ") + path);
    if (state.openBlocks) {
        const int64_t generation = state.generation;
        state.openBlocked = true;
        // The generation is captured before the wait, so only a later change to it wakes this
        // open. The interrupted open returns 1 and leaves previewState unchanged.
        changed.wait(lock, [generation] { return state.generation != generation; });
        state.openBlocked = false;
        return 1;
    }
    const int32_t result = previewResult("open");
    if (result == 0) {
        state.previewState = 2;
    }
    return result;
}

STANDIN_EXPORT int32_t qr_preview_play(QrPreviewPlayer*, int64_t generation) {
    std::lock_guard lock(mutex);
    log("qr_preview_play");
    // The generation is recorded even when it is stale. A stale call returns 1 before
    // previewResults is consulted.
    state.plays.push_back(generation);
    if (generation != state.generation) {
        return 1;
    }
    const int32_t result = previewResult("play");
    if (result == 0) {
        state.previewState = 3;
    }
    return result;
}

STANDIN_EXPORT void qr_preview_pause(QrPreviewPlayer*) {
    std::lock_guard lock(mutex);
    log("qr_preview_pause");
    // Pause moves only states 3 and 4 back to 2. Every other state stays as it is.
    if (state.previewState == 3 || state.previewState == 4) {
        state.previewState = 2;
    }
}

STANDIN_EXPORT int32_t qr_preview_seek(QrPreviewPlayer*, int64_t positionMs, int64_t generation) {
    std::lock_guard lock(mutex);
    log("qr_preview_seek");
    // Each call appends two entries, the position and then the generation, matching the layout
    // previewSeeks documents. For example, seek(1500) at generation 2 appends 1500 and then 2.
    state.seeks.push_back(positionMs);
    state.seeks.push_back(generation);
    if (generation != state.generation) {
        return 1;
    }
    return previewResult("seek");
}

STANDIN_EXPORT char* qr_preview_status(QrPreviewPlayer*) {
    std::lock_guard lock(mutex);
    log("qr_preview_status");
    return answer("qr_preview_status", [] {
        // The error field is JSON null when no preview error is set, and a quoted string
        // otherwise.
        return "{\"state\":" + std::to_string(state.previewState) +
               ",\"positionMs\":" + std::to_string(state.positionMs) +
               ",\"durationMs\":" + std::to_string(state.durationMs) + ",\"error\":" +
               (state.previewError ? quoted(*state.previewError) : std::string("null")) + "}";
    });
}

STANDIN_EXPORT void qr_preview_stop(QrPreviewPlayer*) {
    std::lock_guard lock(mutex);
    log("qr_preview_stop");
    // Stop sets state 0 and clears the error, but it keeps the scripted position and duration.
    state.previewState = 0;
    state.previewError.reset();
}

STANDIN_EXPORT void qr_preview_volume(QrPreviewPlayer*, double volume) {
    std::lock_guard lock(mutex);
    log("qr_preview_volume");
    state.previewVolume = volume;
}
