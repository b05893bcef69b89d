/* The one translation unit that compiles miniaudio's implementation. */
#define MINIAUDIO_IMPLEMENTATION
#define MA_NO_ENCODING
#define MA_NO_GENERATION
#include <miniaudio.h>

/* For wav_encoding.cpp: whether miniaudio's own WAV reader (the one its decoder uses) takes the
   file as MS-ADPCM. Only the header is read. */
int quorel_wav_is_ms_adpcm(const char* path);
int quorel_wav_is_ms_adpcm(const char* path) {
    ma_dr_wav wav;
    int adpcm;
    if (!ma_dr_wav_init_file(&wav, path, NULL)) {
        return 0;
    }
    adpcm = wav.translatedFormatTag == MA_DR_WAVE_FORMAT_ADPCM;
    ma_dr_wav_uninit(&wav);
    return adpcm;
}
