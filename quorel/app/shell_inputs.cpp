/*
 * Holds the shell's inputs for each QML engine and passes them on to each page's input holder. set
 * replaces the inputs and makes a SessionSurface over the session when none was given. It then
 * rebuilds the settings, session, library and scan page inputs, points the theme at the
 * preferences and emits changed. Page callbacks reach the shell only through the registered
 * presenter, via a guarded pointer to this holder, so they do nothing once either is gone. One
 * connection, replaced on each set, keeps the library page's resource-selection flag in step with
 * the surface.
 */
#include "shell_inputs.h"

#include "app/components/shared_ui.h"
#include "app/shell_presenter.h"
#include "app/theme/preferences.h"
#include "data/library_controller.h"
#include "data/library_repository.h"
#include "features/devices/session_page_inputs.h"
#include "features/library/library_inputs.h"
#include "features/library/scan_page_inputs.h"
#include "features/settings/settings_inputs.h"
#include "preview/preview_controller.h"
#include "quorel_toolkit/lifecycle.h"
#include "session/session_controller.h"
#include "session/surface/session_surface.h"

#include <QQmlEngine>

namespace quorel::app {

namespace {

// The callbacks' work lives in free coroutines: their arguments are copied into the frame, so a
// callback object replaced while its task waits leaves nothing dangling.
QCoro::Task<> stopPreview(QPointer<preview::PreviewController> preview) {
    // A preview destroyed before the task ran leaves nothing to stop, and the task finishes at
    // once.
    if (preview) {
        QCoro::Task<void> stopping = preview->stop();
        co_await std::move(stopping);
    }
}

QCoro::Task<> playThroughShell(QPointer<ShellInputsHolder> holder, data::LibraryItem item) {
    // The presenter is looked up when the task runs, not when the callback was made: a presenter
    // registered later is reached, and a missing one makes the task a no-op.
    ShellPresenter* shell = holder ? holder->presenter() : nullptr;
    if (shell == nullptr) {
        co_return;
    }
    QCoro::Task<> playing = shell->playItem(std::move(item));
    co_await std::move(playing);
}

QCoro::Task<> playListThroughShell(QPointer<ShellInputsHolder> holder,
                                   std::vector<data::LibraryItem> items, int startIndex) {
    ShellPresenter* shell = holder ? holder->presenter() : nullptr;
    if (shell == nullptr) {
        co_return;
    }
    QCoro::Task<> playing = shell->playItems(std::move(items), startIndex);
    co_await std::move(playing);
}

QCoro::Task<std::optional<QString>> openScanThroughShell(QPointer<ShellInputsHolder> holder,
                                                         std::optional<std::string> group) {
    ShellPresenter* shell = holder ? holder->presenter() : nullptr;
    if (shell == nullptr) {
        // With no shell, the library page gets nullopt, the same answer finishScan gives for an
        // empty result.
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> opening = shell->openScanPage(std::move(group));
    std::optional<QString> result = co_await std::move(opening);
    co_return result;
}

} // namespace

ShellInputsHolder::ShellInputsHolder(QQmlEngine& engine) : QObject(&engine), engine_(engine) {}

ShellInputsHolder::~ShellInputsHolder() {
    QObject::disconnect(surfaceConnection_);
}

ShellInputsHolder& ShellInputsHolder::of(QQmlEngine& engine) {
    // Only direct children are searched. The holder made here is a direct child of the engine, so
    // later calls find that same one.
    auto* holder = engine.findChild<ShellInputsHolder*>(QString(), Qt::FindDirectChildrenOnly);
    if (holder == nullptr) {
        holder = new ShellInputsHolder(engine);
    }
    return *holder;
}

ShellPresenter* ShellInputsHolder::presenter() const {
    // presenter_ reads null once the presenter is destroyed. The static cast relies on
    // setPresenter being the only writer.
    return static_cast<ShellPresenter*>(presenter_.data());
}

void ShellInputsHolder::setPresenter(ShellPresenter* presenter) {
    presenter_ = presenter;
}

bool ShellInputsHolder::ready() const {
    // Surface, repository, preview, lifecycle and the scan factories are optional; only session,
    // library and preferences decide readiness.
    return inputs_.session && inputs_.library && inputs_.preferences;
}

void ShellInputsHolder::set(ShellInputs inputs) {
    QObject::disconnect(surfaceConnection_);
    // The old owned surface is kept alive until set returns, so the page holders have already been
    // given the new surface when it is destroyed.
    std::unique_ptr<session::SessionSurface> previousSurface = std::move(ownSurface_);
    inputs_ = std::move(inputs);
    // A supplied surface is used as given; otherwise one is made over the session and owned here.
    // With neither a surface nor a session, the surface stays null.
    if (!inputs_.surface && inputs_.session) {
        ownSurface_ = std::make_unique<session::SessionSurface>(*inputs_.session);
        inputs_.surface = ownSurface_.get();
    }
    setPageInputs();
    // The theme is repointed on every set, with null when no preferences were given.
    SharedUi::of(engine_).theme().follow(inputs_.preferences.data());
    emit changed();
}

void ShellInputsHolder::setPageInputs() {
    // Callbacks capture these guarded pointers by value, so a callback kept by a page holder never
    // reaches a destroyed holder or preview.
    const QPointer<ShellInputsHolder> self(this);
    const QPointer<preview::PreviewController> preview = inputs_.preview;

    features::settings::SettingsInputsHolder::of(engine_).set(
        {inputs_.session, inputs_.repository, inputs_.preferences});

    features::SessionPageInputs session;
    session.surface = inputs_.surface;
    session.openLibrary = [self] {
        if (self && self->presenter()) {
            self->presenter()->selectLibrary();
        }
    };
    // Without a preview, the session page's stopPreview stays empty.
    if (preview) {
        session.stopPreview = [preview] { return stopPreview(preview); };
    }
    features::SessionPageInputsHolder::of(engine_).set(std::move(session));

    // The scan page is offered only when both factories are given. Otherwise the library page gets
    // no openScanPage and the scan page gets default inputs.
    const bool scanOffered = inputs_.makeScanSource && inputs_.makeScanActions;
    features::library::LibraryPageInputs library;
    library.library = inputs_.library;
    library.preview = preview;
    library.onPlay = [self](data::LibraryItem item) {
        return playThroughShell(self, std::move(item));
    };
    library.onPlaylist = [self](std::vector<data::LibraryItem> items, int startIndex) {
        return playListThroughShell(self, std::move(items), startIndex);
    };
    if (scanOffered) {
        library.openScanPage = [self](std::optional<std::string> group) {
            return openScanThroughShell(self, std::move(group));
        };
    }
    library.pickerFolder = inputs_.pickerFolder;
    auto& libraryHolder = features::library::LibraryInputsHolder::of(engine_);
    libraryHolder.set(std::move(library));

    features::library::ScanPageInputs scan;
    if (scanOffered) {
        scan.library = inputs_.library;
        // Without a repository, dataFolder keeps its default.
        if (inputs_.repository != nullptr) {
            scan.dataFolder = inputs_.repository->directory().string();
        }
        scan.makeSource = inputs_.makeScanSource;
        scan.makeActions = inputs_.makeScanActions;
        scan.preview = preview;
        scan.lifecycle = inputs_.lifecycle;
        scan.pickerFolder = inputs_.pickerFolder;
    }
    features::library::ScanPageInputsHolder::of(engine_).set(std::move(scan));

    // Whether this device may choose what the group plays follows the session.
    const QPointer<session::SessionSurface> surface = inputs_.surface;
    // Set now from the surface's current state and refreshed on every stateChanged. Without a
    // surface the flag is false and no connection is made.
    libraryHolder.setCanSelectResources(surface && surface->canSelectResources());
    if (surface) {
        QPointer<features::library::LibraryInputsHolder> target(&libraryHolder);
        surfaceConnection_ =
            connect(surface, &session::SessionSurface::stateChanged, this, [surface, target] {
                if (surface && target) {
                    target->setCanSelectResources(surface->canSelectResources());
                }
            });
    }
}

} // namespace quorel::app
