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

/* ---- media probe ---- */
QR_API char* qr_probe(const char* path, int32_t verify);

#ifdef __cplusplus
}
#endif

#endif /* QUOREL_AUDIO_H */
