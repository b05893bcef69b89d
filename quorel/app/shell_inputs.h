#pragma once
// What the shell works on, handed over by the start-up once it succeeded (or by a test): the
// session (and the surface the screens read it through), the library, the preferences, the
// repository they store into, the preview and what the scan page walks with. One per QML engine;
// a child of the engine, made on first use. Setting them also gives every page its inputs.
#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QQmlEngine;

namespace quorel::session {
class SessionController;
class SessionSurface;
} // namespace quorel::session
namespace quorel::data {
class LibraryController;
class LibraryRepository;
} // namespace quorel::data
namespace quorel::preview {
class PreviewController;
}
namespace quorel::toolkit {
class Lifecycle;
}
namespace quorel::features::library {
class ScanPageSource;
class ScanSourceActions;
} // namespace quorel::features::library

namespace quorel::app {

class Preferences;
class ShellPresenter;

struct ShellInputs {
    QPointer<session::SessionController> session;
    // The window's one surface over `session`; made (and owned) by the holder when absent.
    QPointer<session::SessionSurface> surface;
    QPointer<data::LibraryController> library;
    QPointer<Preferences> preferences;
    data::LibraryRepository* repository = nullptr;
    QPointer<preview::PreviewController> preview;
    // The scan page's folder walk and file actions; without them the scan page is not offered.
    std::function<std::shared_ptr<features::library::ScanPageSource>()> makeScanSource;
    std::function<std::unique_ptr<features::library::ScanSourceActions>()> makeScanActions;
    QPointer<toolkit::Lifecycle> lifecycle;
    // Where the file and folder pickers open (see pickerStartFolder); absent: the home folder.
    std::function<QCoro::Task<QString>()> pickerFolder;
};

class QUOREL_APP_EXPORT ShellInputsHolder : public QObject {
    Q_OBJECT
public:
    static ShellInputsHolder& of(QQmlEngine& engine);
    ~ShellInputsHolder() override;

    const ShellInputs& inputs() const { return inputs_; }
    bool ready() const;

    // Every page's inputs follow, the window's theme follows the preferences, and the library
    // page's "may choose what the group plays" follows the session.
    void set(ShellInputs inputs);

    // The shell that page callbacks (open the library, play, open the scan page) reach; the
    // presenter registers itself when built and is dropped when it goes.
    ShellPresenter* presenter() const;
    void setPresenter(ShellPresenter* presenter);

signals:
    void changed();

private:
    explicit ShellInputsHolder(QQmlEngine& engine);
    void setPageInputs();

    QQmlEngine& engine_;
    ShellInputs inputs_;
    std::unique_ptr<session::SessionSurface> ownSurface_;
    QPointer<QObject> presenter_;
    QMetaObject::Connection surfaceConnection_;
};

} // namespace quorel::app
