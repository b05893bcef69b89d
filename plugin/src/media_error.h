#pragma once

#include <stdexcept>
#include <string>

namespace quorel_platform {

// A failure of a media job; its text becomes the message of the "media_error" answer.
class MediaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "System media decoder failed (<code>)" for a negative FFmpeg result.
[[noreturn]] void throwDecoderFailure(int code);
inline void throwIfFailed(int code) {
    if (code < 0) {
        throwDecoderFailure(code);
    }
}

} // namespace quorel_platform
