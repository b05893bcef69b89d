#pragma once

// Control of the tests' stand-in engine library: scripted answers, a prepare or an open that
// blocks until interrupted, a log of calls, and counting of the documents it hands out and
// gets back through qr_free.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace standin {

// Back to a fresh engine: no script, nothing logged, counters at zero.
void reset();

std::vector<std::string> calls();
int callCount(const std::string& name);

// Documents handed out, and those of them released by qr_free.
int documentsIssued();
int documentsFreed();

// The next documents returned by the named export (qr_status, qr_probe, qr_conversion_status,
// qr_preview_status), in order; none means a null result. When the queue is empty the export
// answers from the stand-in's state.
void queueDocument(const std::string& exportName, std::optional<std::string> document);

// ---- engine ----
void setCreateFails(bool fails);
void setPrepareResult(int32_t result, const std::string& error = {});
// A blocking prepare returns -1 once interrupted, or `releasePrepare`'s result.
void setPrepareBlocks(bool blocks);
void releasePrepare(int32_t result);
bool prepareIsBlocked();
// State the engine takes when a prepare succeeds (2 ready by default).
void setStateAfterPrepare(int32_t state, const std::string& error = {});
void setEngineState(int32_t state);
void setAudioPort(int32_t port);
void setTotalFrames(uint64_t frames);
void setScheduleResult(int32_t result);
struct Output {
    double volume = -1;
    int32_t channel = -1;
    int32_t muted = -1;
};
Output lastOutput();
struct Prepare {
    std::string pathOrAddress;
    int32_t port = 0;
    std::string sessionId;
    std::string taskId;
};
std::vector<Prepare> prepares();

// ---- conversion ----
void setConvertRefuses(bool refuses);
// A job the stand-in drives itself: running until finished, cancelled on request.
void setJobState(int32_t state, double progress, const std::string& error = {});
// While a job is running, destroy waits for it as the engine's does (until cancelled).
bool destroyWaitedForRunningJob();
std::vector<std::string> convertArguments();

// ---- preview ----
void setPreviewCreateFails(bool fails);
void setPreviewOpenBlocks(bool blocks);
bool previewOpenIsBlocked();
void setPreviewResult(const std::string& command, int32_t result);
void setPreviewState(int32_t state, int64_t positionMs, int64_t durationMs,
                     std::optional<std::string> error = std::nullopt);
int64_t previewGeneration();
std::vector<int64_t> previewSeeks(); // position, generation, position, generation, ...
std::vector<int64_t> previewPlays(); // generations
double previewVolume();

} // namespace standin
