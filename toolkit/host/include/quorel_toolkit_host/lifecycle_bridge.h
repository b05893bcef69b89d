#pragma once

#include "quorel_toolkit/lifecycle.h"
#include "quorel_toolkit_host/export.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWindow>

namespace quorel::toolkit {

// The application's lifecycle state for Qt's application state and the view's visibility; a view
// that is no longer attached (closing, or gone) is detached whatever else holds.
QUOREL_TOOLKIT_HOST_EXPORT Lifecycle::State lifecycleStateFor(Qt::ApplicationState applicationState,
                                                              QWindow::Visibility visibility,
                                                              bool viewAttached = true);

// Keeps a Lifecycle in step with the application and one window, from the window's first showing
// on (a window not shown yet is not one the user hid). Once detached it stays so.
class QUOREL_TOOLKIT_HOST_EXPORT LifecycleBridge : public QObject {
    Q_OBJECT
public:
    // Reports the current state at once when the window is already shown.
    LifecycleBridge(Lifecycle& lifecycle, QWindow& window, QObject* parent = nullptr);
    ~LifecycleBridge() override;

    // The view is going away: report detached and stop following.
    void detach();
    bool detached() const { return detached_; }

private:
    void update();

    Lifecycle& lifecycle_;
    QPointer<QWindow> window_;
    bool detached_ = false;
    bool shown_ = false;
};

} // namespace quorel::toolkit
