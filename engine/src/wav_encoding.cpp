#include "wav_encoding.h"

// In the translation unit that compiles miniaudio, which alone sees its WAV reader.
extern "C" int quorel_wav_is_ms_adpcm(const char* path);

namespace quorel::engine {

bool isMsAdpcmWav(const char* path) {
    return quorel_wav_is_ms_adpcm(path) != 0;
}

} // namespace quorel::engine
