#pragma once

#include "app/app_export.h"

#include <QObject>
#include <QPointer>

class QQmlEngine;

namespace quorel::session {
class SessionController;
}
namespace quorel::data {
class LibraryRepository;
}
namespace quorel::app {
class Preferences;
}

namespace quorel::features::settings {

// What the settings page works on, given once per window by the start-up (or a test) before the
// page is built: the session (the device name), the library's repository (where the name is
// stored) and the preferences (theme mode and accent).
struct SettingsInputs {
    QPointer<session::SessionController> session;
    data::LibraryRepository* repository = nullptr;
    QPointer<app::Preferences> preferences;
};

// The inputs of one QML engine; a child of the engine, made on first use.
class QUOREL_APP_EXPORT SettingsInputsHolder : public QObject {
    Q_OBJECT
public:
    static SettingsInputsHolder& of(QQmlEngine& engine);
    const SettingsInputs& inputs() const { return inputs_; }
    void set(SettingsInputs inputs) { inputs_ = std::move(inputs); }

private:
    explicit SettingsInputsHolder(QObject* parent) : QObject(parent) {}
    SettingsInputs inputs_;
};

} // namespace quorel::features::settings
