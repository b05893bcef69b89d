#pragma once

// A preparation that failed with a text meant for the user; the preview shows that text
// instead of its own failure message.

#include <stdexcept>
#include <string>

namespace quorel::preview {

class PreviewSourceFailure : public std::runtime_error {
public:
    explicit PreviewSourceFailure(const std::string& message)
        : std::runtime_error(message), message_(message) {}
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

} // namespace quorel::preview
