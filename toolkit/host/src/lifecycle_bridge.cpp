/*
 * Maps Qt's application state and a window's visibility to a Lifecycle state and pushes it
 * whenever either changes. The bridge listens for both changes and for the window's destruction,
 * which detaches it for good. Updates are ignored until the window first leaves Hidden.
 */
#include "quorel_toolkit_host/lifecycle_bridge.h"

#include <QGuiApplication>

namespace quorel::toolkit {

// Checks run in priority order: detached, then suspended (paused), then a hidden or minimized
// window or hidden application (hidden), then active (resumed). Anything else, such as an inactive
// application with a visible window, is inactive.
Lifecycle::State lifecycleStateFor(Qt::ApplicationState applicationState,
                                   QWindow::Visibility visibility, bool viewAttached) {
    using State = Lifecycle::State;
    if (!viewAttached) {
        return State::detached;
    }
    if (applicationState == Qt::ApplicationSuspended) {
        return State::paused;
    }
    if (visibility == QWindow::Hidden || visibility == QWindow::Minimized ||
        applicationState == Qt::ApplicationHidden) {
        return State::hidden;
    }
    if (applicationState == Qt::ApplicationActive) {
        return State::resumed;
    }
    return State::inactive;
}

LifecycleBridge::LifecycleBridge(Lifecycle& lifecycle, QWindow& window, QObject* parent)
    : QObject(parent), lifecycle_(lifecycle), window_(&window) {
    // Without a QGuiApplication only visibility changes drive updates.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, &LifecycleBridge::update);
    }
    connect(&window, &QWindow::visibilityChanged, this, &LifecycleBridge::update);
    connect(&window, &QObject::destroyed, this, &LifecycleBridge::detach);
    update();
}

LifecycleBridge::~LifecycleBridge() = default;

void LifecycleBridge::detach() {
    if (detached_) {
        return;
    }
    detached_ = true;
    lifecycle_.setState(Lifecycle::State::detached);
}

void LifecycleBridge::update() {
    if (detached_) {
        return;
    }
    // A destroyed window reads as hidden and not attached, which lifecycleStateFor turns into
    // detached.
    const auto visibility = window_ ? window_->visibility() : QWindow::Hidden;
    // Before the first showing, a Hidden window reports nothing; once shown_ is set, later hides
    // are reported as hidden.
    if (window_ && !shown_) {
        if (visibility == QWindow::Hidden) {
            return;
        }
        shown_ = true;
    }
    lifecycle_.setState(
        lifecycleStateFor(QGuiApplication::applicationState(), visibility, window_ != nullptr));
}

} // namespace quorel::toolkit
