/*
 * Returns the engine's direct-child holder, or creates one parented to the engine, so repeated
 * calls share one holder that the engine owns.
 */
#include "features/settings/settings_inputs.h"

#include <QQmlEngine>

namespace quorel::features::settings {

SettingsInputsHolder& SettingsInputsHolder::of(QQmlEngine& engine) {
    if (auto* existing =
            engine.findChild<SettingsInputsHolder*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *existing;
    }
    return *new SettingsInputsHolder(&engine);
}

} // namespace quorel::features::settings
