#pragma once

// The failure of the engine, probe and conversion wrappers. Its text is meant for the user and is
// the whole of its text form.

#include <stdexcept>
#include <string>

namespace quorel::audio {

class AudioException : public std::runtime_error {
public:
    explicit AudioException(const std::string& error) : std::runtime_error(error), error_(error) {}
    const std::string& error() const { return error_; }

private:
    std::string error_;
};

} // namespace quorel::audio
