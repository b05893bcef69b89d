#pragma once

#include <optional>
#include <string_view>

namespace quorel::data {

// The state of a library item, stored by its name.
enum class LibraryStatus {
    checking,
    needsConversion,
    queued,
    converting,
    ready,
    failed,
    unavailable,
};

std::string_view statusName(LibraryStatus status);

// The status with that name, or nothing when the text names none.
std::optional<LibraryStatus> statusFromName(std::string_view name);

} // namespace quorel::data
