#pragma once

// The failure of a preview player command, with a text meant for the user.

#include <stdexcept>
#include <string>

namespace quorel::audio {

class PreviewAudioException : public std::runtime_error {
public:
    explicit PreviewAudioException(const std::string& message)
        : std::runtime_error(message), message_(message) {}
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

} // namespace quorel::audio
