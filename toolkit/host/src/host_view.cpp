/*
 * Turns window close events into at most one closeRequested signal and refuses every close,
 * leaving hiding and destruction to the view's owner.
 */
#include "quorel_toolkit_host/host_view.h"

#include <QEvent>

namespace quorel::toolkit {

HostView::HostView(QWindow* parent) : QQuickView(parent) {
    setResizeMode(QQuickView::SizeRootObjectToView);
}

HostView::~HostView() = default;

bool HostView::event(QEvent* event) {
    if (event->type() == QEvent::Close) {
        event->ignore();
        if (!closeRequestSeen_) {
            closeRequestSeen_ = true;
            emit closeRequested();
        }
        return true;
    }
    return QQuickView::event(event);
}

} // namespace quorel::toolkit
