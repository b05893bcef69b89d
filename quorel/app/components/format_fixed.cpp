#include "app/components/format_fixed.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace quorel::app {

namespace {
// Every double's exact decimal expansion has at most 1074 digits after the point.
constexpr int kExactDigits = 1100;
} // namespace

QString formatFixed(double value, int decimals) {
    if (std::isnan(value)) {
        return QStringLiteral("NaN");
    }
    if (std::isinf(value)) {
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    }
    decimals = std::clamp(decimals, 0, 20);
    const bool negative = std::signbit(value);
    // glibc prints the exact binary value when asked for enough digits; rounding the digit
    // string by hand then gives half away from zero instead of printf's half to even.
    std::string digits(400 + kExactDigits, '\0');
    const int written =
        std::snprintf(digits.data(), digits.size(), "%.*f", kExactDigits, std::fabs(value));
    digits.resize(static_cast<size_t>(std::max(written, 0)));
    const size_t point = digits.find('.');
    std::string whole = digits.substr(0, point);
    std::string fraction = digits.substr(point + 1);
    const bool roundUp = fraction[static_cast<size_t>(decimals)] >= '5';
    std::string kept = whole + fraction.substr(0, static_cast<size_t>(decimals));
    if (roundUp) {
        int i = int(kept.size()) - 1;
        for (; i >= 0 && kept[size_t(i)] == '9'; --i) {
            kept[size_t(i)] = '0';
        }
        if (i < 0) {
            kept.insert(kept.begin(), '1');
        } else {
            ++kept[size_t(i)];
        }
    }
    const size_t wholeDigits = kept.size() - static_cast<size_t>(decimals);
    std::string out = kept.substr(0, wholeDigits);
    if (decimals > 0) {
        out += '.';
        out += kept.substr(wholeDigits);
    }
    const bool zero = kept.find_first_not_of('0') == std::string::npos;
    if (negative && !zero) {
        out.insert(out.begin(), '-');
    }
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

} // namespace quorel::app
