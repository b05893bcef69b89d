#include "audio_decoder.h"

#include "decoder_warm_up.h"
#include "utf8_file.h"
#include "wav_encoding.h"

namespace quorel::engine {

namespace {

bool openWithConfig(AudioDecoder& storage, ma_decoder* decoder, bool& open, const char* path,
                    const ma_decoder_config& config) {
    storage.close();
    // miniaudio would open a directory with fopen and fail later in odd ways; refuse it here.
    if (!isRegularFile(path) || isMsAdpcmWav(path)) {
        return false;
    }
    // The library's load does this too, but a program linking the engine's objects statically
    // gets only the objects it names: two engines' first probes would race in miniaudio.
    ensureDecodersInitialised();
    // Through the VFS, not ma_decoder_init_file: when a back-end opens but the converter refuses
    // its format (a WAV of 255 or 256 channels), the file path uninitialises the back-end twice
    // and aborts the process, while this path closes everything once and reports the failure.
    if (ma_decoder_init_vfs(nullptr, path, &config, decoder) != MA_SUCCESS) {
        return false;
    }
    open = true;
    return true;
}

} // namespace

int64_t AudioDecoder::read(void* out, uint64_t frames) {
    if (!open_) {
        return -1;
    }
    ma_uint64 got = 0;
    const ma_result result = ma_decoder_read_pcm_frames(&decoder_, out, frames, &got);
    if (result != MA_SUCCESS && result != MA_AT_END) {
        return -1;
    }
    return static_cast<int64_t>(got);
}

uint64_t AudioDecoder::lengthInFrames() {
    if (!open_) {
        return 0;
    }
    ma_uint64 length = 0;
    if (ma_decoder_get_length_in_pcm_frames(&decoder_, &length) != MA_SUCCESS) {
        return 0;
    }
    return length;
}

bool AudioDecoder::seekToFrame(uint64_t frame) {
    return open_ && ma_decoder_seek_to_pcm_frame(&decoder_, frame) == MA_SUCCESS;
}

void AudioDecoder::close() {
    if (open_) {
        ma_decoder_uninit(&decoder_);
        open_ = false;
    }
}

bool openDecoder(AudioDecoder& storage, const char* path, bool pcmMode) {
    const ma_decoder_config config =
        pcmMode ? ma_decoder_config_init(kPcmFormat, kPcmChannels, kPcmSampleRate)
                : ma_decoder_config_init_default();
    return openWithConfig(storage, &storage.decoder_, storage.open_, path, config);
}

bool openDecoderFloat(AudioDecoder& storage, const char* path) {
    const ma_decoder_config config = ma_decoder_config_init(ma_format_f32, 2, 48000);
    return openWithConfig(storage, &storage.decoder_, storage.open_, path, config);
}

uint32_t bytesPerSample(ma_format format) {
    switch (format) {
    case ma_format_u8:
        return 1;
    case ma_format_s16:
        return 2;
    case ma_format_s24:
        return 3;
    case ma_format_s32:
    case ma_format_f32:
        return 4;
    default:
        return 0;
    }
}

} // namespace quorel::engine
