#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::data {

// A wall-clock moment in local time with microsecond precision, kept as its fields so that the
// stored text reads back to exactly the same value.
struct LocalDateTime {
    int year = 1970; // 0..9999
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;

    static LocalDateTime now();

    // ISO-8601: date, optional "T" (or blank) and time with an optional fraction, optional zone
    // ("Z" or +hh:mm). A text with a zone is converted to local time. Nothing when unparsable.
    static std::optional<LocalDateTime> parse(std::string_view text);

    // "yyyy-MM-ddTHH:mm:ss.mmm", plus three microsecond digits when they are not zero.
    std::string toIsoString() const;

    auto operator<=>(const LocalDateTime&) const = default;
};

} // namespace quorel::data
