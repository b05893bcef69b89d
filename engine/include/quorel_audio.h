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

/* ---- conversion into a playback copy (FLAC, 48000 Hz, 16-bit, stereo) ---- */
typedef struct QrConversionJob QrConversionJob;
/* Null for a null path, equal paths or an existing target; otherwise a running job. */
QR_API QrConversionJob* qr_convert(const char* sourcePath, const char* targetPath);
/* {"state":0 running|1 done|2 failed|3 cancelled,"progress":0..1,"error":"..."} */
QR_API char* qr_conversion_status(QrConversionJob* job);
QR_API void qr_conversion_cancel(QrConversionJob* job);
/* Waits for the job's thread, then frees the job. */
QR_API void qr_conversion_destroy(QrConversionJob* job);

/* ---- preview player ---- */
typedef struct QrPreviewPlayer QrPreviewPlayer;
QR_API QrPreviewPlayer* qr_preview_create(void);
QR_API void qr_preview_destroy(QrPreviewPlayer* player);
/* Supersedes every pending command; returns the generation the next commands carry. */
QR_API int64_t qr_preview_interrupt(QrPreviewPlayer* player);
/* 0 done, 1 superseded, -1 failed (the status document carries the reason). */
QR_API int32_t qr_preview_open(QrPreviewPlayer* player, const char* path);
QR_API int32_t qr_preview_play(QrPreviewPlayer* player, int64_t generation);
QR_API void qr_preview_pause(QrPreviewPlayer* player);
QR_API int32_t qr_preview_seek(QrPreviewPlayer* player, int64_t positionMs, int64_t generation);
/* {"state":0..5,"positionMs":n,"durationMs":n,"error":null|"..."} */
QR_API char* qr_preview_status(QrPreviewPlayer* player);
QR_API void qr_preview_stop(QrPreviewPlayer* player);
QR_API void qr_preview_volume(QrPreviewPlayer* player, double volume);

#ifdef __cplusplus
}
#endif

#endif /* QUOREL_AUDIO_H */
