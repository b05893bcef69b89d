/*
 * Keeps one SharedUi per QML engine, found as the engine's direct child, and hands its members to
 * QML as singletons. Each create() factory goes through provide, which looks the set up with of()
 * and marks the object as C++-owned so the JavaScript garbage collector leaves it alone.
 */
#include "app/components/shared_ui.h"

#include <QQmlEngine>

#include "app/application_look.h"

namespace quorel::app {

namespace {

template <typename T>
T* provide(QQmlEngine* engine, T& (SharedUi::*get)()) {
    // A factory called without a QML engine yields no singleton.
    if (!engine) {
        return nullptr;
    }
    T* object = &(SharedUi::of(*engine).*get)();
    // SharedUi owns these; the engine must never delete them.
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}

} // namespace

SharedUi::SharedUi(QObject* parent)
    : QObject(parent), theme_(nullptr), messages_(nullptr), viewState_(nullptr), helpers_(nullptr) {
}

SharedUi& SharedUi::of(QQmlEngine& engine) {
    // A SharedUi made earlier is a direct child of the engine, so this lookup returns the same set
    // on every later call.
    if (auto* existing = engine.findChild<SharedUi*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *existing;
    }
    // Every engine that shows our screens shows Qt's pickers in the style's own form.
    installStyleSelector(engine);
    // Parented to the engine, which deletes it along with the engine.
    return *new SharedUi(&engine);
}

ThemeController* ThemeController::create(QQmlEngine* qmlEngine, QJSEngine*) {
    return provide(qmlEngine, &SharedUi::theme);
}

TransientMessages* TransientMessages::create(QQmlEngine* qmlEngine, QJSEngine*) {
    return provide(qmlEngine, &SharedUi::messages);
}

ViewStateStore* ViewStateStore::create(QQmlEngine* qmlEngine, QJSEngine*) {
    return provide(qmlEngine, &SharedUi::viewState);
}

UiHelpers* UiHelpers::create(QQmlEngine* qmlEngine, QJSEngine*) {
    return provide(qmlEngine, &SharedUi::helpers);
}

} // namespace quorel::app
