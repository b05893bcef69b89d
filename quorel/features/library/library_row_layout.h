#pragma once

#include "app/app_export.h"

#include <QString>
#include <QVariantList>

#include "data/library_controller.h"
#include "data/library_status.h"

namespace quorel::features::library {

// The one action a row's status allows.
enum class StatusAction { play, spinner, cancel, inspect, retry, convert };

QUOREL_APP_EXPORT QString statusActionName(StatusAction action);

// What a row's action area holds, decided from the item and the page's inputs.
struct RowActions {
    StatusAction statusAction = StatusAction::play;
    // The status action stands in the area (the preview button replaces "播放" outside a group).
    bool showStatusAction = true;
    bool showPreviewButton = false;
    // "播放" can be pressed.
    bool playEnabled = false;
    // Mobile: the area is shown at all, and whether it shares the summary's line.
    bool showActionArea = true;
    bool readyLine = false;

    bool operator==(const RowActions&) const = default;
};

QUOREL_APP_EXPORT RowActions rowActions(data::LibraryStatus status, bool canPlay,
                                        bool previewAllowed, bool previewPresent, bool mobile);

// Column mode of the desktop list: at least 840 wide and a text scale of at most 1.3.
QUOREL_APP_EXPORT bool columnMode(double width, double textScale) noexcept;
// The mobile ready line is indented from 280 wide when the text scale passes the same test.
QUOREL_APP_EXPORT bool readyLineIndented(double width, double textScale) noexcept;

struct MenuEntry {
    QString value;
    QString label;
    bool enabled = true;

    bool operator==(const MenuEntry&) const = default;
};

// The item menu: move, up and down (grouped items only), details, remove (not while busy).
QUOREL_APP_EXPORT std::vector<MenuEntry> itemMenu(bool grouped, data::GroupPosition position,
                                                  bool busy);
QUOREL_APP_EXPORT QVariantList toVariant(const std::vector<MenuEntry>& entries);

} // namespace quorel::features::library
