#pragma once

// Failures raised by the media library. Each has a kind and a message; its text form (what())
// is the kind's name, a colon, a blank and the message, as the notices and item errors expect.

#include <stdexcept>
#include <string>

namespace quorel::data {

class LibraryFailure : public std::runtime_error {
public:
    LibraryFailure(const std::string& kind, const std::string& message);
    const std::string& kind() const { return kind_; }
    const std::string& message() const { return message_; }

private:
    std::string kind_;
    std::string message_;
};

// Bad input the user can fix (a group name) or a malformed stored record.
class FormatException : public LibraryFailure {
public:
    explicit FormatException(const std::string& message)
        : LibraryFailure("FormatException", message) {}
};

// An operation asked for in a state that does not allow it.
class StateError : public LibraryFailure {
public:
    explicit StateError(const std::string& message) : LibraryFailure("Bad state", message) {}
};

// A file or folder could not be created, read or deleted.
class FileSystemException : public LibraryFailure {
public:
    FileSystemException(const std::string& message, const std::string& path);
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// An SQLite failure with its extended result code.
class DatabaseException : public LibraryFailure {
public:
    DatabaseException(int extendedCode, const std::string& message);
    int extendedCode() const { return extendedCode_; }

private:
    int extendedCode_;
};

// A copy, hash or import that was cancelled or superseded by a newer scan.
class MediaScanCancelled : public LibraryFailure {
public:
    MediaScanCancelled() : LibraryFailure("MediaScanCancelled", "cancelled") {}
};

// A conversion whose token was cancelled.
class ConversionCancelled : public LibraryFailure {
public:
    ConversionCancelled() : LibraryFailure("ConversionCancelled", "cancelled") {}
};

// The text a notice or an item error shows: the failure's text with a leading
// "Exception: ", "AudioException: " or "FormatException: " removed.
std::string friendlyText(const std::exception& error);

} // namespace quorel::data
