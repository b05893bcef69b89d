#pragma once

#include "app/app_export.h"

#include <QString>

#include "data/library_item.h"
#include "data/library_status.h"

namespace quorel::features::library {

// The texts a library row shows for an item.
QUOREL_APP_EXPORT QString statusLabel(data::LibraryStatus status);
// "FLAC · 48 kHz · 16-bit · 双声道"; the original file name without metadata.
QUOREL_APP_EXPORT QString formatSummary(const data::LibraryItem& item);
// "mm:ss" of the stored duration when it is above 0, else empty.
QUOREL_APP_EXPORT QString durationText(const data::LibraryItem& item);
// The duration column: the duration text, or "—" without one.
QUOREL_APP_EXPORT QString durationColumnText(const data::LibraryItem& item);
QUOREL_APP_EXPORT bool hasCopy(const data::LibraryItem& item);
QUOREL_APP_EXPORT bool isBusy(const data::LibraryItem& item);
// The desktop subtitle: outside column mode the duration and the status label, then the group
// name and the codec in upper case, joined by " · ".
QUOREL_APP_EXPORT QString desktopSubtitle(const data::LibraryItem& item, const QString& groupName,
                                          bool columnMode);
// The mobile summary: the duration, the group name and (without a copy) the status label.
QUOREL_APP_EXPORT QString mobileSummary(const data::LibraryItem& item, const QString& groupName);
// The details dialog's selectable text.
QUOREL_APP_EXPORT QString detailsText(const data::LibraryItem& item);

} // namespace quorel::features::library
