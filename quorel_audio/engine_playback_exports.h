#pragma once

// The engine's playback exports, declared here until the engine's own header carries them.
// The declarations must stay identical to the library's; a mismatch fails to compile once both
// are seen.

#include <quorel_audio.h>

extern "C" {
void* qr_create(void);
void qr_destroy(void* engine);
int32_t qr_prepare_local(void* engine, const char* playbackCopyPath, const char* sessionId,
                         const char* taskId, int32_t port);
int32_t qr_prepare_remote(void* engine, const char* masterAddress, int32_t port,
                          const char* sessionId, const char* taskId);
int32_t qr_schedule(void* engine, int64_t startMicros);
void qr_stop(void* engine);
void qr_interrupt(void* engine);
char* qr_status(void* engine);
void qr_output(void* engine, double volume, int32_t channel, int32_t muted);
int64_t qr_latency_compensation(void* engine, int64_t micros);
}
