#pragma once

#include "app/app_export.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>

#include "session/surface/session_surface.h"

class QQmlEngine;

namespace quorel::features {

// What the devices and playback pages work on, given once per window by the start-up (or a
// test) before the pages are built: the session's surface, the shell's switch to the library
// page, and the stop of the local preview (none when there is no preview).
struct SessionPageInputs {
    QPointer<session::SessionSurface> surface;
    std::function<void()> openLibrary;
    std::function<QCoro::Task<>()> stopPreview;
};

// The inputs of one QML engine; a child of the engine, made on first use.
class QUOREL_APP_EXPORT SessionPageInputsHolder : public QObject {
    Q_OBJECT
public:
    static SessionPageInputsHolder& of(QQmlEngine& engine);
    const SessionPageInputs& inputs() const { return inputs_; }
    void set(SessionPageInputs inputs) { inputs_ = std::move(inputs); }

private:
    explicit SessionPageInputsHolder(QObject* parent) : QObject(parent) {}
    SessionPageInputs inputs_;
};

} // namespace quorel::features
