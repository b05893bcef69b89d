/*
 * Decodes the audio stream that MediaSource picks with libavcodec, converts it with libswresample
 * to interleaved signed 16-bit samples at the same rate and layout, and writes a WAV file.
 * ExtractAudioToWav normalises both paths and refuses to write over the input, then extractChecked
 * does the work. It writes a zeroed 44-byte header, appends PCM as frames are decoded, and only at
 * the end writes the real header at offset 0 and closes the file. OutputFile creates the file
 * exclusively and removes it if the job throws before finish, and small holders free the FFmpeg
 * objects on every exit path.
 */
#include "wav_extraction.h"

#include "media_error.h"
#include "media_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorel_platform {

namespace {

std::string systemText(int error) {
    return std::strerror(error);
}

// The output file while it is being written; removes it on failure, and only while the path
// still names the very file that was created here.
class OutputFile {
public:
    explicit OutputFile(std::string path) : path_(std::move(path)) {
        // O_EXCL with O_CREAT fails if anything, a symlink included, already exists at the path,
        // so an existing file is never opened for writing.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            throw MediaError("Cannot create temporary audio file");
        }
        // Device and inode identify the created file, so the destructor can tell whether the path
        // still names it.
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            const int error = errno;
            ::close(fd_);
            fd_ = -1;
            throw MediaError(systemText(error));
        }
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
    ~OutputFile() {
        // On any exit before finish, the descriptor is closed and the path is unlinked only if
        // lstat finds the same device and inode; a file that something else put at the path in the
        // meantime is left alone.
        if (!kept_) {
            if (fd_ >= 0) {
                ::close(fd_);
            }
            struct stat st {};
            if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) {
                ::unlink(path_.c_str());
            }
        }
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // An offset of -1 means writing at the current file position.
    void write(const void* data, size_t size) { writeAt(data, size, -1); }
    void writeAt(const void* data, size_t size, off_t offset) {
        const auto* p = static_cast<const uint8_t*>(data);
        while (size > 0) {
            // Short writes are retried with the rest of the buffer. pwrite leaves the file
            // position unchanged, so the offset is advanced here.
            const ssize_t n = offset < 0 ? ::write(fd_, p, size) : ::pwrite(fd_, p, size, offset);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw MediaError(systemText(errno));
            }
            p += n;
            size -= static_cast<size_t>(n);
            if (offset >= 0) {
                offset += n;
            }
        }
    }
    // fd_ is cleared before close, so the destructor never closes it twice; if close fails, kept_
    // stays false and the file is removed.
    void finish() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            throw MediaError(systemText(errno));
        }
        kept_ = true;
    }

private:
    std::string path_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool kept_ = false;
};

// Writes the low `bytes` bytes of v, least significant first: v = 0x1234 with 2 bytes gives 0x34,
// then 0x12.
void putLe(uint8_t* p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// The RIFF size is the data plus the 36 header bytes after that field. The format is PCM with 16
// bits per sample, so the byte rate is rate × channels × 2 and the block align is channels × 2;
// 44100 Hz stereo gives 176400 and 4.
void wavHeader(uint8_t* h, uint32_t rate, uint32_t channels, uint32_t dataBytes) {
    std::memcpy(h, "RIFF", 4);
    putLe(h + 4, dataBytes + 36, 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    putLe(h + 16, 16, 4);
    putLe(h + 20, 1, 2);
    putLe(h + 22, channels, 2);
    putLe(h + 24, rate, 4);
    putLe(h + 28, rate * channels * 2, 4);
    putLe(h + 32, channels * 2, 2);
    putLe(h + 34, 16, 2);
    std::memcpy(h + 36, "data", 4);
    putLe(h + 40, dataBytes, 4);
}

// Each holder frees its FFmpeg object on scope exit; the free functions take the pointer's address
// and accept null.
struct CodecContext {
    AVCodecContext* ctx = nullptr;
    ~CodecContext() { avcodec_free_context(&ctx); }
};
struct Resampler {
    SwrContext* swr = nullptr;
    ~Resampler() { swr_free(&swr); }
};
struct Packet {
    AVPacket* p = av_packet_alloc();
    ~Packet() { av_packet_free(&p); }
};
struct Frame {
    AVFrame* f = av_frame_alloc();
    ~Frame() { av_frame_free(&f); }
};

// Absolute and lexically normalised, so "a/../x.wav" and "x.wav" compare equal; symlinks are not
// resolved, which the inode check below covers.
std::filesystem::path absolutePath(const std::string& path) {
    return std::filesystem::absolute(std::filesystem::path(path)).lexically_normal();
}

} // namespace

namespace {
void extractChecked(const std::filesystem::path& in, const std::filesystem::path& out,
                    const std::atomic<bool>& cancel, const std::atomic<bool>& shutdown);
} // namespace

void ExtractAudioToWav(const std::string& input, const std::string& output,
                       const std::atomic<bool>& cancel, const std::atomic<bool>& shutdown) {
    requireFilePath(input);
    requireFilePath(output);
    std::filesystem::path in;
    std::filesystem::path out;
    try {
        in = absolutePath(input);
        out = absolutePath(output);
    } catch (const std::filesystem::filesystem_error& e) {
        throw MediaError(e.what());
    }
    if (in == out) {
        throw MediaError("Conversion cannot overwrite original");
    }
    // A different path can still reach the input through a link, and the same device and inode
    // mean the same file. If the output does not exist yet, stat fails and the check passes.
    struct stat inStat {};
    struct stat outStat {};
    if (::stat(out.c_str(), &outStat) == 0 && ::stat(in.c_str(), &inStat) == 0 &&
        inStat.st_dev == outStat.st_dev && inStat.st_ino == outStat.st_ino) {
        throw MediaError("Conversion cannot overwrite original");
    }
    try {
        extractChecked(in, out, cancel, shutdown);
    } catch (const MediaError&) {
        // A step that the interrupt callback cut short reports the cancellation, not the decoder.
        if (cancel.load() || shutdown.load()) {
            throw MediaError("Conversion cancelled");
        }
        throw;
    }
}

namespace {

void extractChecked(const std::filesystem::path& in, const std::filesystem::path& out,
                    const std::atomic<bool>& cancel, const std::atomic<bool>& shutdown) {
    MediaSource source(in.string(), &cancel, &shutdown);
    AVStream* stream = source.audioStream();
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr) {
        throwDecoderFailure(AVERROR_DECODER_NOT_FOUND);
    }
    CodecContext decoder;
    decoder.ctx = avcodec_alloc_context3(codec);
    if (decoder.ctx == nullptr) {
        throwDecoderFailure(AVERROR(ENOMEM));
    }
    throwIfFailed(avcodec_parameters_to_context(decoder.ctx, stream->codecpar));
    decoder.ctx->pkt_timebase = stream->time_base;
    throwIfFailed(avcodec_open2(decoder.ctx, codec, nullptr));

    const int rate = decoder.ctx->sample_rate;
    const int channels = decoder.ctx->ch_layout.nb_channels;
    // A rate of zero or less, or a channel count outside 1..32, is refused before any output file
    // is created.
    if (rate <= 0 || channels < 1 || channels > 32) {
        throw MediaError("Unsupported PCM output");
    }
    AVChannelLayout layout{};
    // A layout with unspecified order carries only a count, so the default layout for that count
    // is used on both sides of the resampler.
    if (decoder.ctx->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&layout, channels);
    } else {
        throwIfFailed(av_channel_layout_copy(&layout, &decoder.ctx->ch_layout));
    }
    Resampler resampler;
    // The same layout and rate are used for input and output, so the resampler only turns the
    // decoder's sample format into packed S16.
    int rc = swr_alloc_set_opts2(&resampler.swr, &layout, AV_SAMPLE_FMT_S16, rate, &layout,
                                 decoder.ctx->sample_fmt, rate, 0, nullptr);
    // The layout copy is freed before rc is checked, so no error path leaks it.
    av_channel_layout_uninit(&layout);
    throwIfFailed(rc);
    throwIfFailed(swr_init(resampler.swr));

    // Created only after the decoder and resampler are ready, so a source that can't be decoded
    // leaves no file behind.
    OutputFile file(out.string());
    // A placeholder: the size fields are known only after the last sample is written.
    uint8_t header[44] = {};
    file.write(header, sizeof header);
    uint64_t total = 0;
    std::vector<uint8_t> pcm;

    auto writePcm = [&](const uint8_t** data, int samples) {
        // An upper bound for this call's output, including samples the resampler still buffers.
        // pcm holds that many samples × channels × 2 bytes, so 1024 samples in stereo need 4096
        // bytes.
        const int capacity = swr_get_out_samples(resampler.swr, samples);
        throwIfFailed(capacity);
        pcm.resize(static_cast<size_t>(capacity) * channels * 2);
        uint8_t* outPlanes[1] = {pcm.data()};
        const int converted = swr_convert(resampler.swr, outPlanes, capacity, data, samples);
        throwIfFailed(converted);
        const uint64_t bytes = static_cast<uint64_t>(converted) * channels * 2;
        // Checked before writing, so the data never grows past what the header's 32-bit size
        // fields can state.
        if (total + bytes > kMaxWavDataBytes) {
            throw MediaError("Temporary WAV exceeds 4GB limit");
        }
        file.write(pcm.data(), bytes);
        total += bytes;
    };

    Frame frame;
    Packet packet;
    if (frame.f == nullptr || packet.p == nullptr) {
        throwDecoderFailure(AVERROR(ENOMEM));
    }
    auto drainFrames = [&]() {
        for (;;) {
            const int r = avcodec_receive_frame(decoder.ctx, frame.f);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
                return;
            }
            throwIfFailed(r);
            // The header has one rate, channel count and format, and the resampler was built for
            // the first ones, so a differing frame ends the job.
            if (frame.f->sample_rate != rate || frame.f->ch_layout.nb_channels != channels ||
                frame.f->format != decoder.ctx->sample_fmt) {
                av_frame_unref(frame.f);
                throw MediaError("Audio format changed mid-stream");
            }
            writePcm(const_cast<const uint8_t**>(frame.f->extended_data), frame.f->nb_samples);
            av_frame_unref(frame.f);
        }
    };

    for (;;) {
        // Checked once per packet; a blocked read that returns AVERROR_EXIT while a flag is set is
        // reported the same way below.
        if (cancel.load() || shutdown.load()) {
            throw MediaError("Conversion cancelled");
        }
        const int r = av_read_frame(source.format(), packet.p);
        if (r == AVERROR_EOF) {
            break;
        }
        if (r == AVERROR_EXIT && (cancel.load() || shutdown.load())) {
            throw MediaError("Conversion cancelled");
        }
        throwIfFailed(r);
        // Packets of other streams are only released.
        if (packet.p->stream_index == stream->index) {
            const int sent = avcodec_send_packet(decoder.ctx, packet.p);
            // A damaged packet is skipped, as decoders do; anything else ends the job.
            if (sent < 0 && sent != AVERROR_INVALIDDATA) {
                av_packet_unref(packet.p);
                throwDecoderFailure(sent);
            }
        }
        av_packet_unref(packet.p);
        // Frames are drained after every packet, skipped ones included, so the decoder is never
        // left holding undelivered output.
        drainFrames();
    }
    // A null packet starts the decoder's draining, and the drain then collects its remaining
    // frames until AVERROR_EOF.
    throwIfFailed(avcodec_send_packet(decoder.ctx, nullptr));
    drainFrames();
    // With no input, swr_convert flushes the samples the resampler still buffers.
    writePcm(nullptr, 0);

    // A track that decoded to nothing fails, and the destructor removes the header-only file.
    if (total == 0) {
        throw MediaError("Audio track contains no decoded samples");
    }
    // total never exceeds kMaxWavDataBytes, so the cast keeps its value.
    wavHeader(header, static_cast<uint32_t>(rate), static_cast<uint32_t>(channels),
              static_cast<uint32_t>(total));
    file.writeAt(header, sizeof header, 0);
    // Only here, with the real header written, is the file kept.
    file.finish();
}

} // namespace

} // namespace quorel_platform
