/*
 * Maps each LibraryStatus to the text it is stored as and back by a linear search of one shared
 * table, so both directions agree.
 */
#include "data/library_status.h"

#include <array>
#include <utility>

namespace quorel::data {

namespace {

constexpr std::array<std::pair<LibraryStatus, std::string_view>, 7> kNames{{
    {LibraryStatus::checking, "checking"},
    {LibraryStatus::needsConversion, "needsConversion"},
    {LibraryStatus::queued, "queued"},
    {LibraryStatus::converting, "converting"},
    {LibraryStatus::ready, "ready"},
    {LibraryStatus::failed, "failed"},
    {LibraryStatus::unavailable, "unavailable"},
}};

} // namespace

std::string_view statusName(LibraryStatus status) {
    for (const auto& [value, name] : kNames) {
        if (value == status) {
            return name;
        }
    }
    // A value outside the table's seven entries reads as unavailable rather than failing.
    return "unavailable";
}

std::optional<LibraryStatus> statusFromName(std::string_view name) {
    for (const auto& [value, text] : kNames) {
        if (text == name) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace quorel::data
