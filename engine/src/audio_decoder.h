#pragma once

#include <miniaudio.h>

#include <cstdint>

namespace quorel::engine {

// Output of a decoder opened in PCM mode: what playback, transport and conversion consume.
inline constexpr ma_format kPcmFormat = ma_format_s16;
inline constexpr ma_uint32 kPcmChannels = 2;
inline constexpr ma_uint32 kPcmSampleRate = 48000;

// A miniaudio decoder that remembers whether it is open, so closing is always safe.
class AudioDecoder {
public:
    AudioDecoder() = default;
    ~AudioDecoder() { close(); }
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    bool isOpen() const { return open_; }
    ma_decoder* get() { return &decoder_; }

    // Read up to `frames` frames into `out`; returns the frames read, or -1 on a decode error.
    // End of data is not an error: it reads 0 frames.
    int64_t read(void* out, uint64_t frames);
    // Length in frames; 0 when the decoder cannot tell.
    uint64_t lengthInFrames();
    bool seekToFrame(uint64_t frame);
    void close();

private:
    friend bool openDecoder(AudioDecoder& storage, const char* path, bool pcmMode);
    friend bool openDecoderFloat(AudioDecoder& storage, const char* path);
    ma_decoder decoder_{};
    bool open_ = false;
};

// Opens a decoder on a UTF-8 path. PCM mode converts to signed 16-bit, 2 channels, 48000 Hz;
// otherwise the file's native format, channels and rate come through.
bool openDecoder(AudioDecoder& storage, const char* path, bool pcmMode);

// Opens a decoder converting to 32-bit float, 2 channels, 48000 Hz (the preview's format).
bool openDecoderFloat(AudioDecoder& storage, const char* path);

// Bytes per sample of a decoder output format; 0 for an unknown format.
uint32_t bytesPerSample(ma_format format);

} // namespace quorel::engine
