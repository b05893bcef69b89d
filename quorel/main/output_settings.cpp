/*
 * Parses the stored volume, channel and muted settings, falling back to defaults on absent or
 * malformed text, and renders them into a signature string whose volume text reads back as the
 * same number.
 */
#include "output_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quorel::main {

double storedVolume(const std::optional<std::string>& text) {
    if (!text) {
        return 1.0;
    }
    bool ok = false;
    const double value = QString::fromStdString(*text).trimmed().toDouble(&ok);
    // NaN would survive the clamp and silence the device for good.
    if (!ok || std::isnan(value)) {
        return 1.0;
    }
    // Out-of-range values are pulled into range, e.g. "1.7" gives 1.0 and "-0.2" gives 0.0.
    return std::clamp(value, 0.0, 1.0);
}

AudioChannel storedChannel(const std::optional<std::string>& text) {
    if (!text) {
        return AudioChannel::stereo;
    }
    return audioChannelFromName(*text).value_or(AudioChannel::stereo);
}

bool storedMuted(const std::optional<std::string>& text) {
    // Case-sensitive and untrimmed: "True" or " true" read as not muted.
    return text && *text == "true";
}

QString volumeText(double volume) {
    char buffer[64];
    // to_chars in fixed format without a precision gives the shortest text that round-trips, e.g.
    // 0.5 gives "0.5" and 1 gives "1".
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, volume, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    // Only finite values get ".0", so 1 becomes "1.0" while infinity and NaN keep their own text.
    if (std::isfinite(volume) && text.find('.') == std::string::npos) {
        text += ".0";
    }
    return QString::fromStdString(text);
}

QString outputSignature(double volume, AudioChannel channel, bool muted) {
    return volumeText(volume) + '/' + QString::fromUtf8(audioChannelName(channel)) + '/' +
           (muted ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace quorel::main
