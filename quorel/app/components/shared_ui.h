#pragma once

#include <QObject>

#include "app/components/transient_messages.h"
#include "app/components/ui_helpers.h"
#include "app/components/view_state_store.h"
#include "app/theme/theme_controller.h"

class QQmlEngine;

namespace quorel::app {

// The objects every screen shares for the life of the window: the theme, the message host, the
// per-key view state and the helpers. QML reaches them as the singletons Theme, Messages,
// ViewState and Ui of `import Quorel.Ui`, once attach() has tied them to an engine.
class SharedUi : public QObject {
    Q_OBJECT

public:
    explicit SharedUi(QObject* parent = nullptr);

    ThemeController& theme() { return theme_; }
    TransientMessages& messages() { return messages_; }
    ViewStateStore& viewState() { return viewState_; }
    UiHelpers& helpers() { return helpers_; }

    // Registers the QML types (once per process) and makes this the set `engine` hands out.
    void attach(QQmlEngine& engine);

private:
    ThemeController theme_;
    TransientMessages messages_;
    ViewStateStore viewState_;
    UiHelpers helpers_;
};

// The QML types of the theme and the components, under "Quorel.Ui" 1.0. Idempotent.
void registerSharedUiTypes();

} // namespace quorel::app
