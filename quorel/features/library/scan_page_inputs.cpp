/*
 * Gives each QML engine exactly one inputs holder, found among its direct children or made on
 * first use.
 */
#include "features/library/scan_page_inputs.h"

#include <QQmlEngine>

namespace quorel::features::library {

ScanPageInputsHolder& ScanPageInputsHolder::of(QQmlEngine& engine) {
    if (auto* existing =
            engine.findChild<ScanPageInputsHolder*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *existing;
    }
    return *new ScanPageInputsHolder(&engine);
}

} // namespace quorel::features::library
