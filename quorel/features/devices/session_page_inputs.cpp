/*
 * Gives each QML engine a single holder of the session page inputs, kept as the engine's direct
 * child so it lives as long as the engine.
 */
#include "features/devices/session_page_inputs.h"

#include <QQmlEngine>

namespace quorel::features {

SessionPageInputsHolder& SessionPageInputsHolder::of(QQmlEngine& engine) {
    if (auto* existing =
            engine.findChild<SessionPageInputsHolder*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *existing;
    }
    return *new SessionPageInputsHolder(&engine);
}

} // namespace quorel::features
