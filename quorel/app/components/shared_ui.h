#pragma once

#include "app/app_export.h"

#include <QObject>

#include "app/components/transient_messages.h"
#include "app/components/ui_helpers.h"
#include "app/components/view_state_store.h"
#include "app/theme/theme_controller.h"

class QQmlEngine;

namespace quorel::app {

// The objects every screen of one window shares: the theme, the message host, the per-key view
// state and the helpers. QML reaches them as the singletons Theme, Messages, ViewState and Ui of
// Quorel.App; C++ (the shell, presenters, tests) through of().
class QUOREL_APP_EXPORT SharedUi : public QObject {
    Q_OBJECT

public:
    // The set of `engine`, made on first use and owned by the engine.
    static SharedUi& of(QQmlEngine& engine);

    ThemeController& theme() { return theme_; }
    TransientMessages& messages() { return messages_; }
    ViewStateStore& viewState() { return viewState_; }
    UiHelpers& helpers() { return helpers_; }

private:
    explicit SharedUi(QObject* parent);

    ThemeController theme_;
    TransientMessages messages_;
    ViewStateStore viewState_;
    UiHelpers helpers_;
};

} // namespace quorel::app
