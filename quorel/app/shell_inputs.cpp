#include "shell_inputs.h"

#include "app/components/shared_ui.h"
#include "app/theme/preferences.h"
#include "data/library_controller.h"
#include "preview/preview_controller.h"
#include "session/session_controller.h"
#include "settings_inputs.h"

#include <QQmlEngine>

namespace quorel::app {

ShellInputsHolder::ShellInputsHolder(QQmlEngine& engine) : QObject(&engine), engine_(engine) {}

ShellInputsHolder& ShellInputsHolder::of(QQmlEngine& engine) {
    auto* holder = engine.findChild<ShellInputsHolder*>(QString(), Qt::FindDirectChildrenOnly);
    if (holder == nullptr) {
        holder = new ShellInputsHolder(engine);
    }
    return *holder;
}

bool ShellInputsHolder::ready() const {
    return inputs_.session && inputs_.library && inputs_.preferences;
}

void ShellInputsHolder::attach(session::SessionController& session,
                               data::LibraryController& library, Preferences& preferences,
                               data::LibraryRepository& repository,
                               preview::PreviewController* preview) {
    set({&session, &library, &preferences, &repository, preview});
}

void ShellInputsHolder::set(ShellInputs inputs) {
    inputs_ = std::move(inputs);
    features::settings::SettingsInputsHolder::of(engine_).set(
        {inputs_.session, inputs_.repository, inputs_.preferences});
    SharedUi::of(engine_).theme().follow(inputs_.preferences.data());
    emit changed();
}

} // namespace quorel::app
