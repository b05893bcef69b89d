#pragma once

#include <atomic>
#include <memory>
#include <string>

struct AVFormatContext;
struct AVStream;

namespace quorel_platform {

// An open media file with its first audio stream found. The file is read through the `file`
// protocol only, and no demuxer may open any other resource (playlists, references, images):
// neither a name nor the content can make the decoder read anything but this one file.
class MediaSource {
public:
    // Either flag set makes every blocking step give up. Throws MediaError.
    MediaSource(const std::string& path, const std::atomic<bool>* stopA,
                const std::atomic<bool>* stopB);
    ~MediaSource();
    MediaSource(const MediaSource&) = delete;
    MediaSource& operator=(const MediaSource&) = delete;

    AVFormatContext* format() const { return format_; }
    AVStream* audioStream() const { return stream_; }

    struct Guard;

private:
    std::unique_ptr<Guard> guard_;
    AVFormatContext* format_ = nullptr;
    AVStream* stream_ = nullptr;
};

// Strict UTF-8, non-empty, no NUL; else MediaError("Invalid file path").
void requireFilePath(const std::string& path);

} // namespace quorel_platform
