/*
 * Opens one media file with libavformat so that nothing else can be read. The path is checked and
 * prefixed with the file scheme, and the io_open hook refuses any URL but that one. The protocol
 * whitelist allows only file, and the format whitelist leaves out demuxers that follow references.
 * A Guard owned by the MediaSource carries the URL and both stop flags; the callbacks reach it
 * through opaque pointers, so it must outlive the format context. After opening, the first audio
 * stream is kept and every other stream discarded, and failure at any step frees the context and
 * throws MediaError.
 */
#include "media_source.h"

#include "media_error.h"

#include "quorel_toolkit/standard_message_codec.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <cstring>

namespace quorel_platform {

void throwDecoderFailure(int code) {
    // For example, AVERROR(ENOMEM) on Linux gives "System media decoder failed (-12)".
    throw MediaError("System media decoder failed (" + std::to_string(code) + ")");
}

void requireFilePath(const std::string& path) {
    // Only the text is checked here; whether the file exists is left to the open.
    if (path.empty() || path.find('\0') != std::string::npos ||
        !quorel::toolkit::isValidUtf8(path)) {
        throw MediaError("Invalid file path");
    }
}

struct MediaSource::Guard {
    // The exact URL the open was given, which io_open compares against; either flag pointer may be
    // null.
    std::string url;
    const std::atomic<bool>* stopA = nullptr;
    const std::atomic<bool>* stopB = nullptr;
};

namespace {

// A nonzero return makes libavformat abort the blocking step in progress; the flags are atomics,
// so another thread may set them while decoding runs.
int interrupted(void* opaque) {
    const auto* guard = static_cast<const MediaSource::Guard*>(opaque);
    return (guard->stopA != nullptr && guard->stopA->load()) ||
           (guard->stopB != nullptr && guard->stopB->load());
}

// Every stream a demuxer opens, nested ones included, comes through here: only the file that
// was asked for, read-only, through the file protocol.
int openOnlyTheGivenFile(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                         AVDictionary** options) {
    const auto* guard = static_cast<const MediaSource::Guard*>(s->opaque);
    // The comparison is against the full "file:" URL, so a nested open of any other name, or any
    // open for writing, gets EPERM.
    if (guard == nullptr || url == nullptr || guard->url != url || (flags & AVIO_FLAG_WRITE)) {
        return AVERROR(EPERM);
    }
    // The nested open gets the file-only protocol whitelist again, is forced read-only, and shares
    // the interrupt callback so the stop flags still apply.
    av_dict_set(options, "protocol_whitelist", "file", 0);
    return avio_open2(pb, url, AVIO_FLAG_READ, &s->interrupt_callback, options);
}

// Demuxers that read other files or the network by what a file says (playlists, manifests,
// image sequences, session descriptions) or that run scripts. Every other demuxer may open a file.
bool readsOtherResources(const char* name) {
    // Compared exactly against libavformat's demuxer names.
    static const char* const kRefused[] = {
        "concat", "hls", "dash", "imf",      "webm_dash_manifest", "image2",     "sdp",
        "rtsp",   "rtp", "sap",  "avisynth", "vapoursynth",        "ffmetadata",
    };
    for (const char* refused : kRefused) {
        if (std::strcmp(name, refused) == 0) {
            return true;
        }
    }
    return false;
}

const std::string& allowedDemuxers() {
    // Built once, on first use; a function-local static is initialised only once even when several
    // job threads arrive together. The result is a comma-separated list of every registered
    // demuxer except the refused ones.
    static const std::string list = [] {
        std::string names;
        void* it = nullptr;
        while (const AVInputFormat* format = av_demuxer_iterate(&it)) {
            if (readsOtherResources(format->name)) {
                continue;
            }
            if (!names.empty()) {
                names += ',';
            }
            names += format->name;
        }
        return names;
    }();
    return list;
}

} // namespace

MediaSource::MediaSource(const std::string& path, const std::atomic<bool>* stopA,
                         const std::atomic<bool>* stopB)
    : guard_(std::make_unique<Guard>()) {
    requireFilePath(path);
    // The explicit scheme keeps a ':' in a file name from naming a protocol.
    guard_->url = "file:" + path;
    guard_->stopA = stopA;
    guard_->stopB = stopB;

    format_ = avformat_alloc_context();
    if (format_ == nullptr) {
        throwDecoderFailure(AVERROR(ENOMEM));
    }
    // Both opaque pointers point at the Guard, which lives exactly as long as this object.
    format_->opaque = guard_.get();
    format_->io_open = openOnlyTheGivenFile;
    format_->interrupt_callback.callback = interrupted;
    format_->interrupt_callback.opaque = guard_.get();

    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // format_whitelist keeps probing to the allowed demuxers, so a refused one is never chosen
    // whatever the content looks like.
    av_dict_set(&options, "format_whitelist", allowedDemuxers().c_str(), 0);
    int rc = avformat_open_input(&format_, guard_->url.c_str(), nullptr, &options);
    // av_dict_free also frees whatever options the open did not consume.
    av_dict_free(&options);
    if (rc < 0) {
        format_ = nullptr; // freed by the failed open
        throwDecoderFailure(rc);
    }
    // The context is open from here on; a throwing constructor never runs the destructor, so this
    // block closes the context before rethrowing.
    try {
        throwIfFailed(avformat_find_stream_info(format_, nullptr));
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            AVStream* s = format_->streams[i];
            // The first audio stream wins; later audio streams and all other streams are set to
            // discard, so the demuxer skips their packets.
            if (stream_ == nullptr && s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                stream_ = s;
            } else {
                s->discard = AVDISCARD_ALL;
            }
        }
        if (stream_ == nullptr) {
            throwDecoderFailure(AVERROR_STREAM_NOT_FOUND);
        }
    } catch (...) {
        avformat_close_input(&format_);
        throw;
    }
}

MediaSource::~MediaSource() {
    if (format_ != nullptr) {
        // avformat_close_input frees the context and sets format_ back to null.
        avformat_close_input(&format_);
    }
}

} // namespace quorel_platform
