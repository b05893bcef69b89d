/*
 * Keeps one library inputs holder per QML engine and signals listeners when its inputs or its
 * resource-selection flag change.
 */
#include "features/library/library_inputs.h"

#include <QQmlEngine>

namespace quorel::features::library {

LibraryInputsHolder& LibraryInputsHolder::of(QQmlEngine& engine) {
    auto* holder = engine.findChild<LibraryInputsHolder*>(QString(), Qt::FindDirectChildrenOnly);
    if (holder == nullptr) {
        holder = new LibraryInputsHolder(&engine);
    }
    return *holder;
}

void LibraryInputsHolder::set(LibraryPageInputs inputs) {
    inputs_ = std::move(inputs);
    // Emits on every set, even when the new inputs match the old ones.
    emit inputsChanged();
}

void LibraryInputsHolder::setCanSelectResources(bool value) {
    // An unchanged value emits nothing, so bindings on canSelectResources are not evaluated again.
    if (value == canSelectResources_) {
        return;
    }
    canSelectResources_ = value;
    emit canSelectResourcesChanged();
}

} // namespace quorel::features::library
