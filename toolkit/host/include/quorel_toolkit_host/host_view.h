#pragma once

#include "quorel_toolkit_host/export.h"

#include <QQuickView>

namespace quorel::toolkit {

// The view that shows the application's root. A close from the window manager does not close it:
// the first one is reported as closeRequested, so the owner can shut the application down in
// order; every close is refused, the owner hides and destroys the view itself.
class QUOREL_TOOLKIT_HOST_EXPORT HostView : public QQuickView {
    Q_OBJECT
public:
    explicit HostView(QWindow* parent = nullptr);
    ~HostView() override;

    bool closeRequestSeen() const { return closeRequestSeen_; }

signals:
    void closeRequested();

protected:
    bool event(QEvent* event) override;

private:
    bool closeRequestSeen_ = false;
};

} // namespace quorel::toolkit
