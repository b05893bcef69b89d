#include "decoder_warm_up.h"

#include <miniaudio.h>

#include <mutex>

namespace quorel::engine {

void ensureDecodersInitialised() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Not a FLAC stream: the FLAC open fails right after recording the CPU features.
        static const unsigned char notFlac[4] = {'n', 'o', 'n', 'e'};
        ma_decoder_config config = ma_decoder_config_init_default();
        config.encodingFormat = ma_encoding_format_flac;
        ma_decoder decoder;
        if (ma_decoder_init_memory(notFlac, sizeof notFlac, &config, &decoder) == MA_SUCCESS) {
            ma_decoder_uninit(&decoder);
        }
    });
}

namespace {

const bool initialisedAtLoad = (ensureDecodersInitialised(), true);

} // namespace

} // namespace quorel::engine
