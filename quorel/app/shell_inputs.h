#pragma once
// What the shell works on, handed over by the bootstrap once the start-up succeeded (or by a
// test): the session, the library, the preferences, the repository they store into and the
// preview. One per QML engine; a child of the engine, made on first use.
#include "app_export.h"

#include <QObject>
#include <QPointer>

class QQmlEngine;

namespace quorel::session {
class SessionController;
}
namespace quorel::data {
class LibraryController;
class LibraryRepository;
} // namespace quorel::data
namespace quorel::preview {
class PreviewController;
}

namespace quorel::app {

class Preferences;

struct ShellInputs {
    QPointer<session::SessionController> session;
    QPointer<data::LibraryController> library;
    QPointer<Preferences> preferences;
    data::LibraryRepository* repository = nullptr;
    QPointer<preview::PreviewController> preview;
};

class QUOREL_APP_EXPORT ShellInputsHolder : public QObject {
    Q_OBJECT
public:
    static ShellInputsHolder& of(QQmlEngine& engine);

    const ShellInputs& inputs() const { return inputs_; }
    bool ready() const;

    // Also gives the settings page its inputs and lets the window's theme follow the
    // preferences.
    void attach(session::SessionController& session, data::LibraryController& library,
                Preferences& preferences, data::LibraryRepository& repository,
                preview::PreviewController* preview);
    void set(ShellInputs inputs);

signals:
    void changed();

private:
    explicit ShellInputsHolder(QQmlEngine& engine);

    QQmlEngine& engine_;
    ShellInputs inputs_;
};

} // namespace quorel::app
