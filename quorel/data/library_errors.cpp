/*
 * Builds the text forms of the library failure types and strips a leading kind prefix for display.
 * Every subclass passes its kind through LibraryFailure, so what() reads kind, colon, blank and
 * message, and FileSystemException appends the path only when one is given.
 */
#include "data/library_errors.h"

#include <regex>

namespace quorel::data {

LibraryFailure::LibraryFailure(const std::string& kind, const std::string& message)
    : std::runtime_error(kind + ": " + message), kind_(kind), message_(message) {}

FileSystemException::FileSystemException(const std::string& message, const std::string& path)
    : LibraryFailure("FileSystemException",
                     path.empty() ? message : message + ", path = '" + path + "'"),
      path_(path) {}

DatabaseException::DatabaseException(int extendedCode, const std::string& message)
    : LibraryFailure("DatabaseException", message + " (" + std::to_string(extendedCode) + ")"),
      extendedCode_(extendedCode) {}

std::string friendlyText(const std::exception& error) {
    // Only these three prefixes are stripped, and only at the very start, so a text beginning "Bad
    // state: " or "DatabaseException: " is shown whole.
    static const std::regex prefix("^(Exception|AudioException|FormatException):\\s*");
    return std::regex_replace(error.what(), prefix, "", std::regex_constants::format_first_only);
}

} // namespace quorel::data
