/*
 * Decides what a library row's action area shows and how the row is laid out. rowActions maps an
 * item's status to one StatusAction and derives visibility flags from the play, preview and mobile
 * inputs, and statusActionName gives each action a string name. columnMode and readyLineIndented
 * apply width thresholds behind one shared text-scale test. itemMenu builds the item menu in a
 * fixed order, and toVariant turns it into a list of maps for the view.
 */
#include "features/library/library_row_layout.h"

#include <QVariantMap>

namespace quorel::features::library {

using data::LibraryStatus;

// Each name is the enumerator's own spelling; the empty string after the switch is reached only
// for a value outside the listed enumerators.
QString statusActionName(StatusAction action) {
    switch (action) {
    case StatusAction::play:
        return QStringLiteral("play");
    case StatusAction::spinner:
        return QStringLiteral("spinner");
    case StatusAction::cancel:
        return QStringLiteral("cancel");
    case StatusAction::inspect:
        return QStringLiteral("inspect");
    case StatusAction::retry:
        return QStringLiteral("retry");
    case StatusAction::convert:
        return QStringLiteral("convert");
    }
    return {};
}

// Each status yields exactly one action, and queued and converting share cancel. Example: a ready
// item with previewAllowed and previewPresent both true hides its play action and shows the
// preview button, while a failed item with the same inputs shows retry and the preview button
// together.
RowActions rowActions(LibraryStatus status, bool canPlay, bool previewAllowed, bool previewPresent,
                      bool mobile) {
    RowActions actions;
    switch (status) {
    case LibraryStatus::ready:
        actions.statusAction = StatusAction::play;
        break;
    case LibraryStatus::checking:
        actions.statusAction = StatusAction::spinner;
        break;
    case LibraryStatus::queued:
    case LibraryStatus::converting:
        actions.statusAction = StatusAction::cancel;
        break;
    case LibraryStatus::unavailable:
        actions.statusAction = StatusAction::inspect;
        break;
    case LibraryStatus::failed:
        actions.statusAction = StatusAction::retry;
        break;
    case LibraryStatus::needsConversion:
        actions.statusAction = StatusAction::convert;
        break;
    }
    // Preview counts only when it is both allowed and present.
    const bool previewing = previewAllowed && previewPresent;
    const bool ready = status == LibraryStatus::ready;
    actions.showStatusAction = !(previewing && ready);
    actions.showPreviewButton = previewing;
    // Play is pressable only for a ready item that the caller says can play.
    actions.playEnabled = ready && canPlay;
    // Outside mobile, readyLine and showActionArea keep their defaults of false and true. On
    // mobile, a ready item gets the ready line when it can play or preview is allowed; a ready
    // item with neither hides the whole area, while every other status keeps it.
    if (mobile) {
        actions.readyLine = ready && (canPlay || previewAllowed);
        actions.showActionArea = !ready || actions.readyLine;
    }
    return actions;
}

namespace {

// The 1e-9 margin lets a scale of exactly 1.3 pass even when its product with 14 lands a hair
// above 18.2 in floating point.
bool textScalePasses(double textScale) noexcept {
    // 14 points scaled must come to at most 18.2 (a scale of at most 1.3, rounding aside).
    return 14 * textScale <= 18.2 + 1e-9;
}

} // namespace

// Example: width 840 at scale 1.3 passes; width 839, or scale 1.31 (14 × 1.31 = 18.34), fails.
bool columnMode(double width, double textScale) noexcept {
    return width >= 840 && textScalePasses(textScale);
}

bool readyLineIndented(double width, double textScale) noexcept {
    return width >= 280 && textScalePasses(textScale);
}

// Move and details are always enabled, and remove is disabled while busy. Up is enabled only when
// the index is above 0, and down only when the index is between 0 and count − 2. Example: index 2
// of count 3 enables up and disables down; an index of -1 disables both.
std::vector<MenuEntry> itemMenu(bool grouped, data::GroupPosition position, bool busy) {
    std::vector<MenuEntry> entries;
    entries.push_back({QStringLiteral("move"), QString::fromUtf8("移入分组"), true});
    if (grouped) {
        entries.push_back(
            {QStringLiteral("up"), QString::fromUtf8("在组内上移"), position.index > 0});
        entries.push_back({QStringLiteral("down"), QString::fromUtf8("在组内下移"),
                           position.index >= 0 && position.index < position.count - 1});
    }
    entries.push_back({QStringLiteral("details"), QString::fromUtf8("资源详情"), true});
    entries.push_back({QStringLiteral("remove"), QString::fromUtf8("移出资源库"), !busy});
    return entries;
}

// Each entry becomes a map with the keys value, label and enabled, in the vector's order.
QVariantList toVariant(const std::vector<MenuEntry>& entries) {
    QVariantList list;
    for (const auto& entry : entries) {
        list.push_back(QVariantMap{{QStringLiteral("value"), entry.value},
                                   {QStringLiteral("label"), entry.label},
                                   {QStringLiteral("enabled"), entry.enabled}});
    }
    return list;
}

} // namespace quorel::features::library
