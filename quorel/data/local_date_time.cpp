/*
 * Reads, writes and samples local wall-clock date-times. parse walks the text with a small Cursor
 * and range-checks each field. When the text carries a zone, parse turns it into a UTC instant
 * with timegm and back into local fields with localtime_r; text without a zone is kept as written.
 * toIsoString prints the fields in a form parse accepts again.
 */
#include "data/local_date_time.h"

#include <cstdio>
#include <ctime>

namespace quorel::data {

namespace {

// Gregorian rule: 2000 and 2024 are leap years, 1900 is not.
bool isLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// std::tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0 become 2024-01.
LocalDateTime fromTm(const std::tm& tm, int microsecond) {
    return LocalDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                         tm.tm_min,         tm.tm_sec,     microsecond};
}

// A forward-only read position. Past the end, peek sees '\0', which matches no digit or separator,
// so every check fails there instead of reading out of range.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}
    bool atEnd() const { return pos_ == text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    bool take(char c) {
        if (peek() != c) {
            return false;
        }
        ++pos_;
        return true;
    }
    // Exactly `count` decimal digits.
    bool digits(int count, int& value) {
        value = 0;
        for (int i = 0; i < count; ++i) {
            const char c = peek();
            if (c < '0' || c > '9') {
                return false;
            }
            value = value * 10 + (c - '0');
            ++pos_;
        }
        return true;
    }
    bool isDigit() const { return peek() >= '0' && peek() <= '9'; }
    void advance() { ++pos_; }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

} // namespace

LocalDateTime LocalDateTime::now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    return fromTm(tm, static_cast<int>(ts.tv_nsec / 1000));
}

std::optional<LocalDateTime> LocalDateTime::parse(std::string_view text) {
    Cursor in(text);
    LocalDateTime value;
    if (!in.digits(4, value.year) || !in.take('-') || !in.digits(2, value.month) || !in.take('-') ||
        !in.digits(2, value.day)) {
        return std::nullopt;
    }
    if (value.month < 1 || value.month > 12 || value.day < 1 ||
        value.day > daysInMonth(value.year, value.month)) {
        return std::nullopt;
    }
    bool hasZone = false;
    int offsetMinutes = 0;
    // The time part is optional; without one the value keeps midnight from its defaults.
    if (in.take('T') || in.take('t') || in.take(' ')) {
        if (!in.digits(2, value.hour)) {
            return std::nullopt;
        }
        // Minutes and seconds are optional in turn, so "2024-05-01T09" is nine o'clock.
        if (in.take(':')) {
            if (!in.digits(2, value.minute)) {
                return std::nullopt;
            }
            if (in.take(':')) {
                if (!in.digits(2, value.second)) {
                    return std::nullopt;
                }
                if (in.take('.') || in.take(',')) {
                    if (!in.isDigit()) {
                        return std::nullopt;
                    }
                    // Digits beyond microseconds are dropped.
                    int scale = 100000;
                    // Each digit's weight shrinks tenfold: ".25" adds 2×100000 + 5×10000 = 250000.
                    while (in.isDigit()) {
                        value.microsecond += (in.peek() - '0') * scale;
                        scale /= 10;
                        in.advance();
                    }
                }
            }
        }
        // Checked only after all parts are read, because digits() accepts any two digits, such as
        // 99.
        if (value.hour > 23 || value.minute > 59 || value.second > 59) {
            return std::nullopt;
        }
        if (in.take('Z') || in.take('z')) {
            hasZone = true;
        } else if (in.peek() == '+' || in.peek() == '-') {
            const bool negative = in.peek() == '-';
            in.advance();
            int hours = 0;
            int minutes = 0;
            if (!in.digits(2, hours)) {
                return std::nullopt;
            }
            // The colon is optional and so are the minutes: "+05" is five hours and "+0530" five
            // and a half.
            in.take(':');
            if (!in.atEnd() && !in.digits(2, minutes)) {
                return std::nullopt;
            }
            if (hours > 23 || minutes > 59) {
                return std::nullopt;
            }
            hasZone = true;
            offsetMinutes = (negative ? -1 : 1) * (hours * 60 + minutes);
        }
    }
    // Anything left over, such as a trailing blank or text after the offset, rejects the whole
    // input.
    if (!in.atEnd()) {
        return std::nullopt;
    }
    if (!hasZone) {
        return value;
    }
    std::tm utc{};
    utc.tm_year = value.year - 1900;
    utc.tm_mon = value.month - 1;
    utc.tm_mday = value.day;
    utc.tm_hour = value.hour;
    utc.tm_min = value.minute;
    utc.tm_sec = value.second;
    // Subtracting the offset gives UTC: 12:00+02:00 is 10:00 UTC before it is shown in the local
    // zone.
    const time_t seconds = timegm(&utc) - static_cast<time_t>(offsetMinutes) * 60;
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        return std::nullopt;
    }
    const LocalDateTime converted = fromTm(local, value.microsecond);
    // A shift can leave the four printable digits: 9999-12-31T23:00-05:00 is already year 10000 in
    // UTC and in any zone east of it.
    if (converted.year < 0 || converted.year > 9999) {
        return std::nullopt;
    }
    return converted;
}

std::string LocalDateTime::toIsoString() const {
    char buffer[128];
    // The microsecond is split into milliseconds and the rest: 123456 prints ".123" then "456",
    // while 123000 prints only ".123".
    const int millis = microsecond / 1000;
    const int micros = microsecond % 1000;
    int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", year,
                               month, day, hour, minute, second, millis);
    if (micros != 0) {
        length += std::snprintf(buffer + length, sizeof buffer - static_cast<size_t>(length),
                                "%03d", micros);
    }
    return std::string(buffer, static_cast<size_t>(length));
}

} // namespace quorel::data
