/*
 * Builds the strings a library row and its details dialog show for one LibraryItem. statusLabel
 * gives a fixed label per status. formatSummary, durationText and the desktop and mobile texts
 * assemble their parts from the item's optional metadata. joined drops empty parts before joining
 * the rest with a middle dot, so a missing duration or group name leaves no doubled separator.
 * hasCopy and isBusy classify an item by its status and playable path.
 */
#include "features/library/library_row_texts.h"

#include <QStringList>

#include "app/components/format_duration.h"
#include "app/components/format_fixed.h"

namespace quorel::features::library {

using data::LibraryStatus;

namespace {

QString u8(const char* text) {
    return QString::fromUtf8(text);
}

// Empty parts are dropped, so ["", "Group", "FLAC"] gives "Group · FLAC" with no leading
// separator.
QString joined(const QStringList& parts) {
    QStringList kept;
    for (const auto& part : parts) {
        if (!part.isEmpty()) {
            kept.push_back(part);
        }
    }
    return kept.join(u8(" · "));
}

} // namespace

// The empty string after the switch is reached only for a value outside the listed statuses.
QString statusLabel(LibraryStatus status) {
    switch (status) {
    case LibraryStatus::checking:
        return u8("检测中");
    case LibraryStatus::needsConversion:
        return u8("待转换");
    case LibraryStatus::queued:
        return u8("等待转换");
    case LibraryStatus::converting:
        return u8("转换中");
    case LibraryStatus::ready:
        return u8("可播放");
    case LibraryStatus::failed:
        return u8("转换失败");
    case LibraryStatus::unavailable:
        return u8("不可用");
    }
    return {};
}

// Without metadata the summary is the original file name. A sample rate divisible by 1000 shows
// whole kilohertz, and any other rate shows one decimal place through formatFixed: 48000 gives
// "48" and 44100 gives "44.1". Bit depth is added only when above 0. Two channels use a fixed
// label, and any other count shows its number followed by a label.
QString formatSummary(const data::LibraryItem& item) {
    if (!item.metadata) {
        return QString::fromStdString(item.originalName);
    }
    const auto& metadata = *item.metadata;
    const int64_t rate = metadata.sampleRate;
    const QString kilohertz =
        rate % 1000 == 0 ? QString::number(rate / 1000) : app::formatFixed(double(rate) / 1000, 1);
    QString text =
        QString::fromStdString(metadata.codec).toUpper() + u8(" · ") + kilohertz + u8(" kHz");
    if (metadata.bitsPerSample > 0) {
        text += u8(" · ") + QString::number(metadata.bitsPerSample) + u8("-bit");
    }
    text += u8(" · ");
    text +=
        metadata.channels == 2 ? u8("双声道") : QString::number(metadata.channels) + u8(" 声道");
    return text;
}

// Missing metadata or a duration of 0 or less gives an empty string, which joined later drops.
QString durationText(const data::LibraryItem& item) {
    if (!item.metadata || item.metadata->durationMs <= 0) {
        return {};
    }
    return app::formatDuration(item.metadata->durationMs);
}

QString durationColumnText(const data::LibraryItem& item) {
    const QString text = durationText(item);
    return text.isEmpty() ? u8("—") : text;
}

// A ready item without a playable path does not count as having a copy.
bool hasCopy(const data::LibraryItem& item) {
    return item.status == LibraryStatus::ready && item.playablePath.has_value();
}

// Only checking, queued and converting count as busy; needsConversion, failed, unavailable and
// ready do not.
bool isBusy(const data::LibraryItem& item) {
    return item.status == LibraryStatus::checking || item.status == LibraryStatus::queued ||
           item.status == LibraryStatus::converting;
}

// In column mode the duration and status label are left out of the subtitle. The codec is added
// only when metadata exists, and an empty group name is dropped by joined.
QString desktopSubtitle(const data::LibraryItem& item, const QString& groupName, bool columnMode) {
    QStringList parts;
    if (!columnMode) {
        parts << durationText(item) << statusLabel(item.status);
    }
    parts << groupName;
    if (item.metadata) {
        parts << QString::fromStdString(item.metadata->codec).toUpper();
    }
    return joined(parts);
}

// The status label is added only when the item has no copy, so a ready item with a playable path
// shows just its duration and group.
QString mobileSummary(const data::LibraryItem& item, const QString& groupName) {
    QStringList parts{durationText(item), groupName};
    if (!hasCopy(item)) {
        parts << statusLabel(item.status);
    }
    return joined(parts);
}

// The original name, summary and path always appear. The playable copy line is added only when its
// path differs from the original.
QString detailsText(const data::LibraryItem& item) {
    QString text = u8("原件：") + QString::fromStdString(item.originalName) + u8("\n\n") +
                   formatSummary(item) + u8("\n\n") + QString::fromStdString(item.originalPath);
    if (item.playablePath && *item.playablePath != item.originalPath) {
        text += u8("\n\n播放副本：") + QString::fromStdString(*item.playablePath);
    }
    return text;
}

} // namespace quorel::features::library
