/* Quorel audio engine: the C interface of libquorel_audio.so.
 *
 * Text crossing this interface is NUL-terminated UTF-8. Every returned char* is a one-line JSON
 * document in C-heap memory that the caller releases with qr_free. Failures are result values
 * (null, -1); an engine keeps the reason for the next status document. */
#ifndef QUOREL_AUDIO_H
#define QUOREL_AUDIO_H

#include <stdint.h>

#if defined(QUOREL_AUDIO_BUILD)
#define QR_API __attribute__((visibility("default")))
#else
#define QR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- time and memory ---- */
QR_API int64_t qr_now_us(void);
QR_API void qr_free(void* document);

/* ---- engine ----
 * An engine handle is an opaque pointer from qr_create. States: 0 idle, 1 preparing, 2 ready,
 * 3 scheduled, 4 playing, 5 completed, 6 failed. */
QR_API void* qr_create(void);
QR_API void qr_destroy(void* engine);
QR_API int32_t qr_prepare_local(void* engine, const char* playbackCopyPath, const char* sessionId,
                                const char* taskId, int32_t port);
QR_API int32_t qr_prepare_remote(void* engine, const char* masterAddress, int32_t port,
                                 const char* sessionId, const char* taskId);
QR_API int32_t qr_schedule(void* engine, int64_t startMicros);
QR_API void qr_stop(void* engine);
QR_API void qr_interrupt(void* engine);
QR_API char* qr_status(void* engine);
QR_API void qr_output(void* engine, double volume, int32_t channel, int32_t muted);
QR_API int64_t qr_latency_compensation(void* engine, int64_t micros);

/* ---- media probe ---- */
QR_API char* qr_probe(const char* path, int32_t verify);

#ifdef __cplusplus
}
#endif

#endif /* QUOREL_AUDIO_H */
