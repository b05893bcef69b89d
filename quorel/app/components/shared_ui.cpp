#include "app/components/shared_ui.h"

#include <mutex>

#include <QQmlEngine>

#include "app/theme/preferences.h"

namespace quorel::app {

namespace {

constexpr const char* kUri = "Quorel.Ui";
constexpr const char* kEngineProperty = "_quorelSharedUi";

SharedUi* sharedUiOf(QQmlEngine* engine) {
    return engine ? engine->property(kEngineProperty).value<SharedUi*>() : nullptr;
}

template <typename T>
QObject* provide(QQmlEngine* engine, T& (SharedUi::*get)()) {
    SharedUi* ui = sharedUiOf(engine);
    if (!ui) {
        return nullptr;
    }
    QObject* object = &(ui->*get)();
    // The window owns these objects, not the engine.
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}

} // namespace

SharedUi::SharedUi(QObject* parent) : QObject(parent) {}

void SharedUi::attach(QQmlEngine& engine) {
    registerSharedUiTypes();
    engine.setProperty(kEngineProperty, QVariant::fromValue(this));
}

void registerSharedUiTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        qmlRegisterSingletonType<ThemeController>(
            kUri, 1, 0, "Theme",
            [](QQmlEngine* e, QJSEngine*) { return provide(e, &SharedUi::theme); });
        qmlRegisterSingletonType<TransientMessages>(
            kUri, 1, 0, "Messages",
            [](QQmlEngine* e, QJSEngine*) { return provide(e, &SharedUi::messages); });
        qmlRegisterSingletonType<ViewStateStore>(
            kUri, 1, 0, "ViewState",
            [](QQmlEngine* e, QJSEngine*) { return provide(e, &SharedUi::viewState); });
        qmlRegisterSingletonType<UiHelpers>(kUri, 1, 0, "Ui", [](QQmlEngine* e, QJSEngine*) {
            return provide(e, &SharedUi::helpers);
        });
        qmlRegisterUncreatableType<Preferences>(kUri, 1, 0, "Preferences",
                                                QStringLiteral("made by the start-up"));
    });
}

} // namespace quorel::app
