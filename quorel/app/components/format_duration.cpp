#include "app/components/format_duration.h"

namespace quorel::app {

QString formatDuration(int64_t milliseconds) {
    // Dividing first keeps every step inside int64, the most negative value included.
    const int64_t totalSeconds = milliseconds < 0 ? 0 : milliseconds / 1000;
    const int64_t minutes = totalSeconds / 60;
    const int64_t seconds = totalSeconds % 60;
    return QStringLiteral("%1:%2")
        .arg(static_cast<qlonglong>(minutes), 2, 10, QLatin1Char('0'))
        .arg(static_cast<qlonglong>(seconds), 2, 10, QLatin1Char('0'));
}

} // namespace quorel::app
